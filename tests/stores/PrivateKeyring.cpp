// GLib before Qt: GDBus has members named like Qt's "signals" keyword macro.
#include <gio/gio.h>

#include "PrivateKeyring.h"
#include "PollUntil.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The same password unlocks the login collection at daemon start and in unlockLogin.
const char* kPassword = "throw-away-test-password";
const char* kSecrets = "org.freedesktop.secrets";
const char* kLoginPath = "/org/freedesktop/secrets/collection/login";

// Declared here because the recorder's constructor registers it as a filter before its definition
// further down.
GDBusMessage* recordCall(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self);

// fork + exec with stdin and stdout on the given descriptors (-1: /dev/null). The child
// dies with this process, so nothing outlives a crashed test.
pid_t spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd) {
    // The parent gets the child's pid here, or -1 when fork fails; endProcess treats -1 as nothing
    // to end.
    pid_t pid = fork();
    if (pid != 0) return pid;
    // If the test process dies, the kernel sends SIGKILL to the child, so no daemon is left
    // running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = open("/dev/null", O_RDWR);
    dup2(stdinFd >= 0 ? stdinFd : devnull, 0);
    dup2(stdoutFd >= 0 ? stdoutFd : devnull, 1);
    dup2(devnull, 2);
    // Closes every inherited descriptor above stderr, so the child holds no pipe ends or sockets
    // from the test.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; 127 matches the shell's code for a command that was not
    // found.
    _exit(127);
}

// Asks the process to end and reaps it; after 5 s it is killed.
void endProcess(pid_t& pid) {
    if (pid <= 0) return;
    // The process's descriptor becomes readable when it exits.
    const int exited = int(syscall(SYS_pidfd_open, pid, 0));
    kill(pid, SIGTERM);
    pollfd waitForExit{exited, POLLIN, 0};
    // When pidfd_open fails, the poll is skipped and SIGKILL follows SIGTERM at once.
    if (exited < 0 || poll(&waitForExit, 1, 5000) != 1) kill(pid, SIGKILL);
    if (exited >= 0) close(exited);
    // Reaps the child so it does not remain a zombie, then marks the pid as ended so a second call
    // does nothing.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

GVariant* callSecrets(const char* path, const char* interface, const char* method, GVariant* args,
                      const char* replyType) {
    // Uses the shared session connection, which follows DBUS_SESSION_BUS_ADDRESS as set in
    // startBus; the call below times out after 10 s and returns null on any error.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kSecrets, path, interface, method, args,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

}  // namespace

bool PrivateKeyring::start(bool withKeyring, std::string* error) {
    // mkdtemp replaces the XXXXXX in place, so the array must be writable.
    char folder[] = "/tmp/kiv-keyring-XXXXXX";
    if (!mkdtemp(folder)) {
        *error = "mkdtemp failed";
        return false;
    }
    folder_ = folder;
    // Each subfolder backs one of the environment variables set below, so the daemons keep all
    // their files inside folder_.
    for (const char* sub : {"/home", "/data", "/config", "/cache", "/run"}) {
        mkdir((folder_ + sub).c_str(), 0700);
    }
    setenv("HOME", (folder_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder_ + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder_ + "/run").c_str(), 1);
    // Child processes see no X display.
    unsetenv("DISPLAY");
    if (!startBus(error)) return false;
    // The bus must always start; the keyring steps run only when withKeyring is true, and
    // waitForKeyring only when the daemon started.
    return !withKeyring || (startKeyring(error) && waitForKeyring(error));
}

bool PrivateKeyring::startBus(std::string* error) {
    // No service folders: nothing is started on demand, only what this harness starts.
    const std::string config = folder_ + "/bus.conf";
    // The bus listens on a fresh socket inside folder_, allows any name and destination, and
    // allows eavesdropping, which the recorder's monitor connection relies on.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << folder_
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    // --print-address=1 writes the bus address to descriptor 1, which is the pipe's write end in
    // the child.
    busPid_ = spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"}, -1,
                    out[1]);
    // The parent closes its copy of the write end, so read sees end of file if the daemon exits
    // without printing.
    close(out[1]);
    std::string line;
    pollfd pfd{out[0], POLLIN, 0};
    // Reads until a newline arrives; each wait is bounded by the hang limit, and end of file or an
    // error stops the loop.
    while (line.find('\n') == std::string::npos && poll(&pfd, 1, kivtest::hangLimitMsecs) > 0) {
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    close(out[0]);
    if (line.find('\n') == std::string::npos) {
        *error = "dbus-daemon did not print its address";
        return false;
    }
    // Keeps only the first line, dropping the newline and anything after it.
    address_ = line.substr(0, line.find('\n'));
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The shared connection must not end this process when the bus goes away at the end.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        *error = "cannot connect to the private bus";
        return false;
    }
    // By default GLib exits the process when the shared session connection closes, which would
    // happen when stop ends the bus.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
    return true;
}

bool PrivateKeyring::startKeyring(std::string* error) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    // With --unlock the daemon reads the password from stdin, which here is the pipe's read end.
    keyringPid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0], -1);
    close(in[0]);
    const ssize_t written = write(in[1], kPassword, strlen(kPassword));
    // Closing the write end gives the daemon end of file, which marks where the password ends.
    close(in[1]);
    if (written != ssize_t(strlen(kPassword))) {
        *error = "cannot hand the password to gnome-keyring-daemon";
        return false;
    }
    return true;
}

