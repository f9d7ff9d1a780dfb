// The application bundle's driver from a fresh machine: administrator install through the
// simulated scripting host, the real install script and service manager, the real
// kiv-helper; connect, disconnect, and the owner watch after the application is killed.
#include "E2eSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(EndToEndTest, FreshInstallConnectDisconnectAndOwnerDeath) {
    if (::geteuid() != 0) GTEST_SKIP() << "the sandbox needs root";
    e2e::TempDir dir;
    const fs::path state = dir.path() / "machine";
    // A slow kill-switch clearing widens the owner watch's teardown, so a driver that took
    // its start for its end would stop the helper inside it.
    fs::create_directories(state / "knobs");
    e2e::spit(state / "knobs" / "pfctl.delay", "800 -a com.tarnholm.antileak -F all\n");
    const auto r = e2e::run({SANDBOX_BIN, "--fresh-helper", "--state", state.string(), "--", E2E_DRIVER_BIN},
                            dir.path());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "end to end: ok\n");

    // The way there, as the simulated system saw it.
    const std::string calls = e2e::slurp(state / "calls.jsonl");
    for (const std::string& call : {
             std::string("{\"tool\":\"codesign\",\"argv\":[\"--verify\",\"--strict\",\"--verbose=2\","
                         "\"/Library/Application Support/KIV VPN/helper/kiv-helper\"]"),
             std::string("{\"tool\":\"osascript\",\"argv\":[\"-e\",\"do shell script \\\"log_tmp=$(/usr/bin/mktemp "),
             std::string("{\"tool\":\"launchctl\",\"argv\":[\"bootout\",\"system/app.kiv.vpn.helper\"]"),
             std::string("{\"tool\":\"launchctl\",\"argv\":[\"bootstrap\",\"system\","
                         "\"/Library/LaunchDaemons/app.kiv.vpn.helper.plist\"]"),
             std::string("{\"tool\":\"launchctl\",\"argv\":[\"kickstart\",\"-k\",\"system/app.kiv.vpn.helper\"]"),
         }) {
        EXPECT_NE(calls.find(call), std::string::npos) << call;
    }
    // One administrator prompt: the later restart of the installed helper needed none.
    const auto first = calls.find("{\"tool\":\"osascript\"");
    EXPECT_EQ(calls.find("{\"tool\":\"osascript\"", first + 1), std::string::npos);
    EXPECT_NE(calls.rfind("\"kickstart\",\"-k\""), calls.find("\"kickstart\",\"-k\""));
    // The installation ran before the helper's first bring-up.
    EXPECT_LT(calls.find("\"kickstart\""), calls.find("{\"tool\":\"ifconfig\""));
    // The helper was removed at the end: nothing stays registered.
    EXPECT_FALSE(fs::exists(state / "launchd" / "app.kiv.vpn.helper"));
}
