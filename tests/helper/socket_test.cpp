// The control socket through the real socket of kiv-helper-relocated.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "sim_root.h"

using namespace kivtest;
using namespace std::chrono_literals;

namespace {

const std::string kEmptyStatus =
    "state=disconnected iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 latest_handshake=0 "
    "leak_protection=off\n";

// Each test gets its own relocated root. Members initialise in declaration order, so `sock` can
// call `root.paths()` only because `root` is declared above it; swapping the two would read an
// unbuilt root.
struct SocketTest : ::testing::Test {
    sim_root root;
    std::string sock = root.paths().socket_path;

    // Drops the first log line, which StartLineAndSocketMode pins as the start line, so a test can
    // assert that nothing else was logged. An empty log stays empty.
    std::vector<std::string> logged_after_start() {
        auto lines = root.log_lines();
        if (!lines.empty()) lines.erase(lines.begin());  // the start line
        return lines;
    }
    // A lock recorded by a live helper (the running daemon) of the given age.
    void set_lock_age(const daemon_proc& holder, long seconds) {
        // Names the given daemon's own pid so the lock counts as held by a live helper, and only
        // its age is left to decide. The file's times are then set back by `seconds`: 65 gives a
        // modification time 65 s in the past, and a negative value puts it in the future.
        root.write("state/operation.lock", "pid=" + std::to_string(holder.pid()) + "\n");
        const timespec t{std::time(nullptr) - seconds, 0};
        const timespec times[2] = {t, t};
        // Access and modification times get the same value. Flags 0 follows a symlink at the path.
        ASSERT_EQ(::utimensat(AT_FDCWD, root.state("operation.lock").c_str(), times, 0), 0);
    }
};

TEST_F(SocketTest, StartLineAndSocketMode) {
    daemon_proc d(root);
    const auto lines = root.log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[kiv-helper][INFO][main] kiv-helper v26 started on " + sock);
    struct stat st;
    ASSERT_EQ(::stat(sock.c_str(), &st), 0);
    // Only the permission bits are compared; file-type bits are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The console user of the simulated machine ("nobody") owns the socket.
    EXPECT_NE(st.st_uid, 0u);
    // Exactly one chown call, naming user:staff and the socket path, is expected from start-up.
    const auto chown = root.calls_of("chown");
    ASSERT_EQ(chown.size(), 1u);
    EXPECT_EQ(chown[0].argv, (std::vector<std::string>{"nobody:staff", sock}));
}

TEST_F(SocketTest, ConsoleUserRootOrUnknownLeavesSocketToRoot) {
    // Each user gets its own root and daemon. In both cases the socket stays owned by root with
    // mode 0600 and still answers, but the warning differs: "root" gives the could-not-determine
    // line, and an unknown name gives a failed-chown line naming it.
    for (const std::string& user : {std::string("root"), std::string("nosuchuser-kiv")}) {
        sim_root r;
        r.knob("console-user", user);
        daemon_proc d(r);
        const auto lines = r.log_lines();
        if (user == "root")
            EXPECT_TRUE(contains_line(lines, "WARN main could not determine active console user for helper socket ownership"));
        else
            EXPECT_TRUE(contains_line(lines, "WARN main failed to chown helper socket to " + user + ":staff"));
        struct stat st;
        ASSERT_EQ(::stat(r.paths().socket_path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(request(r.paths().socket_path, "status\n"), kEmptyStatus);
    }
}

TEST_F(SocketTest, BlankRequestsGetNoReplyAndNoLogLine) {
    daemon_proc d(root);
    // The blank texts are empty, spaces, tab with CR LF, and a non-ASCII whitespace sequence. Each
    // must close with no reply bytes at all.
    for (const char* text : {"", "   \n", "\t \r\n", "\xC2\xA0\n"}) {
        EXPECT_EQ(request(sock, text), "") << "request [" << text << "]";
    }
    // None of the blank requests may produce a log line, not even a "command:" line.
    EXPECT_TRUE(logged_after_start().empty());
    // After the blank requests the daemon still serves a normal request.
    EXPECT_EQ(request(sock, "status\n"), kEmptyStatus);
}

TEST_F(SocketTest, CommandWordsAndCase) {
    daemon_proc d(root);
    struct row {
        std::string text, reply;
        std::vector<std::string> log;
    };
    // Each row gives a request, its exact reply and the log tails it must produce. Surrounding
    // blanks are trimmed and a missing newline is accepted. Words are case-sensitive, so "STATUS"
    // is unknown. The error names only the first word, while the command line logs the whole text
    // with its inner double blank. A plain status logs nothing.
    const std::vector<row> rows = {
        {"  status  \n", kEmptyStatus, {}},
        {"status", kEmptyStatus, {}},  // no final newline, sending side closed
        {"STATUS\n", "error: unknown command STATUS\n", {"INFO socket command: STATUS", "WARN socket unknown command: STATUS"}},
        {"hello  world\n", "error: unknown command hello\n", {"INFO socket command: hello  world", "WARN socket unknown command: hello"}},
        {"detach-owner owner_pid=55\n", "ok\n", {"INFO socket command: detach-owner owner_pid=55"}},
    };
    for (const auto& r : rows) {
        // The log is emptied before each row, so only that row's lines are compared.
        root.write("state/last.log", "");
        EXPECT_EQ(request(sock, r.text), r.reply) << r.text;
        std::vector<std::string> tails;
        for (const auto& l : root.log_lines()) tails.push_back(log_tail(l));
        EXPECT_EQ(tails, r.log) << r.text;
    }
}

TEST_F(SocketTest, InvalidUtf8IsClosedWithErrorLine) {
    daemon_proc d(root);
    // Bytes that are not UTF-8 end the connection with no reply. Only the handler error is logged;
    // no "command:" line is written.
    EXPECT_EQ(request(sock, "status \xFF\xFE\n"), "");
    EXPECT_EQ(logged_after_start(), (std::vector<std::string>{
        "[kiv-helper][ERROR][main] client handler error: I/O error: stream did not contain valid UTF-8"}));
}

TEST_F(SocketTest, DownOnEmptyStateLogsTheFixedSequence) {
    daemon_proc d(root);
    // Extra words after "down" are ignored. With nothing saved the full teardown still runs: the
    // two fixed hosts' routes are deleted (the route tool's status 1 is only logged), the tunnel
    // program is stopped by name and the anchor is flushed. The reply is "ok".
    EXPECT_EQ(request(sock, "down now please\n"), "ok\n");
    std::vector<std::string> tails;
    for (const auto& l : logged_after_start()) tails.push_back(log_tail(l));
    EXPECT_EQ(tails, (std::vector<std::string>{
                         "INFO socket command: down now please",
                         "INFO down === start ===",
                         "INFO route removed host route 203.0.113.10 -> Ok(Some(1))",
                         "INFO route removed host route 203.0.113.11 -> Ok(Some(1))",
                         "INFO awg-go stopped (fallback)",
                         "INFO antileak pf anchor cleared",
                         "INFO down === done ===",
                     }));
    std::vector<std::string> calls;
    for (const auto& c : root.calls()) {
        // stat and chown calls are left out; the list compares only the teardown's tools, in
        // order.
        if (c.tool != "stat" && c.tool != "chown") calls.push_back(c.joined());
    }
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "route -q -n delete -host 203.0.113.10",
                         "route -q -n delete -host 203.0.113.11",
                         "killall -TERM amneziawg-go",
                         "killall -KILL amneziawg-go",
                         "pfctl -a com.tarnholm.antileak -F all",
                     }));
    // The operation lock is gone after the command, and the anchor file is left empty rather than
    // removed.
    EXPECT_FALSE(root.read("state/operation.lock"));
    EXPECT_EQ(root.read("etc/pf.anchors/com.tarnholm.antileak"), "");
}

