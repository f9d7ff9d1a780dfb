#include "FakeHelperDaemon.h"
#include "FakeInstaller.h"
#include "ViewHarness.h"

#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/HelperLink/KIVHelperModel.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace {

const char* kConnectedLine =
    "state=connected iface=utun7 endpoint=203.0.113.5:51820 socket_exists=true route_ok=true "
    "rx=10 tx=20 latest_handshake=1700000000 leak_protection=armed\n";
const char* kIdleLine =
    "state=disconnected iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 "
    "latest_handshake=0 leak_protection=off\n";

const QColor kIdleLamp("#20a040");
const QColor kBusyLamp("#e0a000");

// The view's action, as the state object will offer it: starts the model's command and
// returns; the model publishes the outcome.
class HelperActions : public QObject {
    Q_OBJECT
public:
    explicit HelperActions(KIVHelperModel& model) : model_(model) {}

    Q_INVOKABLE void disconnectTunnel() {
        auto command = model_.runCommand(KIVHelperCommand::down(false), VpnConnectionState::disconnecting,
                                         QStringLiteral("VPN отключен."));
        Q_UNUSED(command);
    }

private:
    KIVHelperModel& model_;
};

// Holds the daemon's answer to "down" until the test lets it go, so the view can be seen
// while the command runs.
class Gate {
public:
    // Called on the daemon's thread. Bounded, so a failed test cannot hang its teardown.
    void pass() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kivtest::hangLimit, [this] { return open_; });
    }
    bool reached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

// The real helper model over the fake daemon, shown by a small view.
class HelperViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        const std::string socket = (folder.path() + QStringLiteral("/h.sock")).toStdString();
        daemon = std::make_unique<FakeHelperDaemon>(socket, [this](const std::string& line) {
            if (line == "status") return FakeReply{tunnelUp ? kConnectedLine : kIdleLine};
            if (line == "down") {
                gate.pass();
                tunnelUp = false;
            }
            return FakeReply{"ok\n"};
        });
        KIVHelperModelSettings settings;
        settings.socketPath = QString::fromStdString(socket);
        settings.pollInterval = 1h;         // only the test's own requests reach the daemon
        settings.timings.receiveTimeout = kivtest::hangLimit;  // the gate holds a reply that long at most
        model = std::make_unique<KIVHelperModel>(std::make_shared<FakeInstaller>(), settings);
        actions = std::make_unique<HelperActions>(*model);
    }
    void TearDown() override {
        gate.open();
        // A command still running (after a failed check) ends before the model goes.
        if (model) harness->waitUntil([this] { return !model->isBusy(); });
        harness.reset();
        actions.reset();
        model.reset();
        // Exchanges still on a worker end before the daemon goes.
        KIVHelperClient::exchangePool()->waitForDone();
        QCoreApplication::processEvents();
        daemon.reset();
    }
    QString text(const char* objectName) const {
        return harness->property(QString::fromUtf8(objectName), "text").toString();
    }
    QString lamp() const { return harness->pixelAt(QStringLiteral("busyLamp")).name(); }
    long downRequests() const {
        const auto requests = daemon->requests();
        return std::count(requests.begin(), requests.end(), std::string("down"));
    }

    QTemporaryDir folder;
    Gate gate;
    std::atomic<bool> tunnelUp{true};
    std::unique_ptr<FakeHelperDaemon> daemon;
    std::unique_ptr<KIVHelperModel> model;
    std::unique_ptr<HelperActions> actions;
    std::unique_ptr<ViewHarness> harness = std::make_unique<ViewHarness>();
};

TEST_F(HelperViewTest, ViewFollowsTheModelAndItsButtonCommandsTheDaemon) {
    auto start = model->start();
    ASSERT_TRUE(harness->waitUntil([this] { return model->status().state == VpnConnectionState::connected; }));

    harness->setContextProperty(QStringLiteral("helperModel"), model.get());
    harness->setContextProperty(QStringLiteral("helperActions"), actions.get());
    ASSERT_TRUE(harness->load(QUrl(QStringLiteral("qrc:/views-test/HelperStatusView.qml"))))
        << harness->errors().toStdString();

    // Idle and connected.
    EXPECT_EQ(text("stateText"), QStringLiteral("connected"));
    EXPECT_EQ(lamp(), kIdleLamp.name());
    EXPECT_TRUE(harness->property(QStringLiteral("disconnectButton"), "enabled").toBool());

    // The click goes through the model to the daemon, which holds its answer: the view
    // shows the command running.
    ASSERT_TRUE(harness->click(QStringLiteral("disconnectButton")));
    ASSERT_TRUE(harness->waitUntil([this] { return gate.reached(); }));
    EXPECT_TRUE(model->isBusy());
    EXPECT_EQ(text("stateText"), QStringLiteral("disconnecting"));
    EXPECT_EQ(lamp(), kBusyLamp.name());
    EXPECT_FALSE(harness->property(QStringLiteral("disconnectButton"), "enabled").toBool());
    ASSERT_TRUE(harness->click(QStringLiteral("disconnectButton")));  // disabled: goes nowhere

    // The daemon answers; the model refreshes the status and the view follows.
    gate.open();
    ASSERT_TRUE(harness->waitUntil([this] { return !model->isBusy(); }));
    EXPECT_EQ(text("stateText"), QStringLiteral("disconnected"));
    EXPECT_EQ(lamp(), kIdleLamp.name());
    EXPECT_TRUE(harness->property(QStringLiteral("disconnectButton"), "enabled").toBool());
    EXPECT_EQ(downRequests(), 1);
    EXPECT_TRUE(harness->errors().isEmpty()) << harness->errors().toStdString();
}

#include "helper_view_test.moc"

}  // namespace
