/*
 * Writes log lines to standard error and appends them to the sink's file, which turns over into
 * one older copy. log_info, log_warn and log_error all go through write_log_line. log_quote
 * shortens client text for quoting. repeat_filter throttles repeated error lines: it keeps up to 8
 * recent distinct lines with their counts and writes the counts through log_error.
 */
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "fd.h"

namespace kiv {

namespace {
// Threads of this process log at the same time; turning the file over must
// not interleave with another thread's append.
std::mutex g_file_mutex;

unique_fd open_log(const std::string& path) {
    return unique_fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
}
}  // namespace

std::string log_file_path(const helper_paths& paths) { return paths.state_dir + "/last.log"; }

std::string format_log_line(const std::string& level, const std::string& component, const std::string& message) {
    return "[kiv-helper][" + level + "][" + component + "] " + message + "\n";
}

void write_log_line(const log_sink& sink, const std::string& level, const std::string& component,
                    const std::string& message) {
    const std::string line = format_log_line(level, component, message);
    // Standard error is written before the mutex is taken, so only the file appends are
    // serialised.
    write_all(STDERR_FILENO, line);
    const std::lock_guard<std::mutex> guard(g_file_mutex);
    unique_fd fd = open_log(sink.path);
    if (!fd) return;
    struct stat st;
    // With max_bytes at 1048576, a file of 1048500 bytes and a 100-byte line, the total exceeds
    // the limit and the file turns over first. Because st_size must be above 0, a single line
    // larger than the limit still goes into an empty file.
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 &&
        static_cast<std::size_t>(st.st_size) + line.size() > sink.max_bytes) {
        fd.reset();
        // The rename replaces any previous "last.log.1". If it fails, reopening gives the same
        // file and the line is appended to it.
        std::rename(sink.path.c_str(), (sink.path + ".1").c_str());
        fd = open_log(sink.path);
        if (!fd) return;
    }
    write_all(fd.get(), line);
}

void log_info(const log_sink& s, const std::string& c, const std::string& m) { write_log_line(s, "INFO", c, m); }
void log_warn(const log_sink& s, const std::string& c, const std::string& m) { write_log_line(s, "WARN", c, m); }
void log_error(const log_sink& s, const std::string& c, const std::string& m) { write_log_line(s, "ERROR", c, m); }

std::string log_quote(std::string_view text) {
    if (text.size() <= kLogQuoteBytes) return std::string(text);
    std::size_t cut = kLogQuoteBytes;
    // Back up over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + " ... [cut, " + std::to_string(text.size()) + " bytes]";
}

void repeat_filter::write_count(const log_sink& sink, const entry& e) {
    log_error(sink, e.component, e.message + " (repeated " + std::to_string(e.held_back) + " more times)");
}

void repeat_filter::error(const log_sink& sink, const std::string& component, const std::string& message) {
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
        if (it->component != component || it->message != message) continue;
        // A repeat inside the window is counted and nothing is written. Once the window has
        // passed, the entry is dropped, its count is written, and the line is treated as new.
        if (now - it->written < window_) {
            ++it->held_back;
            return;
        }
        const entry old = *it;
        recent_.erase(it);
        // The mutex is released while the count line is written, then taken again before the list
        // is changed.
        lock.unlock();
        if (old.held_back > 0) write_count(sink, old);
        lock.lock();
        break;
    }
    // A handful of distinct lines is enough to remember.
    if (recent_.size() >= 8) {
        const entry old = recent_.front();
        recent_.erase(recent_.begin());
        if (old.held_back > 0) write_count(sink, old);
    }
    // With a 10 s window: a line at 0 s is written, the same line at 3 s and 5 s is held back, and
    // at 12 s "(repeated 2 more times)" is written, followed by the line itself.
    recent_.push_back({component, message, now, 0});
    lock.unlock();
    log_error(sink, component, message);
}

void repeat_filter::flush(const log_sink& sink) {
    std::vector<entry> pending;
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        // Swapping empties the list under the lock, so a later repeat starts afresh, and the
        // counts are written outside it.
        pending.swap(recent_);
    }
    for (const auto& e : pending) {
        if (e.held_back > 0) write_count(sink, e);
    }
}

}  // namespace kiv