TEST_F(SocketTest, StatusAndDiagnosticsForEmptyAndMarkerOnlyState) {
    daemon_proc d(root);
    EXPECT_EQ(request(sock, "status\n"), kEmptyStatus);
    EXPECT_EQ(request(sock, "diagnostics\n"),
              "operation_in_progress=false\niface=\nendpoint=\nsocket_exists=false\nroute_ok=false\nrx=0\ntx=0\n"
              "latest_handshake=0\nleak_protection=off\n");
    // A marker file alone, with no interface saved, reports state=error with leak protection
    // armed. The marker's endpoint and interface do not fill the status fields.
    root.write("state/antileak.active", "endpoint=1.2.3.4:51820\niface=utun9\n");
    EXPECT_EQ(request(sock, "status\n"),
              "state=error iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 latest_handshake=0 "
              "leak_protection=armed\n");
    EXPECT_EQ(request(sock, "diagnostics\n"),
              "operation_in_progress=false\niface=\nendpoint=\nsocket_exists=false\nroute_ok=false\nrx=0\ntx=0\n"
              "latest_handshake=0\nleak_protection=armed\n");
    // With nothing saved no tool is run for a status.
    for (const auto& c : root.calls()) EXPECT_TRUE(c.tool == "stat" || c.tool == "chown") << c.joined();
    EXPECT_TRUE(contains_line(root.log_lines(), "INFO socket command: diagnostics"));
}

