#pragma once

// The state object's account, billing and support actions against the emulator: a signed-in
// start, replies made up for one route, and the browser's part of a sign-in.

#include "AppStateHarness.h"

#include "Services/Storage/KIVSessionStore.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QUrlQuery>

using kivemu::Json;

inline void PrintTo(const QUrl& url, std::ostream* os) { *os << url.toString().toStdString(); }

class AccountActionsHarness : public AppStateHarness {
protected:
    // Signed in as the seed account and started: data loaded, a tunnel prepared.
    void startSignedIn() {
        storeSession();
        build();
        ASSERT_TRUE(runTask(state->start()).ok());
    }

    bool socketOpen() {
        return waitUntil([&] { return state->supportSocketConnected() && emulator.socketCount() == 1; });
    }

    // The support socket carries frames both ways: a snapshot the service pushes has reached
    // the state object (the client counts as connected from the moment it starts opening).
    // The snapshot holds the seed ticket with another message.
    bool socketReady() {
        if (!socketOpen()) return false;
        QSignalSpy changed(state.get(), &KIVAppState::supportTicketsChanged);
        const Json ticket = {{"id", "tkt_0001"},
                             {"subject", "S"},
                             {"message", "probe " + std::to_string(++probes)},
                             {"status", "open"},
                             {"source", "macos-native"},
                             {"created_at", "2026-03-01T12:00:00Z"},
                             {"updated_at", "2026-03-01T12:00:00Z"}};
        const Json snapshot = {{"type", "support.snapshot"}, {"tickets", Json::array({ticket})}};
        if (emulator.pushFrame(QByteArray::fromStdString(snapshot.dump())) == 0) return false;
        return waitUntil([&] { return changed.count() > 0; });
    }

    // `body` as the route's reply, for the next `times` requests.
    kivemu::Fault reply(const QByteArray& path, int status, const Json& body, bool hold = false, int times = 1) const {
        kivemu::Fault f;
        f.path = path;
        f.status = status;
        f.body = QByteArray::fromStdString(body.dump());
        f.hold = hold;
        f.times = times;
        return f;
    }

    // How many requests reached `path` with `method`.
    qsizetype count(const QByteArray& method, const QByteArray& path) const {
        qsizetype n = 0;
        for (const auto& r : emulator.requestsTo(path)) n += r.method == method ? 1 : 0;
        return n;
    }
    using AppStateHarness::count;

    // The browser's answer to a sign-in page: where the emulator's page redirects.
    QUrl pageRedirect(const QUrl& page) {
        QNetworkRequest request(page);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network.get(request);
        const bool done = waitUntil([&] { return reply->isFinished(); });
        const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
        reply->deleteLater();
        return done ? location : QUrl();
    }

    // The last page the scripted browser was asked to show, and its "state" item.
    QUrl shownPage() const { return test.webAuth->shown().isEmpty() ? QUrl() : test.webAuth->shown().back().url; }
    QString shownState() const { return QUrlQuery(shownPage()).queryItemValue(QStringLiteral("state")); }

    // The sign-in flow values the sign-in service keeps.
    std::optional<QString> flowValue(const QString& key) const {
        const auto bytes = test.keychain->item(KIVSessionStore::nativeService, key);
        return bytes ? std::optional(QString::fromUtf8(*bytes)) : std::nullopt;
    }

    // A code the service exchanges for the verifier stored now.
    QString validCode() {
        const std::optional<QString> verifier = flowValue(PKCEAuthService::verifierKey);
        return verifier ? emulator.mintAuthCode(kivemu::ServiceEmulator::pkceChallenge(*verifier)) : QString();
    }

    static QUrl callbackURL(const QString& scheme, const QString& state, const QString& code) {
        QUrl url(scheme + QStringLiteral("://auth/callback"));
        QUrlQuery query;
        if (!state.isNull()) query.addQueryItem(QStringLiteral("state"), state);
        if (!code.isNull()) query.addQueryItem(QStringLiteral("code"), code);
        url.setQuery(query);
        return url;
    }

    QNetworkAccessManager network;
    int probes = 0;
};
