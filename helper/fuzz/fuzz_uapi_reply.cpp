// The reply of the UAPI statistics query: read from a connection line by line
// and summed.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "text.h"
#include "uapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    if (size > 0 && ::write(fds[0], data, size) != static_cast<ssize_t>(size)) std::abort();
    ::shutdown(fds[0], SHUT_WR);
    auto reply = kiv::uapi_read_reply(fds[1]);
    ::close(fds[0]);
    ::close(fds[1]);
    if (!reply) return 0;
    for (const auto& l : reply.value()) {
        if (l.empty() || l.find('\n') != std::string::npos || !kiv::is_valid_utf8(l)) std::abort();
    }
    const auto stats = kiv::parse_uapi_stats(reply.value());
    (void)stats;
    return 0;
}
