// The daemon's log: "[kiv-helper][LEVEL][component] message" to standard
// error and appended to "last.log" in the state folder, one open per line.
#pragma once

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

}  // namespace kiv
