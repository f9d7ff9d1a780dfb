// The daemon's log: "[kiv-helper][LEVEL][component] message" to standard
// error and appended to "last.log" in the state folder, one open per line.
// The file turns over into one older copy, "last.log.1", at its size limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "paths.h"

namespace kiv {

struct log_sink {
    std::string path;  // "last.log" in the state folder
    std::size_t max_bytes = 1024 * 1024;
};

std::string log_file_path(const helper_paths& paths);
std::string format_log_line(const std::string& level, const std::string& component, const std::string& message);
void write_log_line(const log_sink& sink, const std::string& level, const std::string& component,
                    const std::string& message);
void log_info(const log_sink& sink, const std::string& component, const std::string& message);
void log_warn(const log_sink& sink, const std::string& component, const std::string& message);
void log_error(const log_sink& sink, const std::string& component, const std::string& message);

// What a log line may quote of text a client sent: at most a few hundred
// bytes, cut at a character boundary and marked with the whole size.
inline constexpr std::size_t kLogQuoteBytes = 256;
std::string log_quote(std::string_view text);

// Error lines that come again and again (clients that keep hanging up) are
// written once per window and counted in between; the count is written when
// the same line comes back after the window, or at flush().
class repeat_filter {
public:
    explicit repeat_filter(std::chrono::milliseconds window) : window_(window) {}
    void error(const log_sink& sink, const std::string& component, const std::string& message);
    // Writes the counts of lines held back.
    void flush(const log_sink& sink);

private:
    struct entry {
        std::string component, message;
        std::chrono::steady_clock::time_point written;
        std::size_t held_back = 0;
    };
    static void write_count(const log_sink& sink, const entry& e);
    std::chrono::milliseconds window_;
    std::mutex mutex_;
    std::vector<entry> recent_;
};

}  // namespace kiv
