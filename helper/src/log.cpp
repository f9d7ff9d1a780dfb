#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include "fd.h"

namespace kiv {

std::string log_file_path(const helper_paths& paths) { return paths.state_dir + "/last.log"; }

std::string format_log_line(const std::string& level, const std::string& component, const std::string& message) {
    return "[kiv-helper][" + level + "][" + component + "] " + message + "\n";
}

void write_log_line(const log_sink& sink, const std::string& level, const std::string& component,
                    const std::string& message) {
    const std::string line = format_log_line(level, component, message);
    write_all(STDERR_FILENO, line);
    const unique_fd fd(::open(sink.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd) write_all(fd.get(), line);
}

void log_info(const log_sink& s, const std::string& c, const std::string& m) { write_log_line(s, "INFO", c, m); }
void log_warn(const log_sink& s, const std::string& c, const std::string& m) { write_log_line(s, "WARN", c, m); }
void log_error(const log_sink& s, const std::string& c, const std::string& m) { write_log_line(s, "ERROR", c, m); }

}  // namespace kiv
