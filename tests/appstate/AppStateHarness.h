#pragma once

// The state object over the real services the factory builds, against the service emulator
// in-process, in a relocated test environment. Every status text the object writes is kept,
// in order.

#include "EventLoopWait.h"
#include "ServiceEmulator.h"
#include "TaskRunner.h"
#include "TestEnvironment.h"

#include "Services/APIClient/HttpTransport.h"
#include "Stores/KIVAppState.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

inline QString optionalText(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("<none>");
}

// The seed account of the emulator.
inline KIVUser seedUser() {
    return KIVUser{QStringLiteral("usr_demo_0001"), QStringLiteral("demo@kiv.example"), QStringLiteral("active")};
}

class AppStateHarness : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator.listen(0));
        env = test.environment(emulator.baseUrl());
    }

    void TearDown() override {
        state.reset();
        // Requests still on their way (a socket ticket, say) end while the emulator answers,
        // so no coroutine waits for a reply that never comes.
        waitForQuiet();
    }

    // The state object of the environment as it stands now.
    void build() {
        factory = std::make_unique<KIVServiceFactory>(env);
        state = std::make_unique<KIVAppState>(*factory);
        QObject::connect(state.get(), &KIVAppState::statusMessageChanged, state.get(),
                         [this] { statusTexts << optionalText(state->statusMessage()); });
    }

    // A session of the account of `user` (the seed account unless told) with a token the
    // emulator accepts for that account, expiring `lifetime` seconds after the test clock's
    // now, stored where the next start finds it.
    AuthSession storeSession(qint64 lifetime = 86400, KIVUser user = seedUser()) {
        AuthSession session;
        if (user.id != seedUser().id) emulator.addAccount(user.id, user.email);
        session.accessToken = emulator.mintSessionFor(user.id, 86400).accessToken;
        session.user = std::move(user);
        session.expiresAt = test.clock->now().addSecs(lifetime).toString(Qt::ISODate);
        KIVServiceFactory(env).sessionStore().saveSession(session);
        return session;
    }

    // How many requests reached `path` (any method).
    qsizetype count(const QByteArray& path) const { return emulator.requestsTo(path).size(); }

    // The bearer tokens of the requests to `path`, in order.
    QStringList tokensTo(const QByteArray& path) const {
        QStringList tokens;
        for (const auto& r : emulator.requestsTo(path)) {
            tokens << QString::fromUtf8(r.header("Authorization")).remove(QStringLiteral("Bearer "));
        }
        return tokens;
    }

    // The diagnostics reports the emulator received, as JSON.
    std::vector<kivemu::Json> reports() const {
        std::vector<kivemu::Json> out;
        for (const auto& r : emulator.requestsTo("/v1/diagnostics/client")) {
            out.push_back(kivemu::Json::parse(r.body.toStdString()));
        }
        return out;
    }

    kivemu::Fault fault(const QByteArray& path, std::optional<int> status, bool hold = false, int times = 1,
                        const QByteArray& message = "boom") const {
        kivemu::Fault f;
        f.path = path;
        f.status = status;
        f.body = "{\"message\":\"" + message + "\"}";
        f.hold = hold;
        f.times = times;
        return f;
    }

    kivemu::ServiceEmulator emulator;
    TestEnvironment test;
    KIVAppEnvironment env;
    std::unique_ptr<KIVServiceFactory> factory;
    std::unique_ptr<KIVAppState> state;
    QStringList statusTexts;
};
