#pragma once

#include "HangLimit.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the fake daemon does with one connection.
struct FakeReply {
    std::string bytes;                       // written at once; may be empty
    std::chrono::milliseconds delay{0};      // wait before writing
    std::chrono::milliseconds holdOpen{0};   // stay silent this long after writing
};

// A stand-in for kiv-helper's control socket: one connection at a time, each answered by
// the script. Records every request (the bytes the client wrote, as first received).
class FakeHelperDaemon {
public:
    using Script = std::function<FakeReply(const std::string& requestLine)>;

    FakeHelperDaemon(std::string socketPath, Script script);
    ~FakeHelperDaemon();
    FakeHelperDaemon(const FakeHelperDaemon&) = delete;
    FakeHelperDaemon& operator=(const FakeHelperDaemon&) = delete;

    void setScript(Script script);
    // Close every connection on accept, reading nothing.
    void setCloseAtOnce(bool closeAtOnce);
    // Serve each connection on a thread of its own, so that a later client can be answered
    // first: how replies reach a client late, whose exchange was held up on its way back.
    void setConcurrent(bool concurrent);

    // Request lines without their final newline, in the order served.
    std::vector<std::string> requests() const;
    // Raw bytes of each request as received.
    std::vector<std::string> rawRequests() const;
    std::vector<std::chrono::steady_clock::time_point> acceptTimes() const;
    size_t connectionCount() const;
    // For each reply written: whether the client still had the connection open then.
    std::vector<bool> peerOpenAtReply() const;
    // Waits, running the calling thread's events, until `count` requests have been read.
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout = kivtest::hangLimit);

    const std::string& socketPath() const { return socketPath_; }

private:
    void serve();
    void handle(int fd);
    // Sleeps unless the daemon is being stopped; false when stopping.
    bool pause(std::chrono::milliseconds duration);

    std::string socketPath_;
    int listenFd_ = -1;
    int wakeFd_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    Script script_;
    bool closeAtOnce_ = false;
    bool concurrent_ = false;
    std::vector<std::thread> workers_;
    std::vector<std::string> raw_;
    std::vector<std::chrono::steady_clock::time_point> accepted_;
    std::vector<bool> peerOpenAtReply_;
    std::thread thread_;
};

// A socket file that nobody listens on: connecting to it is refused.
void makeRefusingSocket(const std::string& path);
