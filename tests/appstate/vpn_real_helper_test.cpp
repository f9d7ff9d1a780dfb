// The VPN flows against the real daemon: the state object and the helper model drive
// kiv-helper-relocated on a simulated root (macsim's system tools, the amneziawg-go stand-in),
// with the service emulator in-process. Connect, switch and disconnect, read from macsim's
// tool log.
#include "AppStateHarness.h"

#include "FakeInstaller.h"
#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/HelperLink/KIVHelperModel.h"

#include "sim_root.h"

#include <set>

namespace {

// The host part of an "Endpoint" value.
std::string hostOf(const std::optional<QString>& endpoint) {
    return endpoint ? endpoint->section(u':', 0, 0).toStdString() : std::string();
}

class RealDaemonTest : public AppStateHarness {};

TEST_F(RealDaemonTest, ConnectSwitchAndDisconnectReachTheSimulatedSystem) {
    kivtest::sim_root root;
    env.locations.helperSocket = QString::fromStdString(root.paths().socket_path);
    // A bring-up under the sanitizers on a loaded machine can outlast the usual wait.
    env.intervals.helperExchange.receiveTimeout = kivtest::hangLimit;
    // Where the installation tells the daemon the application's file is.
    root.write("state/config-path", (env.locations.home + QStringLiteral("/.kiv/kiv.conf")).toStdString() + "\n");
    kivtest::daemon_proc daemon(root, {"--watch-ms", "200"});

    storeSession();
    build();
    state->setSmartRoutingEnabled(false);
    auto helper = factory->helperModel(std::make_shared<RunningDaemonInstaller>(factory->helperClient()));
    ASSERT_TRUE(runTask(state->start()).ok());
    root.clear_calls();

    // Connect.
    ASSERT_TRUE(runTask(state->toggleVPNPower(*helper)).ok());
    ASSERT_EQ(helper->status().state, VpnConnectionState::connected) << optionalText(helper->message()).toStdString();
    EXPECT_EQ(optionalText(state->statusMessage()), "VPN подключен через 🇩🇪 Frankfurt.");
    const PreparedTunnel de = *state->activeTunnel();
    const std::string deHost = hostOf(de.device.endpoint);
    ASSERT_FALSE(deHost.empty());
    EXPECT_EQ(helper->status().endpoint, de.device.endpoint);
    EXPECT_EQ(helper->status().leakProtection, "armed");
    const auto owner = root.read("state/owner-session");
    ASSERT_TRUE(owner);
    EXPECT_NE(owner->find(std::to_string(::getpid())), std::string::npos) << *owner;

    std::set<std::string> calls;
    for (const auto& c : root.calls()) calls.insert(c.joined());
    EXPECT_TRUE(calls.count("route -q -n add -host " + deHost + " -gateway 192.168.1.1")) << deHost;
    EXPECT_TRUE(calls.count("route -q -n add -inet 0.0.0.0/1 -interface utun0"));
    EXPECT_TRUE(calls.count("pfctl -E"));
    EXPECT_EQ(root.read("state/endpoint.txt"), de.device.endpoint->toStdString());
    root.clear_calls();

    // Switch to "nl": the old tunnel goes with the kill switch kept, the new one comes up.
    state->selectLocation(state->locations()[1]);
    ASSERT_EQ(state->storedSelectedLocationId(), "nl");
    ASSERT_TRUE(runTask(state->applySelectedLocationIfConnected(*helper)).ok());
    ASSERT_EQ(helper->status().state, VpnConnectionState::connected) << optionalText(helper->message()).toStdString();
    EXPECT_EQ(optionalText(state->statusMessage()), "VPN переключен на 🇳🇱 Amsterdam.");
    const PreparedTunnel nl = *state->activeTunnel();
    const std::string nlHost = hostOf(nl.device.endpoint);
    ASSERT_NE(nlHost, deHost);
    EXPECT_EQ(helper->status().endpoint, nl.device.endpoint);
    EXPECT_EQ(root.read("state/endpoint.txt"), nl.device.endpoint->toStdString());
    calls.clear();
    for (const auto& c : root.calls()) calls.insert(c.joined());
    EXPECT_TRUE(calls.count("route -q -n delete -host " + deHost)) << deHost;
    EXPECT_TRUE(calls.count("route -q -n add -host " + nlHost + " -gateway 192.168.1.1")) << nlHost;
    EXPECT_FALSE(calls.count("pfctl -d"));  // the kill switch was never released
    // The stand-in was configured for the new server, and the kill switch lets only it through.
    bool configuredForNl = false;
    for (const auto& c : root.calls_of("amneziawg-go")) {
        if (c.stdin_text && c.stdin_text->rfind("set=1\n", 0) == 0) {
            configuredForNl = c.stdin_text->find("\nendpoint=" + nl.device.endpoint->toStdString() + "\n") !=
                              std::string::npos;
        }
    }
    EXPECT_TRUE(configuredForNl);
    const std::string anchor = root.read("etc/pf.anchors/com.tarnholm.antileak").value_or("");
    EXPECT_NE(anchor.find("to " + nlHost + " port = 51820"), std::string::npos) << anchor;
    EXPECT_EQ(anchor.find(deHost), std::string::npos) << anchor;
    root.clear_calls();

    // Disconnect: with the anti-leak setting on, the kill switch stays armed.
    ASSERT_TRUE(runTask(state->disconnectVPN(*helper)).ok());
    EXPECT_EQ(optionalText(state->statusMessage()), "VPN отключен.");
    EXPECT_EQ(helper->status().state, VpnConnectionState::disconnected);
    EXPECT_FALSE(state->activeTunnel());
    calls.clear();
    for (const auto& c : root.calls()) calls.insert(c.joined());
    EXPECT_TRUE(calls.count("route -q -n delete -host " + nlHost)) << nlHost;
    EXPECT_TRUE(calls.count("ifconfig utun0 down"));
    EXPECT_FALSE(calls.count("pfctl -d"));
    EXPECT_EQ(root.read("state/antileak.active").value_or("").find("endpoint="), 0u);
    EXPECT_TRUE(kivtest::wait_until([&] { return root.processes_under_root().empty(); }));

    // The service heard of each tunnel.
    QStringList reports;
    for (const auto& r : emulator.requests()) {
        if (r.path == "/v1/vpn/connect" || r.path == "/v1/vpn/disconnect") {
            reports << QString::fromUtf8(r.path) + u' ' +
                           QString::fromStdString(kivemu::Json::parse(r.body.toStdString()).value("reason", ""));
        }
    }
    EXPECT_EQ(reports, QStringList({"/v1/vpn/connect ", "/v1/vpn/disconnect server_switch", "/v1/vpn/connect ",
                                    "/v1/vpn/disconnect user"}));

    helper.reset();
    KIVHelperClient::exchangePool()->waitForDone();
}

}  // namespace
