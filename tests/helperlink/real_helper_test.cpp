// The helper model driving the real daemon (kiv-helper-relocated on a relocated root with
// the simulated system tools and the amneziawg-go stand-in).
#include "FakeInstaller.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Support/KIVError.h"
#include "TestSupport.h"

#include "sim_root.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(RealHelperTest, ConnectPollAndDisconnect) {
    kivtest::sim_root root;
    root.write_config(kivtest::sample_config("198.51.100.7:51820"));
    kivtest::daemon_proc daemon(root, {"--watch-ms", "200"});

    KIVHelperModelSettings settings;
    settings.socketPath = QString::fromStdString(root.paths().socket_path);
    settings.pollInterval = 200ms;
    // A bring-up under the sanitizers on a loaded machine can outlast the usual 5 s wait;
    // this test is about the exchange, not about that limit.
    settings.timings.receiveTimeout = kivtest::hangLimit;
    auto owned = std::make_unique<KIVHelperModel>(
        std::make_shared<RunningDaemonInstaller>(KIVHelperClient(settings.socketPath)), settings);
    KIVHelperModel& model = *owned;

    await(model.start());
    EXPECT_FALSE(model.message());
    EXPECT_EQ(model.status(), VpnStatus::disconnected);

    await(model.connectTunnel(true));
    EXPECT_EQ(model.message(), QString("VPN подключен."));
    EXPECT_FALSE(model.isBusy());
    EXPECT_EQ(model.status().state, VpnConnectionState::connected);
    EXPECT_EQ(model.status().endpoint, QString("198.51.100.7:51820"));
    EXPECT_TRUE(model.status().interfaceName);
    EXPECT_EQ(model.status().leakProtection, "armed");
    // The daemon watches this process as the tunnel's owner.
    const auto owner = root.read("state/owner-session");
    ASSERT_TRUE(owner);
    EXPECT_NE(owner->find(std::to_string(::getpid())), std::string::npos) << *owner;

    // The poll notices a teardown made behind the model's back.
    ASSERT_EQ(kivtest::request(root.paths().socket_path, "down-keep-antileak\n"), "ok\n");
    ASSERT_TRUE(runUntil([&] { return model.status().state == VpnConnectionState::disconnected; }));
    EXPECT_EQ(model.status().leakProtection, "armed");  // the kill switch was kept

    // Without the kill switch, then the user's disconnect, which releases it too.
    await(model.connectTunnel(false));
    EXPECT_EQ(model.message(), QString("VPN подключен."));
    EXPECT_EQ(model.status().state, VpnConnectionState::connected);
    await(model.runCommand(KIVHelperCommand::down(false), VpnConnectionState::disconnecting, "VPN отключен."));
    EXPECT_EQ(model.message(), QString("VPN отключен."));
    EXPECT_EQ(model.status(), VpnStatus::disconnected);
    EXPECT_TRUE(root.processes_under_root().empty());  // the tunnel program is gone

    // The daemon's multi-line diagnostics come back whole.
    const QString diagnostics = await(model.client().send(KIVHelperCommand::diagnostics()));
    EXPECT_TRUE(diagnostics.startsWith("operation_in_progress=false\n")) << diagnostics.toStdString();
    EXPECT_EQ(diagnostics.count(u'\n'), 9);

    owned.reset();
    drainExchanges();  // let a poll still in flight end while the daemon answers
}
