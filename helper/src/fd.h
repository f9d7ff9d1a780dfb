// Descriptors: one owning type, whole reads and writes, Unix-domain addresses.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "errors.h"

namespace kiv {

// Owns one descriptor and closes it when it goes.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release();
    void reset(int fd = -1);
    // Closes now and reports close's own error number (0 when it succeeded).
    int close_checked();

private:
    int fd_ = -1;
};

// Writes all of data, repeating after a signal. Sockets are written without
// SIGPIPE. Returns 0, or the error number of the failed write.
int write_all(int fd, std::string_view data);

// Reads to the end of the stream, repeating after a signal. More than limit
// bytes is EFBIG. Returns the bytes or the error number.
struct read_result {
    std::string data;
    int err = 0;
};
read_result read_all(int fd, std::size_t limit);

// Fills a Unix-domain address; false when the path does not fit.
bool unix_address(const std::string& path, sockaddr_un& addr);

// A connected Unix-domain stream socket, or the error number.
struct connect_result {
    unique_fd fd;
    int err = 0;
};
connect_result unix_connect(const std::string& path);

}  // namespace kiv
