/*
 * Reads one request line from a connected socket under a single deadline and a length cap, checks
 * that it is UTF-8, then trims it and splits it into the command word and an optional owner pid
 * found by find_owner_pid.
 */
#include "request.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "text.h"

namespace kiv {

std::optional<std::uint32_t> find_owner_pid(const std::vector<std::string>& tokens) {
    // Starts at 1 so the command word itself is never taken as an owner. A bad or too-small value
    // does not end the search: for "up owner_pid=1 owner-pid=512" the first is skipped as below 2
    // and 512 is returned.
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        std::string_view rest;
        if (starts_with(t, "owner_pid=")) {
            rest = std::string_view(t).substr(10);
        } else if (starts_with(t, "owner-pid=")) {
            rest = std::string_view(t).substr(10);
        } else {
            continue;
        }
        const auto pid = parse_u32(rest);
        if (pid && *pid >= 2) return pid;
    }
    return std::nullopt;
}

std::optional<parsed_request> parse_request_line(const std::string& raw) {
    parsed_request req;
    req.line = trimmed(raw);
    if (req.line.empty()) return std::nullopt;
    const auto tokens = split_ws(req.line);
    if (tokens.empty()) return std::nullopt;
    req.command = tokens[0];
    req.owner_pid = find_owner_pid(tokens);
    return req;
}

Result<std::string> read_request(int fd, std::chrono::milliseconds timeout, std::size_t max_bytes) {
    using clock = std::chrono::steady_clock;
    // One deadline covers the whole line, since each poll gets only the time left, so a client
    // sending a byte at a time cannot stretch it.
    const auto deadline = clock::now() + timeout;
    std::string line;
    char buf[8192];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return HelperError::io_errno(ETIMEDOUT);
        pollfd p{fd, POLLIN, 0};
        const int pr = ::poll(&p, 1, static_cast<int>(left));
        if (pr < 0) {
            if (errno == EINTR) continue;
            return HelperError::io_errno(errno);
        }
        if (pr == 0) return HelperError::io_errno(ETIMEDOUT);
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return HelperError::io_errno(errno);
        }
        // End of stream finishes the line without a newline; if nothing arrived the line stays
        // empty.
        if (n == 0) break;
        const std::string_view chunk(buf, static_cast<std::size_t>(n));
        // Only bytes up to and including the first newline are kept; anything after it in the same
        // chunk is discarded.
        const auto nl = chunk.find('\n');
        line.append(chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1));
        if (line.size() > max_bytes) return HelperError::io_text("request line too long");
        if (nl != std::string_view::npos) break;
    }
    if (!is_valid_utf8(line)) return HelperError::io_text("stream did not contain valid UTF-8");
    return line;
}

}  // namespace kiv