bool PrivateKeyring::waitForKeyring(std::string* error) {
    bool ready = false;
    bool exited = false;
    // Checks every 50 ms until the hang limit runs out.
    pollUntil(
        [&] {
            GVariant* alias = callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                                          g_variant_new("(s)", "default"), "(o)");
            if (alias) {
                const gchar* path = nullptr;
                g_variant_get(alias, "(&o)", &path);
                // Ready only when the default alias points to the login collection and that
                // collection reports itself unlocked.
                ready = std::strcmp(path, kLoginPath) == 0 && !loginLocked();
                g_variant_unref(alias);
            }
            // Checks for an early exit only while not ready; a reaped daemon stops the polling at
            // once.
            exited = !ready && waitpid(keyringPid_, nullptr, WNOHANG) == keyringPid_;
            return ready || exited;
        },
        kivtest::hangLimit, std::chrono::milliseconds(50));
    if (ready) return true;
    if (exited) {
        // The daemon has already been reaped here, so the pid is cleared to keep stop from
        // signalling or waiting on it again.
        keyringPid_ = -1;
        *error = "gnome-keyring-daemon exited";
    } else {
        *error = "the login collection did not come up unlocked";
    }
    return false;
}

bool PrivateKeyring::loginLocked() {
    GVariant* reply = callSecrets(kLoginPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    // A failed call counts as locked, so waitForKeyring keeps polling until the collection
    // answers.
    if (!reply) return true;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

bool PrivateKeyring::lockLogin() {
    const char* paths[] = {kLoginPath};
    GVariant* reply = callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                  g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), nullptr);
    if (reply) g_variant_unref(reply);
    // The reply to Lock is ignored; success is read back from the collection's Locked property.
    return loginLocked();
}

bool PrivateKeyring::unlockLogin() {
    // A plain session transfers secrets unencrypted, so the password can be sent as raw bytes with
    // an empty parameter array.
    GVariant* opened = callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                   g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (!opened) return false;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    // The secret struct holds the session path, empty parameters, the password bytes and a content
    // type.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, strlen(kPassword), 1), "text/plain");
    GVariant* reply = callSecrets("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                  "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLoginPath, secret), nullptr);
    if (reply) g_variant_unref(reply);
    // Closes the session even when the unlock call failed.
    GVariant* closed = callSecrets(session, "org.freedesktop.Secret.Session", "Close", nullptr, nullptr);
    if (closed) g_variant_unref(closed);
    g_variant_unref(output);
    g_variant_unref(opened);
    // The result comes from the Locked property afterwards, not from the unlock reply.
    return !loginLocked();
}

void PrivateKeyring::stop() {
    // The keyring is ended before the bus it is connected to.
    endProcess(keyringPid_);
    endProcess(busPid_);
    if (!folder_.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(folder_, ec);
        folder_.clear();
    }
}

SecretServiceCallRecorder::SecretServiceCallRecorder(const std::string& busAddress) {
    // A separate private connection is needed, because BecomeMonitor turns it into a monitor that
    // cannot make ordinary calls, and the shared connection must keep working.
    connection_ = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    g_dbus_connection_add_filter(connection_, recordCall, this, nullptr);
    // Only method calls on these four Secret Service interfaces are delivered to the monitor.
    const char* rules[] = {
        "type='method_call',interface='org.freedesktop.Secret.Service'",
        "type='method_call',interface='org.freedesktop.Secret.Collection'",
        "type='method_call',interface='org.freedesktop.Secret.Item'",
        "type='method_call',interface='org.freedesktop.Secret.Prompt'",
    };
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(@asu)", g_variant_new_strv(rules, 4), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    // On failure the connection is dropped, so active() reports false.
    if (!reply) {
        g_object_unref(connection_);
        connection_ = nullptr;
        return;
    }
    g_variant_unref(reply);
}

SecretServiceCallRecorder::~SecretServiceCallRecorder() {
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

namespace {

GDBusMessage* recordCall(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    // Messages sent from this connection and anything other than a method call pass through
    // unchanged.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const char* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    const char* argument = nullptr;
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) g_variant_get(body, "(&s)", &argument);
    // Compares only the first 15 characters, so every numbered marker name from sync matches.
    const bool marker = member && std::strcmp(member, "ReadAlias") == 0 && argument &&
                        std::strncmp(argument, "kiv-test-marker", 15) == 0;
    static_cast<SecretServiceCallRecorder*>(self)->record(member, marker);
    g_object_unref(message);  // a monitor only watches: nothing is dispatched
    return nullptr;
}

}  // namespace

void SecretServiceCallRecorder::record(const char* member, bool marker) {
    {
        std::lock_guard lock(mutex_);
        if (marker) {
            ++markersSeen_;
        } else if (member) {
            members_.emplace_back(member);
        }
    }
    // Notifies after releasing the lock, so a thread woken in sync can take the mutex at once.
    seen_.notify_all();
}

bool SecretServiceCallRecorder::sync() {
    // Markers are numbered in order; the first sync sends kiv-test-marker-1 and waits until
    // markersSeen_ is at least 1.
    const int marker = ++markersSent_;
    const std::string name = "kiv-test-marker-" + std::to_string(marker);
    GVariant* reply = callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                                  g_variant_new("(s)", name.c_str()), nullptr);
    if (reply) g_variant_unref(reply);
    std::unique_lock lock(mutex_);
    // Returns false if the marker was not seen within the hang limit.
    return seen_.wait_for(lock, kivtest::hangLimit, [&] { return markersSeen_ >= marker; });
}

std::vector<std::string> SecretServiceCallRecorder::members() {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can use it while the monitor keeps
    // recording.
    return members_;
}

void SecretServiceCallRecorder::clear() {
    std::lock_guard lock(mutex_);
    // Only the recorded members are cleared; both marker counters continue, so later sync calls
    // keep counting from where they were.
    members_.clear();
}
