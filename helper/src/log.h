// The daemon's log: "[kiv-helper][LEVEL][component] message" to standard
// error and appended to "last.log" in the state folder, one open per line.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "paths.h"

namespace kiv {

struct log_sink {
    std::string path;  // "last.log" in the state folder
};

std::string log_file_path(const helper_paths& paths);
std::string format_log_line(const std::string& level, const std::string& component, const std::string& message);
void write_log_line(const log_sink& sink, const std::string& level, const std::string& component,
                    const std::string& message);
void log_info(const log_sink& sink, const std::string& component, const std::string& message);
void log_warn(const log_sink& sink, const std::string& component, const std::string& message);
void log_error(const log_sink& sink, const std::string& component, const std::string& message);

// Looks a host name up; gives the first IPv4 address found, in dotted form.
using resolver_fn = std::function<std::optional<std::string>(const std::string& host, const std::string& port)>;
std::optional<std::string> system_resolve_ipv4(const std::string& host, const std::string& port);

// What a daemon operation needs: where everything is, where to log, and how
// host names are looked up.
struct helper_ctx {
    helper_paths paths;
    log_sink sink;
    resolver_fn resolve = system_resolve_ipv4;

    explicit helper_ctx(helper_paths p) : paths(std::move(p)), sink{log_file_path(paths)} {}
};

}  // namespace kiv
