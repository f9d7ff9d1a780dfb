#pragma once

// The state object's VPN flows through the real helper model, over a fake helper daemon that
// keeps a tunnel's state and the fake installer, against the service emulator in-process.

#include "AppStateHarness.h"
#include "FakeHelperDaemon.h"
#include "FakeInstaller.h"
#include "HangLimit.h"

#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/HelperLink/KIVHelperModel.h"

#include <QCoreApplication>
#include <QFile>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

// A stand-in for the helper daemon with a tunnel: an "ok" to "up" brings it up, "down" and
// "down-keep-antileak" take it down, "status" tells which. Replies to "up" and "down" can be
// scripted, held back, or leave the tunnel as it was. It notes the configuration file's text
// whenever a command arrives, so tests see what the daemon would have read.
class TunnelDaemon {
public:
    static inline const std::string idleLine =
        "state=disconnected iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 latest_handshake=0 "
        "leak_protection=off\n";
    static inline const std::string upLine =
        "state=connected iface=utun7 endpoint=127.0.0.1:51820 socket_exists=true route_ok=true rx=2048 tx=1024 "
        "leak_protection=armed\n";
    static inline const std::string failedReply = "error: tunnel did not come up\n";

    TunnelDaemon(const QString& socketPath, QString configPath)
        : configPath_(std::move(configPath)),
          daemon_(socketPath.toStdString(), [this](const std::string& line) { return answer(line); }) {}

    // Replies to the next "up" commands, in order; "ok" once they are used up.
    void scriptUps(std::vector<std::string> replies) {
        std::lock_guard lock(mutex_);
        ups_.assign(replies.begin(), replies.end());
    }
    // An "ok" to "up" that leaves the tunnel down.
    void setUpStaysDown(bool staysDown) {
        std::lock_guard lock(mutex_);
        upStaysDown_ = staysDown;
    }
    // The reply to "down" commands; anything but "ok" leaves the tunnel up.
    void setDownReply(std::string reply) {
        std::lock_guard lock(mutex_);
        downReply_ = std::move(reply);
    }
    void setConnectedLine(std::string line) {
        std::lock_guard lock(mutex_);
        connectedLine_ = std::move(line);
    }
    // Commands that start with `prefix` ("down" names both downs) get no answer until
    // release(), but for the first `passing` of them; the daemon serves nothing else
    // meanwhile, as it serves one at a time.
    void hold(std::string prefix, int passing = 0) {
        std::lock_guard lock(mutex_);
        held_ = std::move(prefix);
        passing_ = passing;
    }
    // Lets the held commands go; from here on nothing counts as held until the next hold.
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_.clear();
            ++releases_;
            waiting_ = 0;
        }
        released_.notify_all();
    }
    // While on, each exchange (a "status" too) waits on arrival until admit(): the test decides
    // when the daemon serves it. Off lets the waiting one in.
    void gate(bool on) {
        {
            std::lock_guard lock(mutex_);
            gated_ = on;
            if (!on) {
                admitted_ = arrived_;
                admitting_ = 0;
            }
        }
        released_.notify_all();
    }
    // Whether an exchange waits for admit() now.
    bool waitsForAdmission() const {
        std::lock_guard lock(mutex_);
        return admitting_ > 0;
    }
    void admit() {
        {
            std::lock_guard lock(mutex_);
            if (admitting_ == 0) return;
            --admitting_;
            ++admitted_;
        }
        released_.notify_all();
    }
    // Exchanges that wait at the daemon now, for admission or held.
    int waitingExchanges() const {
        std::lock_guard lock(mutex_);
        return admitting_ + waiting_;
    }
    // The commands (their places in configsSeen()) that brought the tunnel up from down.
    std::vector<size_t> bringUps() const {
        std::lock_guard lock(mutex_);
        return bringUps_;
    }
    ~TunnelDaemon() {
        gate(false);
        release();
    }

    bool tunnelUp() const {
        std::lock_guard lock(mutex_);
        return up_;
    }
    // Whether a command waits for release() now.
    bool holding() const {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    std::vector<std::string> requests() const { return daemon_.requests(); }
    // The requests without the status requests.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const std::string& r : daemon_.requests()) {
            if (r != "status") out.push_back(r);
        }
        return out;
    }
    // The configuration file's text as each command (not "status") found it on arrival, in order.
    std::vector<std::pair<std::string, QString>> configsSeen() const {
        std::lock_guard lock(mutex_);
        return configs_;
    }
    // Runs the events until `count` commands (not "status") have arrived, answered or not.
    bool waitForCommands(size_t count) {
        return waitUntil([&] { return configsSeen().size() >= count; });
    }

