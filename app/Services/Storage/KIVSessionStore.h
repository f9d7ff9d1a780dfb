#pragma once

#include "Models/AccountRecords.h"
#include "Services/Storage/AppSensitiveFileStore.h"
#include "Services/Storage/KIVKeychainStore.h"

#include <optional>

// The signed-in session across launches. Written to two files and two items of the native
// keychain service; read back from those and, last, from the two items an earlier client
// left under the legacy service. A session read from a keychain item is copied into the files.
class KIVSessionStore {
public:
    static inline const QString defaultSessionKey = QStringLiteral("kiv.auth.session.v1");
    static inline const QString defaultHistoryKey = QStringLiteral("kiv.auth.session.history.v1");
    static inline const QString nativeService = QStringLiteral("app.kiv.vpn.native.sensitive-storage");
    static inline const QString legacyService = QStringLiteral("app.kiv.vpn.desktop.sensitive-storage");

    KIVSessionStore(AppSensitiveFileStore fileStore, KIVKeychainStore nativeKeychain,
                    KIVKeychainStore legacyKeychain, QString sessionKey = defaultSessionKey,
                    QString historyKey = defaultHistoryKey);

    // The first session of the six places, in order; nothing when none holds one. Never throws.
    std::optional<AuthSession> loadSession() const;

    // Whether any of the six places has content, decoded or not. Never throws.
    bool hasStoredNativeSession() const;

    // Main file first (its error is thrown, nothing else is written), then the history file
    // and both native items, whose errors are swallowed.
    void saveSession(const AuthSession& session) const;

    // Sign-out and expiry: both files, then, only when both went, both native items. Every
    // error is dropped; the legacy items stay.
    void clearStoredSession() const;

    const QString& sessionKey() const { return sessionKey_; }
    const QString& historyKey() const { return historyKey_; }
    const AppSensitiveFileStore& fileStore() const { return fileStore_; }
    const KIVKeychainStore& nativeKeychain() const { return nativeKeychain_; }
    const KIVKeychainStore& legacyKeychain() const { return legacyKeychain_; }

private:
    std::optional<AuthSession> readNativeKeychainSession(const QString& key) const;
    std::optional<AuthSession> readLegacySession(const QString& key) const;

    QString sessionKey_;
    QString historyKey_;
    AppSensitiveFileStore fileStore_;
    KIVKeychainStore nativeKeychain_;
    KIVKeychainStore legacyKeychain_;
};
