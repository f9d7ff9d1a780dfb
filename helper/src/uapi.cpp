/*
 * Client side of the tunnel program's UAPI control socket. It readies the socket folder, connects
 * only after ownership checks, sends a request and reads the reply lines. uapi_query_stats chains
 * the steps for status: connect, set 1 s timeouts, send "get=1" with its blank line, read lines up
 * to the blank terminator, then fold the peer counters into one UapiStats. uapi_set_request builds
 * the matching configuration text for a "set" request.
 */
#include "uapi.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "state_files.h"
#include "text.h"

namespace kiv {

bool set_socket_timeouts(int fd, std::chrono::milliseconds read, std::chrono::milliseconds write) {
    auto tv_of = [](std::chrono::milliseconds ms) {
        timeval tv{};
        // 1500 ms becomes tv_sec 1 and tv_usec 500000.
        tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
        return tv;
    };
    const timeval r = tv_of(read), w = tv_of(write);
    // Both timeouts must be set. Once the read timeout passes, recv fails instead of blocking, and
    // uapi_read_reply returns that error.
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) == 0;
}

Status prepare_uapi_dir(const helper_paths& paths) {
    // The 0700 mode only applies to folders created now. An existing folder keeps its mode, hence
    // the checks that follow.
    if (auto made = create_dirs(paths.uapi_dir, 0700); !made) return made;
    struct stat st;
    // lstat does not follow a symlink put in the folder's place, so such a link fails the
    // directory test.
    if (::lstat(paths.uapi_dir.c_str(), &st) != 0) return HelperError::io_errno(errno);
    if (!S_ISDIR(st.st_mode)) return HelperError::io_errno(ENOTDIR);
    // Only a folder we own is tightened. One owned by another account with group or other write
    // access passes here, but uapi_connect refuses it later.
    if (st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(paths.uapi_dir.c_str(), 0700) != 0)
        return HelperError::io_errno(errno);
    return success();
}

Result<unique_fd> uapi_connect(const helper_paths& paths, const std::string& iface) {
    if (!iface_name_ok(iface)) return HelperError::io_errno(EINVAL);
    struct stat dir;
    if (::stat(paths.uapi_dir.c_str(), &dir) != 0) return HelperError::io_errno(errno);
    // The folder must be a directory that group and others cannot write, owned by us or by root.
    if (!S_ISDIR(dir.st_mode) || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        (dir.st_uid != ::geteuid() && dir.st_uid != 0))
        return HelperError::io_errno(EACCES);
    const std::string path = paths.uapi_socket(iface);
    struct stat st;
    // lstat, so a symlink under the socket's name fails the S_ISSOCK test.
    if (::lstat(path.c_str(), &st) != 0) return HelperError::io_errno(errno);
    if (!S_ISSOCK(st.st_mode)) return HelperError::io_errno(ENOTSOCK);
    if (st.st_uid != ::geteuid()) return HelperError::io_errno(EACCES);
    auto conn = unix_connect(path);
    if (!conn.fd) return HelperError::io_errno(conn.err);
    return std::move(conn.fd);
}

Result<std::vector<std::string>> uapi_read_reply(int fd) {
    std::vector<std::string> lines;
    std::string pending;
    char buf[8192];
    // Returns false for invalid UTF-8. A line that trims to empty is the protocol's terminator and
    // sets done instead of being kept.
    auto take_line = [&](std::string raw, bool& done) -> bool {
        if (!is_valid_utf8(raw)) return false;
        std::string t = trimmed(raw);
        if (t.empty()) {
            done = true;
        } else {
            lines.push_back(std::move(t));
        }
        return true;
    };
    while (true) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            // A signal interrupting recv is retried, not treated as a failure.
            if (errno == EINTR) continue;
            return HelperError::io_errno(errno);
        }
        if (n == 0) {
            // At the end of the stream, a last line with no newline is still taken. A reply that
            // lacks the blank terminator still returns the lines read so far.
            if (!pending.empty()) {
                bool done = false;
                if (!take_line(pending, done)) return HelperError::io_text("stream did not contain valid UTF-8");
            }
            return lines;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        // One recv may carry several lines. Lines after the terminator in the same buffer are
        // dropped.
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string raw = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            bool done = false;
            if (!take_line(raw, done)) return HelperError::io_text("stream did not contain valid UTF-8");
            if (done) return lines;
        }
    }
}

UapiStats parse_uapi_stats(const std::vector<std::string>& lines) {
    UapiStats stats;
    for (const auto& line : lines) {
        if (starts_with(line, "rx_bytes=")) {
            // Counters are summed over the peers: rx_bytes of 92 and 100 give 192. A value that
            // does not parse adds 0. The handshake time keeps the largest value instead.
            stats.rx += parse_u64(std::string_view(line).substr(9)).value_or(0);
        } else if (starts_with(line, "tx_bytes=")) {
            stats.tx += parse_u64(std::string_view(line).substr(9)).value_or(0);
        } else if (starts_with(line, "last_handshake_time_sec=")) {
            // 24 is the length of the "last_handshake_time_sec=" prefix, as 9 is for "rx_bytes="
            // and "tx_bytes=".
            if (const auto v = parse_u64(std::string_view(line).substr(24)); v && *v > stats.latest_handshake)
                stats.latest_handshake = *v;
        }
    }
    return stats;
}

std::optional<UapiStats> uapi_query_stats(const helper_paths& paths, const std::string& iface) {
    auto conn = uapi_connect(paths, iface);
    if (!conn) return std::nullopt;
    const int fd = conn.value().get();
    std::optional<UapiStats> result;
    // Any failure leaves the result empty. Status code then shows zero counters.
    if (set_socket_timeouts(fd, std::chrono::seconds(1), std::chrono::seconds(1)) && write_all(fd, "get=1\n\n") == 0) {
        auto reply = uapi_read_reply(fd);
        if (reply) result = parse_uapi_stats(reply.value());
    }
    ::shutdown(fd, SHUT_RDWR);
    return result;
}

std::string uapi_set_request(const std::vector<std::string>& interface_lines, const std::vector<std::string>& peer_lines) {
    static constexpr std::string_view head = "set=1\nreplace_peers=true\n";
    // Exact size: the head, each line plus its newline, and the one blank line that ends the
    // request.
    std::size_t size = head.size() + 1;
    for (const auto& l : interface_lines) size += l.size() + 1;
    for (const auto& l : peer_lines) size += l.size() + 1;
    std::string req;
    req.reserve(size);  // one allocation: with a split profile the request runs to 100 KB
    req += head;
    for (const auto* lines : {&interface_lines, &peer_lines}) {
        for (const auto& l : *lines) {
            req += l;
            req += '\n';
        }
    }
    // The blank line ends the request for the server.
    req += '\n';
    return req;
}

}  // namespace kiv
