// The shipped kiv-helper with its built-in macOS paths, in a private mount
// namespace where those paths lead to macsim (macsim-sandbox; needs root).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim_root.h"

using namespace kivtest;

TEST(HelperNamespace, ShippedBinaryUpStatusDownShutdown) {
    // The test is skipped, not failed, when not run as root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    char tmpl[] = "/tmp/kivns-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // The output folder is bound into the sandbox, and both the sandbox's stdout and stderr go to
    // sandbox.out for the failure message.
    const std::string cmd = std::string(SANDBOX_BIN) + " --state " + dir + "/sim --bind " + dir + " -- " +
                            SANDBOX_DRIVER_BIN + " " + KIV_HELPER_BIN + " " + dir + " >" + dir + "/sandbox.out 2>&1";
    // Whatever the sandbox leaves running comes back to us to be stopped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // system() returns only after the sandbox exits; any process left behind has now been
    // re-parented to this test.
    const int rc = std::system(cmd.c_str());
    // Only our own children count: other sandboxes may run on this machine.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream st(entry.path() / "stat");
        std::string stat_line;
        std::getline(st, stat_line);
        // The process name may contain spaces or parentheses, so parsing starts at the last ')'.
        // After ") " comes the state letter, and the ppid follows the next space.
        const auto close = stat_line.rfind(')');
        if (close == std::string::npos || close + 4 >= stat_line.size()) continue;
        const long ppid = std::atol(stat_line.c_str() + stat_line.find(' ', close + 2) + 1);
        if (ppid != ::getpid()) continue;
        std::ifstream cl(entry.path() / "cmdline", std::ios::binary);
        std::string argv0;
        std::getline(cl, argv0, '\0');
        const pid_t pid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ADD_FAILURE() << "left running: " << argv0;
    }
    std::ifstream in(dir + "/transcript");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string t = ss.str();
    std::ifstream so(dir + "/sandbox.out");
    std::stringstream sos;
    sos << so.rdbuf();
    // rc is checked only after the sweep, so leftovers are always cleaned up and the message
    // carries both outputs.
    ASSERT_EQ(rc, 0) << sos.str() << t;

    EXPECT_NE(t.find("listening=yes\nsocket_mode=600\n"), std::string::npos) << t;
    EXPECT_NE(t.find("> up owner_pid="), std::string::npos) << t;
    EXPECT_NE(t.find("\nok\nutun.name=utun0\n"), std::string::npos) << t;
    EXPECT_NE(t.find("antileak.active=endpoint=198.51.100.7:51820\niface=utun0\n"), std::string::npos) << t;
    EXPECT_NE(t.find("load anchor \"com.tarnholm.antileak\" from \"/etc/pf.anchors/com.tarnholm.antileak\"\n"),
              std::string::npos) << t;
    EXPECT_NE(t.find("> status\nstate=connected iface=utun0 endpoint=198.51.100.7:51820 socket_exists=true route_ok=true "
                     "rx=92 tx=148 latest_handshake="),
              std::string::npos) << t;
    EXPECT_NE(t.find("> down\nok\n> status\nstate=disconnected iface= endpoint= socket_exists=false route_ok=false rx=0 "
                     "tx=0 latest_handshake=0 leak_protection=off\n"),
              std::string::npos) << t;
    EXPECT_NE(t.find("> shutdown\nok\nhelper_exit=0\nsocket_left=no\n"), std::string::npos) << t;
    // The helper reads its config under /var/root, the path used when it runs as root.
    EXPECT_NE(t.find("[kiv-helper][INFO][up] config: /var/root/.kiv/kiv.conf\n"), std::string::npos) << t;
    EXPECT_NE(t.find("[kiv-helper][INFO][uapi] connecting to /var/run/amneziawg/utun0.sock\n"), std::string::npos) << t;
    EXPECT_NE(t.find("[kiv-helper][INFO][antileak] registered pf anchor in /etc/pf.conf\n"), std::string::npos) << t;

    // The simulated machine saw the calls with the real tool names.
    std::ifstream calls(dir + "/sim/calls.jsonl");
    std::stringstream cs;
    cs << calls.rdbuf();
    // The calls log lies under dir/sim because of the --state option given to the sandbox.
    EXPECT_NE(cs.str().find("{\"tool\":\"stat\",\"argv\":[\"-f\",\"%Su\",\"/dev/console\"]"), std::string::npos);
    EXPECT_NE(cs.str().find("{\"tool\":\"pfctl\",\"argv\":[\"-E\"]"), std::string::npos);
    // Nothing outside the namespace was touched.
    EXPECT_FALSE(std::filesystem::exists("/Library/Application Support/KIV VPN"));
    EXPECT_FALSE(std::filesystem::exists("/var/run/kiv-helper.sock"));
    std::error_code ec;
    // Cleanup errors are ignored so they cannot fail a test that has already passed.
    std::filesystem::remove_all(dir, ec);
}
