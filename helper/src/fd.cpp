/*
 * Descriptor helpers. unique_fd is a move-only owner built on release and reset, so exactly one
 * object closes a descriptor. write_all and read_all loop until the data or the stream is
 * exhausted, retrying after EINTR. unix_connect fills the address through unix_address, then
 * creates and connects the socket, and hands back either the owning descriptor or the error
 * number.
 */
#include "fd.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kiv {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    // Takes over the other's descriptor and closes the one this object held before.
    if (this != &other) reset(other.release());
    return *this;
}

int unique_fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void unique_fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int unique_fd::close_checked() {
    if (fd_ < 0) return 0;
    // Releasing first leaves the object holding -1 even if close fails, and errno is read right
    // after close so nothing else can overwrite it.
    const int rc = ::close(release());
    return rc == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view data) {
    struct stat st;
    // The type is checked once. Sockets use send with MSG_NOSIGNAL, so a peer that hung up gives
    // EPIPE instead of SIGPIPE. If fstat fails, plain write is used.
    const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = socket ? ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL)
                                 : ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write only advances the offset, and the loop sends the rest.
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

read_result read_all(int fd, std::size_t limit) {
    read_result r;
    char buf[8192];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            r.err = errno;
            return r;
        }
        if (n == 0) return r;
        // The check comes before the append, so data never grows past limit. With a limit of
        // 10000, after 8192 bytes a 2000-byte read makes 10192, and the result is EFBIG with the
        // first 8192 bytes kept.
        if (r.data.size() + static_cast<std::size_t>(n) > limit) {
            r.err = EFBIG;
            return r;
        }
        r.data.append(buf, static_cast<std::size_t>(n));
    }
}

bool unix_address(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path whose length equals the array size is
    // refused.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

connect_result unix_connect(const std::string& path) {
    connect_result r;
    sockaddr_un addr;
    if (!unix_address(path, addr)) {
        r.err = ENAMETOOLONG;
        return r;
    }
    unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        r.err = errno;
        return r;
    }
    while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        r.err = errno;
        return r;
    }
    r.fd = std::move(fd);
    return r;
}

}  // namespace kiv
