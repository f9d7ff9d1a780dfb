/*
 * Runs a Unix-domain stream socket server on a background thread: each accepted connection has its
 * request line read, the script asked for a reply and that reply written, while the request bytes,
 * accept time and whether the peer was still open are recorded. serve waits in poll on the
 * listening socket and an eventfd. The destructor stops everything by setting stopping_ (which
 * ends pause waits) and writing the eventfd (which ends the poll). Every setting and record is
 * guarded by mutex_. The script is copied per connection, so setScript affects only connections
 * accepted afterwards.
 */
#include "FakeHelperDaemon.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The zero-initialized address keeps a terminating zero, which is why a path as long as sun_path
// is rejected too.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// Loops because send may write only part of the bytes; MSG_NOSIGNAL keeps a peer that has closed
// from raising SIGPIPE in the test process.
void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client has gone; a real daemon just logs this
        done += static_cast<size_t>(n);
    }
}

}  // namespace

FakeHelperDaemon::FakeHelperDaemon(std::string socketPath, Script script)
    : socketPath_(std::move(socketPath)), script_(std::move(script)) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    ::unlink(socketPath_.c_str());
    const sockaddr_un address = addressOf(socketPath_);
    // The socket is closed before throwing, because no destructor runs for a constructor that
    // throws.
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0) {
        ::close(listenFd_);
        throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, once both descriptors exist, because serve uses them at once.
    thread_ = std::thread([this] { serve(); });
}

// serve is joined before the workers, since serve is the only thread that appends to workers_.
FakeHelperDaemon::~FakeHelperDaemon() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    const uint64_t one = 1;
    // Makes the eventfd readable, which ends serve's poll.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(listenFd_);
    ::close(wakeFd_);
    ::unlink(socketPath_.c_str());
}

void FakeHelperDaemon::setScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void FakeHelperDaemon::setCloseAtOnce(bool closeAtOnce) {
    std::lock_guard lock(mutex_);
    closeAtOnce_ = closeAtOnce;
}

void FakeHelperDaemon::setConcurrent(bool concurrent) {
    std::lock_guard lock(mutex_);
    concurrent_ = concurrent;
}

std::vector<std::string> FakeHelperDaemon::rawRequests() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

// Cuts each request at its first newline; a request without one is kept whole.
std::vector<std::string> FakeHelperDaemon::requests() const {
    std::vector<std::string> lines;
    for (std::string raw : rawRequests()) {
        if (const auto end = raw.find('\n'); end != std::string::npos) raw.resize(end);
        lines.push_back(raw);
    }
    return lines;
}

std::vector<std::chrono::steady_clock::time_point> FakeHelperDaemon::acceptTimes() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::vector<bool> FakeHelperDaemon::peerOpenAtReply() const {
    std::lock_guard lock(mutex_);
    return peerOpenAtReply_;
}

size_t FakeHelperDaemon::connectionCount() const {
    std::lock_guard lock(mutex_);
    return accepted_.size();
}

bool FakeHelperDaemon::waitForRequests(size_t count, std::chrono::milliseconds timeout) {
    return waitUntil(
        [this, count] {
            std::lock_guard lock(mutex_);
            return raw_.size() >= count;
        },
        timeout);
}

bool FakeHelperDaemon::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns true when stopping_ became set, so the negation is false
    // exactly when the daemon is being stopped.
    return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

void FakeHelperDaemon::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stopping is checked before accepting, so connections still waiting are not served once
        // destruction has begun.
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Read for each connection, so setConcurrent takes effect from the next accept.
        bool concurrent = false;
        {
            std::lock_guard lock(mutex_);
            concurrent = concurrent_;
        }
        if (concurrent) {
            // Only the serving thread touches the list; the destructor joins them after it.
            workers_.emplace_back([this, fd] {
                handle(fd);
                ::close(fd);
            });
            continue;
        }
        handle(fd);
        ::close(fd);
    }
}

void FakeHelperDaemon::handle(int fd) {
    Script script;
    {
        std::lock_guard lock(mutex_);
        accepted_.push_back(std::chrono::steady_clock::now());
        // An empty request is still recorded so that request and connection counts stay in step;
        // serve closes the socket.
        if (closeAtOnce_) {
            raw_.emplace_back();
            return;
        }
        script = script_;
    }

    // Read the request line; the client writes it in one go, so the limit only guards against
    // one that never does.
    timeval timeout{std::chrono::duration_cast<std::chrono::seconds>(kivtest::hangLimit).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string raw;
    char buffer[4096];
    while (raw.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the client closed; the request is then whatever arrived, and the line below
        // becomes all of it because find returns npos.
        if (n <= 0) break;
        raw.append(buffer, static_cast<size_t>(n));
    }
    // Takes, without blocking, any bytes the client sent along with the line, so rawRequests shows
    // them.
    for (;;) {  // whatever else already arrived with it
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        raw.append(buffer, static_cast<size_t>(n));
    }
    const std::string line = raw.substr(0, raw.find('\n'));
    // Without a script the default reply has no bytes and no delay, so the connection is closed at
    // once.
    const FakeReply reply = script ? script(line) : FakeReply{};
    {
        std::lock_guard lock(mutex_);
        // Recorded before any delay, so waitForRequests sees a request whose reply is still held
        // back.
        raw_.push_back(raw);
    }
    // A delay cut short by stopping writes nothing and adds no peerOpenAtReply entry.
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;
    pollfd peer{fd, POLLRDHUP, 0};
    // With a zero timeout poll returns 0 only when the peer has not shut down its side and no
    // error or hangup is pending.
    const bool peerOpen = ::poll(&peer, 1, 0) == 0;
    {
        std::lock_guard lock(mutex_);
        peerOpenAtReply_.push_back(peerOpen);
    }
    writeAll(fd, reply.bytes);
    // Keeps the connection open and silent after the reply; the caller closes it afterwards either
    // way.
    if (reply.holdOpen.count() > 0) pause(reply.holdOpen);
}

// Binding creates the socket file and closing leaves it with no listener, so a connect to it is
// refused; the path must not exist yet, or bind fails and this throws.
void makeRefusingSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    if (rc != 0) throw std::runtime_error("bind failed");
}