TEST_F(SocketTest, LockAges) {
    daemon_proc d(root);
    // `refused`: antileak-off is rejected and the lock stays. `connecting`: status reports a
    // running operation. `stale_warning`: the lock is removed with a warning.
    struct row {
        long age;
        bool refused, connecting, stale_warning;
    };
    // Real 60 s staleness: 55 s is live, 65 s is stale, the future is neither. The lock's age
    // goes on growing on the real clock until the daemon reads it, by whole seconds and on a
    // loaded machine by several, so the rows keep five seconds from the limit.
    for (const row& r : {row{0, true, true, false}, row{55, true, true, false}, row{65, false, false, true},
                         row{-3600, true, false, false}}) {
        root.write("state/last.log", "");
        // The lock names this daemon's pid, so liveness never makes it stale here; only its age
        // does.
        set_lock_age(d, r.age);
        // value_or turns a failed connection into an empty string, so the prefix check fails
        // instead of throwing.
        const auto status = request(sock, "status\n").value_or("");
        EXPECT_EQ(status.rfind(r.connecting ? "state=connecting " : "state=disconnected ", 0), 0u) << r.age << ": " << status;
        EXPECT_EQ(request(sock, "antileak-off\n"),
                  r.refused ? "error: Network error: operation already in progress\n" : "ok\n")
            << r.age;
        EXPECT_EQ(contains_line(root.log_lines(), "WARN lock removed stale operation lock"), r.stale_warning) << r.age;
        // The lock survives exactly when the operation was refused. The unlink below resets the
        // state for the next row either way.
        EXPECT_EQ(root.read("state/operation.lock").has_value(), r.refused) << r.age;
        ::unlink(root.state("operation.lock").c_str());
    }
}

TEST_F(SocketTest, ShutdownEndsTheDaemonUnlessTheLockIsHeld) {
    daemon_proc d(root);
    set_lock_age(d, 1);
    // A fresh lock refuses shutdown too, and the daemon keeps running and reporting "connecting".
    EXPECT_EQ(request(sock, "shutdown\n"), "error: Network error: operation already in progress\n");
    EXPECT_EQ(request(sock, "status\n").value_or("").rfind("state=connecting ", 0), 0u);
    ::unlink(root.state("operation.lock").c_str());
    // With the lock gone, the daemon exits with status 0, removes its socket and refuses later
    // connections.
    EXPECT_EQ(request(sock, "shutdown-keep-antileak\n"), "ok\n");
    EXPECT_EQ(d.wait_exit(), 0);
    EXPECT_TRUE(contains_line(root.log_lines(), "INFO socket shutdown requested, exiting helper"));
    EXPECT_FALSE(::access(sock.c_str(), F_OK) == 0);
    EXPECT_FALSE(request(sock, "status\n").has_value());
    // "keep-antileak": the anchor was not flushed.
    EXPECT_TRUE(root.calls_of("pfctl").empty());
}

TEST_F(SocketTest, SilentAndEndlessClientsDoNotBlockOthers) {
    // A 300 ms request time-out and a 1000-byte line cap keep the test short.
    daemon_proc d(root, {"--request-timeout-ms", "300", "--request-max", "1000"});
    // A client that says nothing is cut off after the time-out; the next one is served.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // This request waits behind the silent client until that client is cut off after 300 ms, and
    // is then answered.
    EXPECT_EQ(request(sock, "status\n"), kEmptyStatus);
    char c;
    // recv returning 0 means the peer closed in order without sending a byte.
    EXPECT_EQ(::recv(silent, &c, 1, 0), 0);  // closed without a reply
    ::close(silent);
    EXPECT_TRUE(contains_line(root.log_lines(),
                              "ERROR main client handler error: I/O error: Connection timed out (os error 110)"));
    // An endless line is cut at the cap.
    EXPECT_EQ(request(sock, std::string(5000, 'x'), false), "");
    EXPECT_TRUE(contains_line(root.log_lines(), "ERROR main client handler error: I/O error: request line too long"));
    EXPECT_EQ(request(sock, "status\n"), kEmptyStatus);
}

