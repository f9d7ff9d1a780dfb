#pragma once

// A private D-Bus session bus, and optionally a gnome-keyring-daemon serving the Secret
// Service on it with a "login" collection unlocked by a throw-away password. Everything
// lives in a fresh temporary folder; this process's HOME, XDG folders and session bus
// address point there, so the user's own keyring is never touched. `stop()` ends and reaps
// both daemons and removes the folder.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

class PrivateKeyring {
public:
    PrivateKeyring() = default;
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;
    ~PrivateKeyring() { stop(); }

    // Starts the bus, and the keyring when `withKeyring`. Fails with a message.
    bool start(bool withKeyring, std::string* error);
    void stop();

    const std::string& busAddress() const { return address_; }

    // Locks the login collection (no prompt is needed to lock).
    bool lockLogin();
    // Unlocks it again with the throw-away password, through the daemon's own interface.
    bool unlockLogin();
    bool loginLocked();

private:
    bool startBus(std::string* error);
    bool startKeyring(std::string* error);
    bool waitForKeyring(std::string* error);

    std::string folder_;
    std::string address_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
};

// Records the method calls made to the Secret Service on the bus, through a monitor
// connection, so a test can tell which operations were attempted (an unlock, a prompt).
class SecretServiceCallRecorder {
public:
    explicit SecretServiceCallRecorder(const std::string& busAddress);
    ~SecretServiceCallRecorder();

    bool active() const { return connection_ != nullptr; }

    // Sends a marker call from this process's own bus connection and waits until the
    // monitor has seen it: every call made before it has been recorded by then.
    bool sync();

    std::vector<std::string> members();
    void clear();

    // Called by the monitor for each method call seen.
    void record(const char* member, bool marker);

private:
    GDBusConnection* connection_ = nullptr;
    std::mutex mutex_;
    std::condition_variable seen_;
    std::vector<std::string> members_;
    int markersSeen_ = 0;
    int markersSent_ = 0;
};
