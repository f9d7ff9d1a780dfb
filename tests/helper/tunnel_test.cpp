// Bring-up, teardown, repair, kill switch and owner watch through the real
// socket, against macsim and the amneziawg-go stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "sim_root.h"

using namespace kivtest;
using namespace std::chrono_literals;

namespace {

// Keys the UAPI set request must carry, compared byte for byte against the stdin the tunnel
// program receives.
const std::string kPrivHex = "c809f3e5317e9575c9b5ed78b638b7ce530dabe85ddab614220241801ddf0669";
const std::string kPubHex = "c53201039adba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038";
const std::string kPskHex = "1690b2870b3d731c16a15e3110bb5f26f8c937ecd05513c84a59515a07a8a551";
// The pf.conf the root starts with; the anchor registration is expected after it.
const std::string kDefaultPfConf =
    "scrub-anchor \"com.apple/*\"\nanchor \"com.apple/*\"\nload anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n";

struct TunnelTest : ::testing::Test {
    sim_root root;
    std::string sock = root.paths().socket_path;
    // Optional, so a test can set knobs or the machine before starting, and start() can replace a
    // daemon that has exited. emplace destroys the old one first.
    std::optional<daemon_proc> daemon;

    // Each test starts with the sample configuration in the fallback location.
    void SetUp() override { root.write_config(sample_config()); }
    // A 200 ms owner-watch interval keeps the owner tests short. OwnerWatchAtRealTime passes no
    // arguments to use the built-in interval.
    void start(std::vector<std::string> args = {"--watch-ms", "200"}) { daemon.emplace(root, std::move(args)); }
    // "<no connection>" makes a failed connection show up as a mismatch instead of throwing.
    std::string send(const std::string& line) { return request(sock, line + "\n").value_or("<no connection>"); }
    std::vector<std::string> tails() {
        std::vector<std::string> t;
        for (const auto& l : root.log_lines()) t.push_back(log_tail(l));
        return t;
    }
    bool logged(const std::string& tail) { return contains_line(root.log_lines(), tail); }
    bool logged_prefix(const std::string& prefix) {
        for (const auto& t : tails()) {
            if (t.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    // Counts every process under the root, owners included, so it only says something about the
    // tunnel program while no owner is alive.
    bool stand_in_running() { return !root.processes_under_root().empty(); }
    // The ids of the daemon's threads.
    std::set<pid_t> daemon_threads() {
        std::set<pid_t> ids;
        const std::string tasks = "/proc/" + std::to_string(daemon->pid()) + "/task";
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(tasks, ec))
            ids.insert(static_cast<pid_t>(std::stol(e.path().filename().string())));
        return ids;
    }
    // The threads the daemon keeps while it serves: once it has answered a request, they have
    // all started.
    std::set<pid_t> serving_threads() {
        // Answering one request proves the serving threads are up before the baseline is taken.
        EXPECT_EQ(send("status").rfind("state=", 0), 0u);
        return daemon_threads();
    }
    // Those of its threads that are not among `kept`: what the last exchanges left running.
    std::set<pid_t> threads_besides(const std::set<pid_t>& kept) {
        std::set<pid_t> started;
        for (const pid_t id : daemon_threads())
            if (!kept.count(id)) started.insert(id);
        return started;
    }
    bool any_running(const std::set<pid_t>& threads) {
        // True if any id in `threads` still appears among the daemon's current threads.
        const auto now = daemon_threads();
        return std::any_of(threads.begin(), threads.end(), [&](pid_t id) { return now.count(id) > 0; });
    }
};

TEST_F(TunnelTest, FullUpStatusAndDown) {
    start();
    root.clear_calls();
    // The call record is cleared after start-up, so only the bring-up's tool calls are examined.
    ASSERT_EQ(send("up"), "ok\n");

    // The UAPI configuration, byte for byte.
    std::vector<call> uapi;
    for (const auto& c : root.calls_of("amneziawg-go")) {
        // Only the `uapi` exchanges are kept; the launch of the program itself has other
        // arguments.
        if (c.argv == std::vector<std::string>{"uapi"}) uapi.push_back(c);
    }
    ASSERT_GE(uapi.size(), 2u);  // the set, then the statistics query
    EXPECT_EQ(uapi[0].stdin_text,
              "set=1\nreplace_peers=true\nprivate_key=" + kPrivHex +
                  "\njc=4\njmin=40\njmax=70\ns1=15\ns2=68\nh1=1106457265\nh2=249455488\nh3=1209847463\nh4=1646644382\n"
                  "public_key=" + kPubHex + "\npreshared_key=" + kPskHex +
                  "\nendpoint=198.51.100.7:51820\nallowed_ip=0.0.0.0/0\npersistent_keepalive_interval=25\n\n");
    EXPECT_EQ(uapi[1].stdin_text, "get=1\n\n");

    // The tool calls in order; the split routes, added in parallel, as a set.
    std::vector<std::string> seq;
    std::set<std::string> split;
    for (const auto& c : root.calls()) {
        const std::string j = c.joined();
        if (c.tool == "ping" || c.tool == "amneziawg-go") continue;
        if (j.find(" -interface ") != std::string::npos) {
            split.insert(j);
            if (std::find(seq.begin(), seq.end(), "<split>") == seq.end()) seq.push_back("<split>");
            continue;
        }
        seq.push_back(j);
    }
    const std::string pf = root.paths().pf_conf, anchor = root.paths().pf_anchor_file;
    EXPECT_EQ(seq, (std::vector<std::string>{
                       "route -n get default",
                       "killall -TERM amneziawg-go",
                       "killall -KILL amneziawg-go",
                       "route -n get default",
                       "ifconfig utun0 inet 10.8.0.2 10.8.0.2 alias",
                       "ifconfig utun0 mtu 1360",
                       "ifconfig utun0 up",
                       "route -q -n delete -host 198.51.100.7",
                       "route -q -n add -host 198.51.100.7 -gateway 192.168.1.1",
                       "route -q -n delete -host 203.0.113.10",
                       "route -q -n add -host 203.0.113.10 -gateway 192.168.1.1",
                       "route -q -n delete -host 203.0.113.11",
                       "route -q -n add -host 203.0.113.11 -gateway 192.168.1.1",
                       "<split>",
                       "scutil",
                       "route -n get 1.1.1.1",
                       "pfctl -f " + pf,
                       "pfctl -a com.tarnholm.antileak -f " + anchor,
                       "pfctl -E",
                   }));
    // The two /1 halves cover all of IPv4 through the tunnel without replacing the default route.
    EXPECT_EQ(split, (std::set<std::string>{"route -q -n add -inet 0.0.0.0/1 -interface utun0",
                                            "route -q -n add -inet 128.0.0.0/1 -interface utun0"}));
    const auto scutil = root.calls_of("scutil");
    ASSERT_EQ(scutil.size(), 1u);
    EXPECT_EQ(scutil[0].stdin_text,
              "open\nd.init\nd.add ServerAddresses * 10.8.0.1 1.1.1.1\nd.add SupplementalMatchDomains * \"\"\n"
              "set State:/Network/Service/kiv-helper-utun0/DNS\nd.init\nd.add InterfaceName utun0\n"
              "d.add Addresses * 10.8.0.2\nd.add SubnetMasks * 255.255.255.255\n"
              "set State:/Network/Service/kiv-helper-utun0/IPv4\nclose\n");

    // The pf files and the marker.
    EXPECT_EQ(root.read("etc/pf.conf"),
              kDefaultPfConf + "\n# KIV VPN anti-leak kill switch\nanchor \"com.tarnholm.antileak\"\n"
                               "load anchor \"com.tarnholm.antileak\" from \"" + anchor + "\"\n");
    // The anchor allows loopback, everything out on the tunnel, and UDP 51820 and TCP 443 to the
    // endpoint, then drops all other outgoing traffic.
    EXPECT_EQ(root.read("etc/pf.anchors/com.tarnholm.antileak"),
              "set block-policy drop\npass quick on lo0 all\npass out quick on utun0 all\n"
              "pass out quick inet proto udp from any to 198.51.100.7 port = 51820 keep state\n"
              "pass out quick inet proto tcp from any to 198.51.100.7 port = 443 keep state\nblock drop out all\n");
    EXPECT_EQ(root.read("state/antileak.active"), "endpoint=198.51.100.7:51820\niface=utun0\n");
    EXPECT_EQ(root.read("state/utun.name"), "utun0");
    EXPECT_EQ(root.read("state/endpoint.txt"), "198.51.100.7:51820");
    struct stat st;
    ASSERT_EQ(::stat(root.state("endpoint.txt").c_str(), &st), 0);
    // endpoint.txt is readable by everyone (0644).
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The log of a successful bring-up, in order (the lines this test can know).
    const std::vector<std::string> expected_order = {
        "INFO up === start ===",
        "INFO up config: " + root.paths().config_fallback,
        "INFO up addrs=[\"10.8.0.2/32\"] dns=[\"10.8.0.1\"] mtu=1360 endpoint=198.51.100.7:51820",
        "INFO up resolved endpoint IP: 198.51.100.7:51820",
        "INFO awg-go stopped (fallback)",
        "INFO up gateway: 192.168.1.1",
        "INFO awg-go spawning " + root.paths().state_dir + "/amneziawg-go -f utun",
        "INFO awg-go interface ready: utun0",
        "INFO uapi connecting to " + root.paths().uapi_dir + "/utun0.sock",
        "INFO uapi response: errno=0",
        "INFO ifconfig inet 10.8.0.2 -> Ok(Some(0))",
        "INFO ifconfig mtu=1360 up on utun0",
        "INFO route host route 198.51.100.7 via 192.168.1.1 -> Ok(Some(0))",
        "INFO route host route 203.0.113.10 via 192.168.1.1 -> Ok(Some(0))",
        "INFO route host route 203.0.113.11 via 192.168.1.1 -> Ok(Some(0))",
        "INFO route added 2 routes using 2 workers",
        "INFO dns configured DNS via scutil for utun0",
        "INFO traffic prime packet scheduled via utun0",
        "INFO antileak registered pf anchor in " + pf,
        "INFO antileak armed pf anchor iface=utun0 endpoint=198.51.100.7:51820 -> Some(0)",
        "INFO up === done ===",
    };
    const auto t = tails();
    // An ordered-subsequence check: each wanted line is searched for after the previous match, so
    // other lines may come between them.
    std::size_t pos = 0;
    for (const auto& want : expected_order) {
        const auto it = std::find(t.begin() + static_cast<long>(pos), t.end(), want);
        ASSERT_NE(it, t.end()) << "missing or out of order: " << want;
        pos = static_cast<std::size_t>(it - t.begin()) + 1;
    }
    // The handshake time varies, so only the line's prefix is checked.
    EXPECT_TRUE(logged_prefix("INFO handshake ready iface=utun0 latest="));

    // Status of the running tunnel.
    const std::string status = send("status");
    // The counters are fixed values from the simulated tunnel program. The handshake time varies,
    // so the rest of the line is checked separately.
    EXPECT_EQ(status.rfind("state=connected iface=utun0 endpoint=198.51.100.7:51820 socket_exists=true route_ok=true "
                           "rx=92 tx=148 latest_handshake=", 0), 0u) << status;
    EXPECT_NE(status.find(" leak_protection=armed\n"), std::string::npos) << status;

    // Teardown.
    root.write("state/last.log", "");
    ASSERT_EQ(send("down"), "ok\n");
    EXPECT_FALSE(stand_in_running());
    // Every saved state file of the tunnel, the owner session included, is removed by the
    // teardown.
    for (const char* f : {"utun.name", "endpoint.txt", "awg.pid", "antileak.active", "owner-session"})
        EXPECT_FALSE(root.read(std::string("state/") + f)) << f;
    EXPECT_TRUE(logged_prefix("INFO awg-go stopped pid "));
    // The program honours TERM here, so no forced stop is logged.
    EXPECT_FALSE(logged_prefix("WARN awg-go force-stopped"));
    EXPECT_TRUE(logged("INFO ifconfig brought utun0 down"));
    EXPECT_TRUE(logged("INFO dns removed scutil DNS keys for utun0"));
    // The DNS key no longer exists in the simulated dynamic store.
    EXPECT_FALSE(std::filesystem::exists(root.sim_dir() + "/dynstore/State:%Network%Service%kiv-helper-utun0%DNS"));
    EXPECT_EQ(root.read("etc/pf.anchors/com.tarnholm.antileak"), "");
    // Teardown empties the anchor file but leaves its registration in pf.conf.
    EXPECT_NE(root.read("etc/pf.conf").value_or("").find("anchor \"com.tarnholm.antileak\""), std::string::npos);
    EXPECT_EQ(send("status"),
              "state=disconnected iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 latest_handshake=0 "
              "leak_protection=off\n");
}

TEST_F(TunnelTest, ConfigurationErrors) {
    start();
    const std::string path = root.paths().config_fallback;
    struct row {
        std::string config;  // "" leaves no file
        std::string error;
    };
    // The shared [Interface] and [Peer] fragments that most rows build on.
    const std::string head = "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n";
    const std::string peer = "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = 198.51.100.7:51820\n";
    const std::vector<row> rows = {
        {"", "cannot read " + path + ": No such file or directory (os error 2)"},
        {"[Interface]\nAddress = 10.8.0.2/32\nJc = 4\n" + peer, "no PrivateKey found in [Interface]"},
        {head + peer, "no Address found in [Interface]"},
        {head + "Address = 10.8.0.2/32\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n",
         "no Endpoint found in [Peer]"},
        {head + "Address = 10.8.0.2/32\n[Peer]\nPublicKey = A*AA\nEndpoint = 198.51.100.7:51820\n",
         "no PublicKey found in [Peer]"},
        {head + "Address = 10.8.0.2/32\nMTU = 575\n" + peer, "MTU out of supported range: 575"},
        {head + "Address = 10.8.0.2/32\nMTU = 1400 bytes\n" + peer, "invalid MTU: 1400 bytes"},
        {head + "Address = 10.8.0.2/32\n[Section]\n" + peer, "bad line: [Section]"},
    };
    for (const auto& r : rows) {
        ::unlink(path.c_str());
        if (!r.config.empty()) root.write_config(r.config);
        // The reply and the ERROR log line carry the same message.
        EXPECT_EQ(send("up"), "error: Config parse error: " + r.error + "\n");
        EXPECT_TRUE(logged("ERROR up config error: Config parse error: " + r.error));
    }
    // Files the daemon refuses to read: a symlink, a folder, a file of another user.
    root.write("other.conf", sample_config());
    ::unlink(path.c_str());
    ::symlink((root.dir() + "/other.conf").c_str(), path.c_str());
    // The error ends with the OS message and number from the failed read; a symlink yields error
    // 40.
    EXPECT_EQ(send("up"), "error: Config parse error: cannot read " + path + ": Too many levels of symbolic links (os error 40)\n");
    ::unlink(path.c_str());
    ::mkdir(path.c_str(), 0755);
    // A folder in place of the file yields error 22.
    EXPECT_EQ(send("up"), "error: Config parse error: cannot read " + path + ": Invalid argument (os error 22)\n");
    ::rmdir(path.c_str());
    root.write_config(sample_config());
    // chown must succeed, so the test needs the right to change owners. A file owned by uid 4242
    // yields error 13.
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    EXPECT_EQ(send("up"), "error: Config parse error: cannot read " + path + ": Permission denied (os error 13)\n");
    // A hard link to a root-only file is refused before a line of it is read
    // back: its first line would otherwise come back in the "bad line" error.
    ::unlink(path.c_str());
    root.write("root-only", "top secret line\n");
    ASSERT_EQ(::chmod((root.dir() + "/root-only").c_str(), 0600), 0);
    // The hard link gives the file two names. A link count above one is refused with error 31, so
    // no line of the root-only file can appear in a "bad line" error.
    ASSERT_EQ(::link((root.dir() + "/root-only").c_str(), path.c_str()), 0);
    EXPECT_EQ(send("up"), "error: Config parse error: cannot read " + path + ": Too many links (os error 31)\n");
    ::unlink(path.c_str());
    root.write_config(sample_config());
    // "config-path" names the file; an empty one names nothing.
    root.write("state/config-path", "");
    EXPECT_EQ(send("up"), "error: Config parse error: cannot read : No such file or directory (os error 2)\n");
    // Nothing was started for any of them.
    EXPECT_TRUE(root.calls_of("amneziawg-go").empty());
    EXPECT_TRUE(root.calls_of("ifconfig").empty());
}

TEST_F(TunnelTest, AnotherVpnHoldingTheDefaultRouteIsRefused) {
    // The default route runs through utun4, an interface the daemon did not save as its own.
    root.write("sim/machine.txt",
               "route 0.0.0.0/0 10.9.0.1 utun4 net\nroute 192.168.1.0/24 - en0 net\n"
               "iface en0 up 1500 192.168.1.20\niface utun4 up 1500 10.9.0.2\npf 0 0\n");
    start();
    const std::string text = "Другой VPN уже держит системный маршрут через utun4. Отключите его перед запуском KIV.";
    // The reply carries the fixed refusal text, and the same text is logged as a warning; the
    // tunnel program never starts.
    EXPECT_EQ(send("up"), "error: Network error: " + text + "\n");
    EXPECT_TRUE(logged("WARN up " + text));
    EXPECT_TRUE(root.calls_of("amneziawg-go").empty());
    // The same interface saved as ours is replaced, not refused.
    root.write("state/utun.name", "utun4");
    EXPECT_EQ(send("up-no-antileak"), "ok\n");
}

TEST_F(TunnelTest, UapiErrnoUndoesTheTunnel) {
    // The knob makes the tunnel program answer the UAPI set with errno 22.
    root.knob("awg.errno", "22");
    start();
    EXPECT_EQ(send("up"), "error: UAPI error: non-zero errno: errno=22\n");
    EXPECT_TRUE(logged("ERROR up UAPI failed: UAPI error: non-zero errno: errno=22"));
    // The failed step is undone: DNS keys and host routes go, and the program is stopped. The
    // state files go too, and pf is never touched.
    EXPECT_TRUE(logged("INFO dns removed scutil DNS keys for utun0"));
    EXPECT_TRUE(logged("INFO route host routes cleaned for utun0"));
    EXPECT_TRUE(wait_until([&] { return !stand_in_running(); }));
    for (const char* f : {"utun.name", "endpoint.txt", "awg.pid", "antileak.active"})
        EXPECT_FALSE(root.read(std::string("state/") + f)) << f;
    EXPECT_TRUE(root.calls_of("pfctl").empty());
}

TEST_F(TunnelTest, MissingOrUnusableInterfaceNameTimesOutAndKillsTheProgram) {
    struct row {
        const char* knob;
        const char* value;
    };
    // No name at all, or one that may not reach a path or a tool: either way
    // no "utun.name" is left behind.
    for (const row& r : {row{"awg.no-name", ""}, row{"awg.name", "utun0/../../x"}}) {
        sim_root fresh;
        fresh.write_config(sample_config());
        fresh.knob(r.knob, r.value);
        daemon_proc d(fresh, {"--watch-ms", "200"});
        const std::string name_file = fresh.paths().state_dir + "/utun.name";
        EXPECT_EQ(request(fresh.paths().socket_path, "up\n"),
                  "error: Timeout: amneziawg-go did not write to " + name_file + " within 8s\n") << r.knob;
        EXPECT_TRUE(contains_line(fresh.log_lines(), "ERROR up Timeout: amneziawg-go did not write to " + name_file + " within 8s"));
        EXPECT_TRUE(wait_until([&] { return fresh.processes_under_root().empty(); })) << r.knob;
        EXPECT_FALSE(fresh.read("state/awg.pid")) << r.knob;
        EXPECT_FALSE(fresh.read("state/utun.name")) << r.knob;
    }
}

TEST_F(TunnelTest, UpNoAntileakClearsAKillSwitchArmedForAnEarlierTunnel) {
    start();
    ASSERT_EQ(send("up-no-antileak"), "ok\n");
    // Without anti-leak, pf is not called and no marker is written.
    EXPECT_TRUE(root.calls_of("pfctl").empty());
    EXPECT_FALSE(root.read("state/antileak.active"));
    // "down-keep-antileak" between tunnels keeps it; the status then reports the error state.
    ASSERT_EQ(send("up"), "ok\n");
    ASSERT_TRUE(root.read("state/antileak.active"));
    // down-keep-antileak leaves the marker, so the status reports an error state with protection
    // armed and no interface.
    ASSERT_EQ(send("down-keep-antileak"), "ok\n");
    EXPECT_EQ(send("status"),
              "state=error iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 latest_handshake=0 "
              "leak_protection=armed\n");
    // The next tunnel goes to another endpoint without anti-leak: rules that
    // still name the old tunnel would drop its traffic, so they go.
    root.write_config(sample_config("198.51.100.9:443"));
    root.write("state/last.log", "");
    ASSERT_EQ(send("up-no-antileak"), "ok\n");
    EXPECT_FALSE(root.read("state/antileak.active"));
    // The anchor file is emptied and the marker removed, and both info lines are logged.
    EXPECT_EQ(root.read("etc/pf.anchors/com.tarnholm.antileak"), "");
    EXPECT_TRUE(logged("INFO antileak anti-leak not requested: clearing the kill switch armed for an earlier tunnel"));
    EXPECT_TRUE(logged("INFO antileak pf anchor cleared"));
    const std::string status = send("status");
    EXPECT_EQ(status.rfind("state=connected iface=utun0 endpoint=198.51.100.9:443 ", 0), 0u) << status;
    // The new tunnel is reported as connected to the new endpoint with leak protection off.
    EXPECT_NE(status.find(" leak_protection=off\n"), std::string::npos) << status;
    // With nothing armed, "up-no-antileak" does not touch pf at all.
    root.clear_calls();
    ASSERT_EQ(send("up-no-antileak"), "ok\n");
    // A second up-no-antileak, with nothing armed, runs no pfctl call.
    EXPECT_TRUE(root.calls_of("pfctl").empty());
    ASSERT_EQ(send("antileak-off"), "ok\n");
    EXPECT_FALSE(root.read("state/antileak.active"));
}

TEST_F(TunnelTest, FailingPfEnableStillAnswersOk) {
    // The knob makes `pfctl -E` exit with status 1.
    root.knob("pfctl.fail", "1 -E\n");
    start();
    // A failed pf enable still answers ok. The failure is logged, the anchor is flushed as the
    // last pfctl call, and no marker is written.
    EXPECT_EQ(send("up"), "ok\n");
    EXPECT_TRUE(logged("WARN antileak failed to arm pf anchor: Network error: pfctl -E failed with status Some(1)"));
    const auto pf = root.calls_of("pfctl");
    ASSERT_FALSE(pf.empty());
    EXPECT_EQ(pf.back().joined(), "pfctl -a com.tarnholm.antileak -F all");
    EXPECT_FALSE(root.read("state/antileak.active"));
    EXPECT_TRUE(logged("INFO up === done ==="));
}

TEST_F(TunnelTest, PfConfRegistrationIsAppendedOnceAndReplacedAtomically) {
    // The file has no final newline, so the daemon must add one before the blank line it writes.
    root.write("etc/pf.conf", "set skip on lo0");  // no final newline
    ASSERT_EQ(::chmod((root.dir() + "/etc/pf.conf").c_str(), 0640), 0);
    start();
    ASSERT_EQ(send("up"), "ok\n");
    const std::string anchor = root.paths().pf_anchor_file;
    // Expected content: the original line, its added newline, a blank line, then the registration.
    const std::string want = "set skip on lo0\n\n# KIV VPN anti-leak kill switch\nanchor \"com.tarnholm.antileak\"\n"
                             "load anchor \"com.tarnholm.antileak\" from \"" + anchor + "\"\n";
    EXPECT_EQ(root.read("etc/pf.conf"), want);
    struct stat st;
    ASSERT_EQ(::stat((root.dir() + "/etc/pf.conf").c_str(), &st), 0);
    // The file keeps its 0640 mode after the daemon rewrites it.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    root.write("state/last.log", "");
    ASSERT_EQ(send("up"), "ok\n");
    // A second up finds the registration and neither appends it again nor logs "registered".
    EXPECT_EQ(root.read("etc/pf.conf"), want);
    EXPECT_FALSE(logged_prefix("INFO antileak registered pf anchor"));
    // No temporary file is left beside it.
    std::size_t files = 0;
    // Exactly two entries in etc shows no temporary file was left beside pf.conf.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root.dir() + "/etc")) ++files;
    EXPECT_EQ(files, 2u);  // pf.conf and pf.anchors
}

TEST_F(TunnelTest, RepairPutsTheEndpointRouteBackOnTheGateway) {
    start();
    ASSERT_EQ(send("up"), "ok\n");
    // The endpoint's host route is lost: its lookup now names the tunnel.
    ASSERT_EQ(std::system((root.dir() + "/bin/route -q -n delete -host 198.51.100.7").c_str()), 0);
    root.write("state/last.log", "");
    EXPECT_EQ(send("repair"), "ok\n");
    // Repair re-adds the endpoint route via the gateway of the default route on en0 and logs a
    // warning naming it.
    EXPECT_EQ(tails(), (std::vector<std::string>{
                           "INFO socket command: repair",
                           "INFO route host route 198.51.100.7 via 192.168.1.1 -> Ok(Some(0))",
                           "WARN route repaired endpoint route 198.51.100.7 via 192.168.1.1 (en0)",
                       }));
    // Without a default route the repair fails.
    std::string m = root.machine();
    // Erases the default-route line, including its newline: the length is the distance from the
    // line's start to its newline, plus one.
    m.erase(m.find("route 0.0.0.0/0 "), m.find('\n', m.find("route 0.0.0.0/0 ")) - m.find("route 0.0.0.0/0 ") + 1);
    root.write("sim/machine.txt", m);
    // Without a default route there is no gateway, and repair answers with an error.
    EXPECT_EQ(send("repair"), "error: Network error: could not find default gateway\n");
}

TEST_F(TunnelTest, StatusReadsTheStandInCounters) {
    start();
    ASSERT_EQ(send("up-no-antileak"), "ok\n");
    // Two peers' counters: rx adds to 100+50=150, tx to 7+3=10, and latest_handshake shows 600,
    // the larger and the later of the two.
    root.knob("awg.stats", "100 7 500\n50 3 600\n");
    EXPECT_EQ(send("status"),
              "state=connected iface=utun0 endpoint=198.51.100.7:51820 socket_exists=true route_ok=true rx=150 tx=10 "
              "latest_handshake=600 leak_protection=off\n");
    EXPECT_EQ(send("diagnostics"),
              "operation_in_progress=false\niface=utun0\nendpoint=198.51.100.7:51820\nsocket_exists=true\n"
              "route_ok=true\nrx=150\ntx=10\nlatest_handshake=600\nleak_protection=off\n");
    // A socket that never answers gives zeros after its time-out.
    root.knob("awg.hang-get", "");
    EXPECT_EQ(send("status"),
              "state=connected iface=utun0 endpoint=198.51.100.7:51820 socket_exists=true route_ok=true rx=0 tx=0 "
              "latest_handshake=0 leak_protection=off\n");
    ::unlink((root.dir() + "/sim/knobs/awg.hang-get").c_str());
    // The socket gone but the route still through the interface.
    ::unlink((root.paths().uapi_dir + "/utun0.sock").c_str());
    EXPECT_EQ(send("status"),
              "state=connected iface=utun0 endpoint=198.51.100.7:51820 socket_exists=false route_ok=true rx=0 tx=0 "
              "latest_handshake=0 leak_protection=off\n");
}

TEST_F(TunnelTest, StopTunnelProgramPolitelyOrByForce) {
    // The knob makes the tunnel program ignore TERM, so the daemon has to force it.
    root.knob("awg.ignore-term", "");
    start();
    ASSERT_EQ(send("up-no-antileak"), "ok\n");
    const std::string pid = root.read("state/awg.pid").value_or("?");
    ASSERT_EQ(send("down"), "ok\n");
    // Both lines name the pid from awg.pid: the forced stop warning, then the stopped line.
    EXPECT_TRUE(logged("WARN awg-go force-stopped pid " + pid));
    EXPECT_TRUE(logged("INFO awg-go stopped pid " + pid));
    EXPECT_TRUE(wait_until([&] { return !stand_in_running(); }));
}

TEST_F(TunnelTest, PidFileThatIsNotOursIsNeverSignalled) {
    start();
    // A live process that is not the tunnel program.
    const pid_t other = root.start_owner();
    struct row {
        std::string content;
        bool file_left;
        std::string logged;
    };
    // Text that is no process id leaves the file and falls back to killall; a
    // recorded id that is not our program is neither signalled nor widened to killall.
    for (const row& r : {row{"not a number", true, "INFO awg-go stopped (fallback)"},
                         row{std::to_string(other), false, "INFO awg-go stopped pid " + std::to_string(other)}}) {
        root.write("state/awg.pid", r.content);
        root.write("state/last.log", "");
        ASSERT_EQ(send("down"), "ok\n");
        EXPECT_TRUE(logged(r.logged)) << r.content;
        EXPECT_EQ(root.read("state/awg.pid").has_value(), r.file_left) << r.content;
        // Signal 0 only checks that the process still exists.
        EXPECT_EQ(::kill(other, 0), 0) << "the unrelated process was signalled";
    }
    // No kill call names the unrelated pid either.
    for (const auto& c : root.calls_of("kill")) EXPECT_NE(c.argv.back(), std::to_string(other));
    kill_and_reap(other);
}

// Another product's amneziawg-go on the same machine: a stand-in started
// outside the daemon, in its own name file.
struct foreign_tunnel {
    pid_t pid = -1;
    explicit foreign_tunnel(const sim_root& root) {
        // Its own name file keeps this instance apart from the daemon's name file.
        const std::string env = "WG_TUN_NAME_FILE=" + root.dir() + "/foreign.name";
        pid = ::fork();
        if (pid == 0) {
            ::putenv(const_cast<char*>(env.c_str()));
            ::execl(AWG_STANDIN_BIN, "amneziawg-go", "-f", "utun", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The constructor returns once the instance has written its interface name.
        wait_until([&] { return root.read("foreign.name").has_value(); });
    }
    ~foreign_tunnel() { kill_and_reap(pid); }
    // kill(pid, 0) also succeeds on an exited but unreaped child. The WNOHANG wait returning 0 is
    // what shows the process is still running.
    bool alive() const { return ::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
};

TEST_F(TunnelTest, StoppingOurTunnelProgramLeavesOtherTunnelsAlone) {
    start();
    // With no id recorded yet, the clean-up before this first bring-up stops
    // every amneziawg-go; the other product's tunnel starts after it.
    ASSERT_EQ(send("up-no-antileak"), "ok\n");
    const foreign_tunnel foreign(root);
    ASSERT_TRUE(foreign.alive());

    // Our program died on its own; the teardown finds its recorded id gone.
    const pid_t ours = static_cast<pid_t>(std::stol(root.read("state/awg.pid").value_or("0")));
    ASSERT_GT(ours, 0);
    ::kill(ours, SIGKILL);
    ASSERT_EQ(send("down"), "ok\n");
    // The teardown logs the recorded pid as stopped without stopping by name, so the foreign
    // instance survives.
    EXPECT_TRUE(logged("INFO awg-go stopped pid " + std::to_string(ours)));
    EXPECT_FALSE(root.read("state/awg.pid"));
    EXPECT_TRUE(foreign.alive()) << "the teardown stopped another product's tunnel";

    // A failed UAPI step: the undo has already killed and reaped the child it started.
    const pid_t unrelated = root.start_owner();
    // A recorded pid of an unrelated live process, followed by a bring-up whose UAPI step fails.
    root.write("state/awg.pid", std::to_string(unrelated));
    root.knob("awg.errno", "22");
    EXPECT_EQ(send("up"), "error: UAPI error: non-zero errno: errno=22\n");
    EXPECT_FALSE(root.read("state/awg.pid"));
    EXPECT_TRUE(foreign.alive()) << "the undo of a failed bring-up stopped another product's tunnel";
    EXPECT_EQ(::kill(unrelated, 0), 0);
    // Two killall calls, TERM and KILL, both from the first clean-up; nothing later falls back to
    // stopping by name.
    EXPECT_EQ(root.calls_of("killall").size(), 2u) << "only the first clean-up, with no id recorded";
    kill_and_reap(unrelated);
}

TEST_F(TunnelTest, OwnerTokens) {
    start();
    const pid_t owner = root.start_owner();
    // owner_pid=abc is rejected, yet the valid owner-pid token in the same line still sets the
    // owner. The session records the pid, and its token begins with the pid and a dash.
    ASSERT_EQ(send("up-no-antileak owner_pid=abc owner-pid=" + std::to_string(owner)), "ok\n");
    const auto session = root.read("state/owner-session").value_or("");
    EXPECT_EQ(session.rfind("pid=" + std::to_string(owner) + "\ntoken=" + std::to_string(owner) + "-", 0), 0u) << session;
    // Values 0 and 1 and values past 32 bits are not owners: no session.
    for (const char* token : {"owner_pid=1", "owner_pid=0", "owner_pid=4294967296", "owner_pid="}) {
        ASSERT_EQ(send(std::string("up-no-antileak ") + token), "ok\n");
        EXPECT_FALSE(root.read("state/owner-session")) << token;
    }
    // A leading plus sign is accepted.
    ASSERT_EQ(send("up-no-antileak owner_pid=+" + std::to_string(owner)), "ok\n");
    EXPECT_EQ(root.read("state/owner-session").value_or("").rfind("pid=" + std::to_string(owner) + "\n", 0), 0u);
    kill_and_reap(owner);
}

TEST_F(TunnelTest, OwnerExitTearsDownOnlyTheCurrentSession) {
    start();
    const pid_t first = root.start_owner();
    const pid_t second = root.start_owner();
    // Threads present while serving, taken before any session, so the session's watch threads show
    // as extras.
    const std::set<pid_t> kept = serving_threads();
    ASSERT_EQ(send("up owner_pid=" + std::to_string(first)), "ok\n");
    // The first session's watch (with the bring-up's prime packet, while it runs).
    const std::set<pid_t> first_watch = threads_besides(kept);
    ASSERT_FALSE(first_watch.empty());
    // The second up replaces the session, so the first owner's watch no longer owns the tunnel.
    ASSERT_EQ(send("up owner_pid=" + std::to_string(second)), "ok\n");
    kill_and_reap(first);
    // The first watch ends quietly. Once its thread has ended it can no longer act, so
    // whatever it did about its owner's exit is on record.
    ASSERT_TRUE(wait_until([&] { return !any_running(first_watch); }));
    EXPECT_TRUE(root.read("state/utun.name"));
    EXPECT_FALSE(logged_prefix("WARN watchdog owner pid " + std::to_string(first)));
    kill_and_reap(second);
    // Killing the current owner makes its watch tear down the tunnel and remove the session,
    // marker and interface name.
    EXPECT_TRUE(wait_until([&] { return logged("INFO down === done ==="); }));
    EXPECT_TRUE(logged("WARN watchdog owner pid " + std::to_string(second) + " exited; releasing KIV tunnel"));
    EXPECT_FALSE(root.read("state/owner-session"));
    EXPECT_FALSE(root.read("state/antileak.active"));
    EXPECT_FALSE(root.read("state/utun.name"));
}

TEST_F(TunnelTest, DetachedOwnerLeavesTheTunnelUp) {
    start();
    const pid_t owner = root.start_owner();
    const std::set<pid_t> kept = serving_threads();
    ASSERT_EQ(send("up owner_pid=" + std::to_string(owner)), "ok\n");
    // The session's watch (with the bring-up's prime packet, while it runs).
    const std::set<pid_t> watch = threads_besides(kept);
    ASSERT_FALSE(watch.empty());
    // Detaching ends the watch without a teardown, so the owner's exit below changes nothing.
    ASSERT_EQ(send("detach-owner"), "ok\n");
    kill_and_reap(owner);
    // The watch ends quietly. Once its thread has ended it can no longer act, so whatever it
    // did about its owner's exit is on record.
    ASSERT_TRUE(wait_until([&] { return !any_running(watch); }));
    EXPECT_TRUE(root.read("state/utun.name"));
    EXPECT_FALSE(logged_prefix("WARN watchdog"));
}

TEST_F(TunnelTest, OwnerExitWhileTheLockIsHeldIsReleasedOnceTheLockFrees) {
    start();
    const pid_t owner = root.start_owner();
    ASSERT_EQ(send("up owner_pid=" + std::to_string(owner)), "ok\n");
    // Another operation of this helper holds the lock when the owner goes.
    root.write("state/operation.lock", "pid=" + std::to_string(daemon->pid()) + "\n");
    kill_and_reap(owner);
    EXPECT_TRUE(wait_until(
        [&] { return logged("WARN watchdog cleanup lock unavailable: Network error: operation already in progress"); }));
    EXPECT_TRUE(root.read("state/utun.name"));
    EXPECT_FALSE(logged("INFO down === start ==="));
    // The watch keeps its session and tries again once the lock is free.
    ::unlink(root.state("operation.lock").c_str());
    EXPECT_TRUE(wait_until([&] { return logged("INFO down === done ==="); }));
    EXPECT_FALSE(root.read("state/owner-session"));
    EXPECT_FALSE(root.read("state/utun.name"));
    EXPECT_FALSE(root.read("state/antileak.active"));
    std::size_t refusals = 0;
    for (const auto& t : tails()) refusals += t.rfind("WARN watchdog cleanup lock unavailable", 0) == 0 ? 1 : 0;
    // The refusal is logged once, however many times the watch retries.
    EXPECT_EQ(refusals, 1u) << "each retry is not logged again";
}

TEST_F(TunnelTest, AStopDuringATeardownLetsItFinish) {
    // A stop grace as long as the hang limit lets the teardown run to its end after the signal.
    start({"--watch-ms", "200", "--stop-grace-ms", std::to_string(hangLimit.count())});
    ASSERT_EQ(send("up"), "ok\n");
    ASSERT_TRUE(root.read("state/antileak.active"));
    // The kill switch's clearing is slow, so the stop lands inside the teardown.
    root.knob("pfctl.delay", "1500 -a com.tarnholm.antileak -F all\n");
    std::optional<std::string> reply;
    std::thread client([&] { reply = request(sock, "down\n"); });
    // Once the flush appears in the call record, the teardown is under way, and SIGTERM is sent
    // then.
    const bool in_teardown = wait_until(
        [&] {
            for (const auto& c : root.calls_of("pfctl")) {
                if (c.joined() == "pfctl -a com.tarnholm.antileak -F all") return true;
            }
            return false;
        });
    ASSERT_TRUE(in_teardown);
    ASSERT_EQ(::kill(daemon->pid(), SIGTERM), 0);
    // Joining first makes `reply`, written by the client thread, safe to read.
    client.join();
    EXPECT_EQ(daemon->wait_exit(), 0);
    // The interrupted down still replies ok and finishes. It leaves no lock, marker, interface
    // name or socket, and the anchor file is empty.
    EXPECT_EQ(reply, "ok\n");
    EXPECT_TRUE(logged("INFO down === done ==="));
    EXPECT_TRUE(logged("INFO main stop requested by signal 15"));
    EXPECT_FALSE(root.read("state/antileak.active"));
    EXPECT_EQ(root.read("etc/pf.anchors/com.tarnholm.antileak"), "");
    EXPECT_FALSE(root.read("state/operation.lock"));
    EXPECT_FALSE(root.read("state/utun.name"));
    EXPECT_FALSE(std::filesystem::exists(sock));
    // The next helper finds the machine clean and takes the next command.
    ::unlink((root.dir() + "/sim/knobs/pfctl.delay").c_str());
    root.write("state/last.log", "");
    // start() replaces the exited daemon with a fresh one on the same root.
    start();
    EXPECT_EQ(send("status"),
              "state=disconnected iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 latest_handshake=0 "
              "leak_protection=off\n");
    EXPECT_EQ(send("up-no-antileak"), "ok\n");
}

TEST_F(TunnelTest, ClientsThatHungUpGetNoStatusBuilt) {
    // A 1500 ms request time-out lets the silent client hold the server that long.
    start({"--watch-ms", "200", "--request-timeout-ms", "1500"});
    ASSERT_EQ(send("up-no-antileak"), "ok\n");
    root.clear_calls();
    root.write("state/last.log", "");
    // A silent client holds the one-at-a-time server while status polls queue
    // up behind it and give up.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Thirty clients each send a status request and close at once, queuing behind the silent
    // client. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test.
    for (int i = 0; i < 30; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(fd, "status\n", 7, MSG_NOSIGNAL), 7);
        ::close(fd);
    }
    char c;
    EXPECT_EQ(::recv(silent, &c, 1, 0), 0);  // cut off after the request time-out
    ::close(silent);
    const std::string status = send("status");
    EXPECT_EQ(status.rfind("state=connected iface=utun0 ", 0), 0u) << status;
    // Only the client that waited had its status built (one route probe).
    EXPECT_EQ(root.calls_of("route").size(), 1u);
    std::size_t errors = 0;
    for (const auto& t : tails()) errors += t.rfind("ERROR main client handler error: ", 0) == 0 ? 1 : 0;
    // At most the time-out line and one broken-pipe line are written; further identical errors are
    // only counted.
    EXPECT_LE(errors, 2u) << "the time-out and one line for the clients that hung up";
    // The count of lines not written reaches the log when the helper ends.
    ASSERT_EQ(send("shutdown"), "ok\n");
    EXPECT_EQ(daemon->wait_exit(), 0);
    // The first of the 30 hung-up clients was logged, and the other 29 are reported as a count
    // when the helper ends.
    EXPECT_TRUE(logged("ERROR main client handler error: I/O error: Broken pipe (os error 32) (repeated 29 more times)"));
}

TEST_F(TunnelTest, OwnerWatchAtRealTime) {
    // No --watch-ms, so the owner watch runs at its built-in interval.
    start({});  // the shipped 2-second interval
    const pid_t owner = root.start_owner();
    ASSERT_EQ(send("up owner_pid=" + std::to_string(owner)), "ok\n");
    kill_and_reap(owner);
    EXPECT_TRUE(wait_until([&] { return logged("INFO down === done ==="); }));
    EXPECT_TRUE(logged("WARN watchdog owner pid " + std::to_string(owner) + " exited; releasing KIV tunnel"));
    EXPECT_FALSE(root.read("state/owner-session"));
    EXPECT_FALSE(stand_in_running());
}

}  // namespace

namespace {

TEST_F(TunnelTest, ConfigurationValuesAreCheckedBeforeTheyReachATool) {
    std::string cfg = sample_config();
    // 21 and 14 are the lengths of the replaced Address and DNS texts.
    cfg.replace(cfg.find("Address = 10.8.0.2/32"), 21, "Address = 10.8.0.2/32, -alias");
    cfg.replace(cfg.find("DNS = 10.8.0.1"), 14, "DNS = 10.8.0.1, 1.1.1.1 ; rm, 9.9.9.9");
    root.write_config(cfg);
    start();
    ASSERT_EQ(send("up"), "ok\n");
    // A bad address and a bad DNS entry are each skipped with a warning, and bring-up still
    // succeeds.
    EXPECT_TRUE(logged("WARN ifconfig skipped address -alias: not an IPv4 address"));
    EXPECT_TRUE(logged("WARN dns skipped DNS server 1.1.1.1 ; rm: not an IP address"));
    for (const auto& c : root.calls_of("ifconfig")) EXPECT_EQ(c.joined().find("-alias"), std::string::npos) << c.joined();
    const auto scutil = root.calls_of("scutil");
    ASSERT_FALSE(scutil.empty());
    const std::string script = scutil.back().stdin_text.value_or("");
    EXPECT_NE(script.find("d.add ServerAddresses * 10.8.0.1 9.9.9.9 1.1.1.1\n"), std::string::npos) << script;
    EXPECT_NE(script.find("d.add Addresses * 10.8.0.2\nd.add SubnetMasks * 255.255.255.255\n"), std::string::npos) << script;
}

TEST_F(TunnelTest, UapiFolderIsPrivate) {
    // Created 0700 by the daemon when missing.
    std::filesystem::remove_all(root.paths().uapi_dir);
    start();
    struct stat st;
    ASSERT_EQ(::stat(root.paths().uapi_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // One that others can write is made private again before use.
    ASSERT_EQ(::chmod(root.paths().uapi_dir.c_str(), 0777), 0);
    ASSERT_EQ(send("up-no-antileak"), "ok\n");
    ASSERT_EQ(::stat(root.paths().uapi_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(send("down"), "ok\n");
    // A folder of another user is refused before connecting.
    ASSERT_EQ(::chown(root.paths().uapi_dir.c_str(), 4242, 4242), 0);
    // A folder owned by another user fails the connect with error 13. The started program is
    // stopped and no interface name is left.
    EXPECT_EQ(send("up"), "error: UAPI error: connect: Permission denied (os error 13)\n");
    EXPECT_TRUE(wait_until([&] { return !stand_in_running(); }));
    EXPECT_FALSE(root.read("state/utun.name"));
}

}  // namespace
