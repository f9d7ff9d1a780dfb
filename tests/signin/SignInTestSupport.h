/*
 * Fixture and helpers for sign-in tests. One in-memory keychain backend is shared by the device
 * identity store and the PKCE service under a single service name, so stored and store can seed or
 * inspect flow values directly. startAndShow parks a started flow in pending so a test can finish,
 * fail or cancel it later.
 */
#pragma once

// A sign-in service over an in-memory keychain and a private folder, shown through the
// scripted web-authentication layer.

#include "TaskRunner.h"

#include "Platform/InMemoryKeychainBackend.h"
#include "Platform/WebAuthScripted.h"
#include "Services/SignIn/PKCEAuthService.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// gtest uses this overload to print a QUrl as its text in failure messages.
inline void PrintTo(const QUrl& u, std::ostream* os) { *os << u.toString().toStdString(); }

inline const QString kNativeService = QStringLiteral("app.kiv.vpn.native.sensitive-storage");

class SignInTest : public ::testing::Test {
protected:
    SignInTest()
        : keychain(std::make_shared<InMemoryKeychainBackend>()),
          identity(AppSensitiveFileStore::inDirectory(dir.path() + QStringLiteral("/store")),
                   KIVKeychainStore(kNativeService, keychain)),
          service(QUrl(QStringLiteral("https://api.example.test")), KIVKeychainStore(kNativeService, keychain),
                  identity, webAuth) {}

    std::optional<QString> stored(const QString& key) const {
        const auto bytes = keychain->item(kNativeService, key);
        if (!bytes) return std::nullopt;
        return QString::fromUtf8(*bytes);
    }
    void store(const QString& key, const QString& value) { keychain->insert(kNativeService, key, value.toUtf8()); }

    // Starts a sign-in and returns the shown page; the wait stays open.
    QUrl startAndShow(WebAuthMode mode = WebAuthMode::login) {
        // Assigning here destroys any earlier pending task. The page is read right after the call,
        // so it is found only if starting showed it before the task first suspended.
        pending = std::make_unique<QCoro::Task<QUrl>>(service.startWebAuth(mode));
        if (webAuth.shown().isEmpty()) return {};
        return webAuth.shown().back().url;
    }

    // Declared first so the store directory exists before identity is built from its path.
    QTemporaryDir dir;
    std::shared_ptr<InMemoryKeychainBackend> keychain;
    KIVDeviceIdentityStore identity;
    ScriptedWebAuth webAuth;
    PKCEAuthService service;
    std::unique_ptr<QCoro::Task<QUrl>> pending;
};

// The query items of a URL in order, decoded.
inline QList<std::pair<QString, QString>> itemsOf(const QUrl& url) {
    QList<std::pair<QString, QString>> out;
    for (const QString& part : url.query(QUrl::FullyEncoded).split(u'&')) {
        // Without '=', eq is -1, so both name and value become the whole item.
        const qsizetype eq = part.indexOf(u'=');
        out.append({QUrl::fromPercentEncoding(part.left(eq).toUtf8()),
                    QUrl::fromPercentEncoding(part.mid(eq + 1).toUtf8())});
    }
    return out;
}

template <class F>
std::optional<PKCEAuthError::Case> pkceErrorOf(F&& f) {
    try {
        f();
    } catch (const PKCEAuthError& e) {
        return e.errorCase();
    }
    return std::nullopt;
}
