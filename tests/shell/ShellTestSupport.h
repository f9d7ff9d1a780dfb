#pragma once

// The shell's two objects as the window has them: the state object over the real services,
// against the service emulator in-process in a relocated environment, and the helper model
// over the fake daemon (whose tunnel is up or down as the test says).

#include "EventLoopWait.h"
#include "FakeHelperDaemon.h"
#include "FakeInstaller.h"
#include "ServiceEmulator.h"
#include "TaskRunner.h"
#include "TestEnvironment.h"

#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/APIClient/HttpTransport.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Stores/KIVAppState.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace shelltest {

inline const char* kConnectedLine =
    "state=connected iface=utun7 endpoint=203.0.113.5:51820 socket_exists=true route_ok=true "
    "rx=10 tx=20 latest_handshake=1700000000 leak_protection=armed\n";
inline const char* kIdleLine =
    "state=disconnected iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 "
    "latest_handshake=0 leak_protection=off\n";

// The seed account of the emulator.
inline KIVUser seedUser() {
    return KIVUser{QStringLiteral("usr_demo_0001"), QStringLiteral("demo@kiv.example"), QStringLiteral("active")};
}

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator.listen(0));
        env = test.environment(emulator.baseUrl());
        daemon = std::make_unique<FakeHelperDaemon>(test.path(QStringLiteral("h.sock")).toStdString(),
                                                    [this](const std::string& line) {
                                                        if (line == "status") return FakeReply{tunnelUp ? kConnectedLine : kIdleLine};
                                                        return FakeReply{"ok\n"};
                                                    });
        KIVHelperModelSettings settings;
        settings.socketPath = QString::fromStdString(daemon->socketPath());
        // Polls only when the test advances the time: the test's own requests alone reach
        // the daemon.
        settings.scheduler = test.scheduler;
        helper = std::make_unique<KIVHelperModel>(installer, settings);
    }

    void TearDown() override {
        // The views first: they hold the objects.
        dropViews();
        state.reset();
        // Requests still on their way end while the emulator answers, so no coroutine waits
        // for a reply that never comes.
        if (helper) waitUntil([this] { return !helper->isBusy(); });
        waitForQuiet();
        helper.reset();
        KIVHelperClient::exchangePool()->waitForDone();
        drainEvents();
        daemon.reset();
    }

    virtual void dropViews() {}

    // The state object of the environment as it stands now.
    void build() {
        factory = std::make_unique<KIVServiceFactory>(env);
        state = std::make_unique<KIVAppState>(*factory);
    }

    // A session of the seed account stored where the next start finds it.
    void storeSession() {
        AuthSession session;
        session.user = seedUser();
        session.accessToken = emulator.mintSession(86400).accessToken;
        session.expiresAt = test.clock->now().addSecs(86400).toString(Qt::ISODate);
        KIVServiceFactory(env).sessionStore().saveSession(session);
    }

    // Builds the state object and starts it signed in, with the account loaded.
    void startSignedIn() {
        storeSession();
        build();
        runTask(state->start());
        ASSERT_TRUE(state->isAuthenticated());
    }

    // The helper model's first status, as the window's start gets it.
    void startHelper(bool connected) {
        tunnelUp = connected;
        runTask(helper->start());
    }

    kivemu::Fault replyWith(const QByteArray& path, const QByteArray& body) const {
        kivemu::Fault f;
        f.path = path;
        f.status = 200;
        f.body = body;
        return f;
    }

    kivemu::ServiceEmulator emulator;
    TestEnvironment test;
    KIVAppEnvironment env;
    std::atomic<bool> tunnelUp{false};
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::unique_ptr<FakeHelperDaemon> daemon;
    std::unique_ptr<KIVHelperModel> helper;
    std::unique_ptr<KIVServiceFactory> factory;
    std::unique_ptr<KIVAppState> state;
};

}  // namespace shelltest