private:
    FakeReply answer(const std::string& line) {
        std::unique_lock lock(mutex_);
        // A test that forgets to admit or release fails on its own checks rather than hanging.
        constexpr auto patience = kivtest::hangLimit;
        if (gated_) {
            const std::uint64_t ticket = ++arrived_;
            ++admitting_;
            if (!released_.wait_for(lock, patience, [&] { return admitted_ >= ticket; })) --admitting_;
        }
        const std::string word = line.substr(0, line.find(' '));
        if (word == "status") return FakeReply{up_ ? connectedLine_ : idleLine};
        QFile file(configPath_);
        configs_.emplace_back(line, file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
        const size_t place = configs_.size() - 1;
        const bool held = !held_.empty() && line.rfind(held_, 0) == 0;
        if (held && passing_ > 0) {
            --passing_;
        } else if (held) {
            const std::uint64_t releases = releases_;
            ++waiting_;
            if (!released_.wait_for(lock, patience, [&] { return releases_ != releases; })) --waiting_;
        }
        FakeReply reply{"ok\n"};
        if (word == "up" || word == "up-no-antileak") {
            if (!ups_.empty()) {
                reply.bytes = ups_.front();
                ups_.pop_front();
            }
            if (reply.bytes == "ok\n" && !upStaysDown_) {
                if (!up_) bringUps_.push_back(place);
                up_ = true;
            }
        } else if (word == "down" || word == "down-keep-antileak") {
            reply.bytes = downReply_;
            if (reply.bytes == "ok\n") up_ = false;
        }
        return reply;
    }

    QString configPath_;
    mutable std::mutex mutex_;
    std::deque<std::string> ups_;
    bool upStaysDown_ = false;
    std::string downReply_ = "ok\n";
    std::string connectedLine_ = upLine;
    std::string held_;
    int passing_ = 0;
    int waiting_ = 0;
    std::uint64_t releases_ = 0;
    bool gated_ = false;
    std::uint64_t arrived_ = 0;
    std::uint64_t admitted_ = 0;
    int admitting_ = 0;
    std::condition_variable released_;
    bool up_ = false;
    std::vector<size_t> bringUps_;
    std::vector<std::pair<std::string, QString>> configs_;
    // Last: its thread calls answer(), which uses everything above.
    FakeHelperDaemon daemon_;
};

// Name look-ups a test can hold: while held, each one waits until release() (at most the hang
// limit, so that a test which forgets fails on its own checks). No name resolves, so a profile
// keeps its endpoint's name and every write of the helper's file looks it up again.
class LookUpGate {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Whether a look-up waits for release() now.
    bool holding() const {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    std::optional<QString> lookUp(const QString&) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        released_.wait_for(lock, kivtest::hangLimit, [&] { return !held_; });
        --waiting_;
        return std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int waiting_ = 0;
};

class VpnFlowHarness : public AppStateHarness {
protected:
    void SetUp() override {
        AppStateHarness::SetUp();
        // Tunnel servers on loopback: the endpoint probe is refused at once, never waits.
        emulator.setVpnServerAddress(QStringLiteral("127.0.0.1"));
        env.intervals.endpointProbe = 2s;
        // Commands a test holds back must not time out at the client meanwhile.
        env.intervals.helperExchange.receiveTimeout = kivtest::hangLimit;
        daemon = std::make_unique<TunnelDaemon>(env.locations.helperSocket, configPath());
        installer = std::make_shared<FakeInstaller>();
    }

    void TearDown() override {
        // What a test that failed early still held back ends now, not when the daemon's
        // patience runs out.
        if (daemon) {
            daemon->gate(false);
            daemon->release();
        }
        AppStateHarness::TearDown();
        helper.reset();
        // Exchanges still on a worker end before the daemon goes.
        KIVHelperClient::exchangePool()->waitForDone();
        drainEvents();
        daemon.reset();
    }

    // The tunnel servers get a name, which the returned gate looks up. Before the state object
    // is built.
    std::shared_ptr<LookUpGate> gateLookUps() {
        auto gate = std::make_shared<LookUpGate>();
        emulator.setVpnServerAddress(QStringLiteral("vpn.kiv.test"));
        env.resolver = [gate](const QString& host) { return gate->lookUp(host); };
        return gate;
    }

    QString configPath() const { return env.locations.home + QStringLiteral("/.kiv/kiv.conf"); }
    std::string upCommand() const { return "up owner_pid=" + std::to_string(::getpid()); }

    // Signed in and started: the locations are listed and the target's profile is prepared
    // (without the helper's file). `smartRouting` false prepares full-tunnel profiles.
    void startSignedIn(bool smartRouting = true) {
        storeSession();
        build();
        if (!smartRouting) state->setSmartRoutingEnabled(false);
        helper = factory->helperModel(installer);
        ASSERT_TRUE(runTask(state->start()).ok());
        ASSERT_TRUE(state->activeTunnel());
    }

    // A connect through the power control that ends connected.
    void connectTunnel() {
        ASSERT_TRUE(runTask(state->toggleVPNPower(*helper)).ok());
        ASSERT_EQ(helper->status().state, VpnConnectionState::connected) << optionalText(state->statusMessage()).toStdString();
        ASSERT_FALSE(state->isVpnBusy());
    }

    // The helper configuration the tunnel's text resolves to, as the flows write it.
    QString helperConfigOf(const PreparedTunnel& tunnel) const { return factory->profileService().helperConfig(tunnel.config); }

    QString fileText() const {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The location a listed id names.
    VpnLocation listed(const QString& id) const {
        for (const VpnLocation& location : state->locations()) {
            if (location.id == id) return location;
        }
        ADD_FAILURE() << "not listed: " << id.toStdString();
        return {};
    }

    // The reasons of the diagnostics reports sent, in order.
    QStringList reportReasons() const {
        QStringList out;
        for (const kivemu::Json& report : reports()) out << QString::fromStdString(report["reason"].get<std::string>());
        return out;
    }

    // "path" or "path:reason" of each tunnel report sent, in the order they arrived.
    QStringList tunnelReports() const {
        QStringList out;
        for (const auto& r : emulator.requests()) {
            if (r.path == "/v1/vpn/connect") out << QStringLiteral("connect");
            if (r.path == "/v1/vpn/disconnect") {
                const auto body = kivemu::Json::parse(r.body.toStdString());
                out << QStringLiteral("disconnect:") + QString::fromStdString(body["reason"].get<std::string>());
            }
        }
        return out;
    }

    std::unique_ptr<TunnelDaemon> daemon;
    std::shared_ptr<FakeInstaller> installer;
    std::unique_ptr<KIVHelperModel> helper;
};
