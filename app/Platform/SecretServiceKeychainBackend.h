#pragma once

#include "Platform/KeychainBackend.h"

// The keychain through the Secret Service of the user's D-Bus session (libsecret).
//
// Items carry the attributes "service" and "account" under one schema and live in the
// default collection. Nothing here ever unlocks a collection: a locked item reads, updates
// and deletes as interactionNotAllowed, so no operation can put a prompt in front of the
// user. When no Secret Service answers, every operation reports notAvailable.
class SecretServiceKeychainBackend : public KeychainBackend {
public:
    CopyResult copyMatching(const QString& service, const QString& account,
                            bool allowAuthenticationUI) override;
    std::int32_t update(const QString& service, const QString& account,
                        const QByteArray& data) override;
    std::int32_t add(const QString& service, const QString& account,
                     const QByteArray& data) override;
    std::int32_t remove(const QString& service, const QString& account) override;
};
