// What a daemon operation needs: where everything is, where to log, and how
// host names are looked up.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "log.h"
#include "paths.h"

namespace kiv {

// Looks a host name up; gives the first IPv4 address found, in dotted form.
using resolver_fn = std::function<std::optional<std::string>(const std::string& host, const std::string& port)>;
std::optional<std::string> system_resolve_ipv4(const std::string& host, const std::string& port);

struct helper_ctx {
    helper_paths paths;
    log_sink sink;
    resolver_fn resolve = system_resolve_ipv4;

    explicit helper_ctx(helper_paths p) : paths(std::move(p)), sink{log_file_path(paths), paths.log_max_bytes} {}
};

}  // namespace kiv
