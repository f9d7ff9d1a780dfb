// The control socket's request line: read from a connection, trimmed, split
// into the command word and the owner token.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "request.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;  // stays within one socket buffer
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    if (size > 0 && ::write(fds[0], data, size) != static_cast<ssize_t>(size)) std::abort();
    ::shutdown(fds[0], SHUT_WR);
    auto line = kiv::read_request(fds[1], std::chrono::milliseconds(1000), 4096);
    ::close(fds[0]);
    ::close(fds[1]);
    if (!line) return 0;
    const std::string& text = line.value();
    if (!kiv::is_valid_utf8(text) || text.size() > 4096) std::abort();
    if (text.find('\n') != std::string::npos && text.find('\n') != text.size() - 1) std::abort();
    const auto req = kiv::parse_request_line(text);
    if (!req) return 0;
    if (req->command.empty() || kiv::trimmed(req->command) != req->command) std::abort();
    if (req->line.find(req->command) != 0) std::abort();
    if (req->owner_pid && *req->owner_pid < 2) std::abort();
    return 0;
}