TEST_F(SocketTest, ClientGoneBeforeReplyIsLoggedAndDaemonGoesOn) {
    daemon_proc d(root);
    // "down" takes at least 200 ms (the fallback stop); the client leaves at once.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // A linger time of zero, set before closing right after the send, makes the client
        // disappear while "down" is still running.
        const linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ASSERT_EQ(::send(fd, "down\n", 5, 0), 5);
        ::close(fd);
    }
    // The teardown still finishes even though its client is gone.
    EXPECT_TRUE(wait_until([&] { return contains_line(root.log_lines(), "INFO down === done ==="); }));
    EXPECT_EQ(request(sock, "status\n"), kEmptyStatus);
    const auto lines = root.log_lines();
    bool logged = false;
    // Only the prefix is fixed; the exact I/O error the failed reply write reports is not pinned.
    for (const auto& l : lines) logged = logged || log_tail(l).rfind("ERROR main client handler error: I/O error: ", 0) == 0;
    EXPECT_TRUE(logged);
    // A 100 ms wait that times out shows the daemon kept running.
    EXPECT_EQ(d.wait_exit(100ms), std::nullopt);  // still running
}

TEST_F(SocketTest, ALockLeftByAHelperThatIsGoneIsStaleAtOnce) {
    daemon_proc d(root);
    // A process id that names no live helper: an ended process, and a live
    // process that is not a helper.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const pid_t other = root.start_owner();
    // Each lock is freshly written, so age alone would keep it live. A pid that is not a live
    // helper makes it stale at once: status says disconnected and the operation proceeds with the
    // warning.
    for (const pid_t recorded : {ended, other}) {
        root.write("state/last.log", "");
        root.write("state/operation.lock", "pid=" + std::to_string(recorded) + "\n");
        EXPECT_EQ(request(sock, "status\n").value_or("").rfind("state=disconnected ", 0), 0u) << recorded;
        EXPECT_EQ(request(sock, "antileak-off\n"), "ok\n") << recorded;
        EXPECT_TRUE(contains_line(root.log_lines(), "WARN lock removed stale operation lock")) << recorded;
        EXPECT_FALSE(root.read("state/operation.lock")) << recorded;
    }
    kill_and_reap(other);
    // A lock without a readable process id ages as before.
    root.write("state/operation.lock", "");
    EXPECT_EQ(request(sock, "antileak-off\n"), "error: Network error: operation already in progress\n");
}

TEST_F(SocketTest, StopSignalWhileIdleRemovesTheSocketAndExits) {
    // Each signal gets its own root and daemon. The log names the signal by number, 15 or 2.
    for (const int sig : {SIGTERM, SIGINT}) {
        sim_root r;
        daemon_proc d(r);
        ASSERT_EQ(::kill(d.pid(), sig), 0);
        EXPECT_EQ(d.wait_exit(), 0) << sig;
        EXPECT_FALSE(std::filesystem::exists(r.paths().socket_path)) << sig;
        EXPECT_TRUE(contains_line(r.log_lines(), "INFO main stop requested by signal " + std::to_string(sig))) << sig;
    }
}

TEST_F(SocketTest, LongRequestsAreQuotedCutAndTheLogStaysBounded) {
    // The log limit is 20000 bytes per file.
    daemon_proc d(root, {"--log-max", "20000"});
    const std::string word(60000, 'w');
    // The reply quotes the whole 60000-byte word, while the log lines below cut it to 256 bytes
    // plus a marker that gives the full length.
    EXPECT_EQ(request(sock, word + "\n"), "error: unknown command " + word + "\n");
    const std::string cut = std::string(256, 'w') + " ... [cut, 60000 bytes]";
    EXPECT_EQ(logged_after_start(), (std::vector<std::string>{"[kiv-helper][INFO][socket] command: " + cut,
                                                              "[kiv-helper][WARN][socket] unknown command: " + cut}));
    // Many lines: the log turns over into one older copy, each at most the limit.
    for (int i = 0; i < 200; ++i) request(sock, "nope-" + std::to_string(i) + " " + std::string(200, 'x') + "\n");
    const auto size_of = [&](const std::string& name) { return std::filesystem::file_size(root.state(name.c_str())); };
    ASSERT_TRUE(std::filesystem::exists(root.state("last.log.1")));
    EXPECT_LE(size_of("last.log"), 20000u);
    EXPECT_LE(size_of("last.log.1"), 20000u);
    // The newest line is in the current log after turning over.
    EXPECT_TRUE(contains_line(root.log_lines(), "WARN socket unknown command: nope-199"));
}

}  // namespace
