#pragma once

#include "Services/Storage/AppSensitiveFileStore.h"
#include "Services/Storage/KIVDeviceIdentity.h"
#include "Services/Storage/KIVKeychainStore.h"

// The installation's device id (a file, migrated from the keychain) and its identity key
// (a keychain item). Every copy configured alike reads and writes the same places.
class KIVDeviceIdentityStore {
public:
    static inline const QString defaultDeviceIdKey = QStringLiteral("kiv.auth.device_id");
    static inline const QString defaultIdentityKey = QStringLiteral("kiv.auth.device_identity.v1");
    static inline const QString defaultNativePrefix = QStringLiteral("kivd_");
    static inline const QString defaultLegacyNativePrefix = QStringLiteral("macos-native-");

    KIVDeviceIdentityStore(AppSensitiveFileStore fileStore, KIVKeychainStore nativeKeychain);

    // The stored id, the keychain's id copied into the file, or a new "kivd_" + UUID id
    // written to the file. A write failure only leaves the id unstored. Throws only when a
    // new id is needed and the random source fails (KIVKeychainError).
    QString getOrCreateDeviceId() const;

    // The stored identity key, or a new one stored in the keychain first. Throws
    // KIVKeychainError when a new key cannot be made or stored. Creation is serialised
    // across threads and across every store that uses the same keychain item, so all
    // callers get the one key that stays stored.
    KIVDeviceIdentity getOrCreateDeviceIdentity() const;

    const AppSensitiveFileStore& fileStore() const { return fileStore_; }
    const KIVKeychainStore& nativeKeychain() const { return nativeKeychain_; }
    const QString& deviceIdKey() const { return deviceIdKey_; }
    const QString& identityKey() const { return identityKey_; }
    const QString& nativePrefix() const { return nativePrefix_; }
    const QString& legacyNativePrefix() const { return legacyNativePrefix_; }

private:
    bool hasKnownPrefix(const QString& id) const;
    std::optional<KIVDeviceIdentity> storedIdentity() const;

    AppSensitiveFileStore fileStore_;
    KIVKeychainStore nativeKeychain_;
    QString deviceIdKey_ = defaultDeviceIdKey;
    QString identityKey_ = defaultIdentityKey;
    QString nativePrefix_ = defaultNativePrefix;
    QString legacyNativePrefix_ = defaultLegacyNativePrefix;
};
