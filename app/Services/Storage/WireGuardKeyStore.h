#pragma once

#include "Models/VpnRecords.h"
#include "Services/Storage/AppSensitiveFileStore.h"
#include "Services/Storage/KIVKeychainStore.h"

#include <optional>

// The installation's tunnel key pair: kept in the sensitive file store, migrated from the
// keychain item an older installation left (which is read, never written).
class WireGuardKeyStore {
public:
    static inline const QString defaultKey = QStringLiteral("kiv.wireguard.keypair.v1");

    WireGuardKeyStore(AppSensitiveFileStore fileStore, KIVKeychainStore nativeKeychain,
                      QString key = defaultKey);

    // Writes the pair's JSON to the file. Throws the file store's error.
    void save(const WireGuardKeyPair& pair) const;

    // The pair of the keychain item, or nothing. Never throws.
    std::optional<WireGuardKeyPair> loadFromNativeKeychainSilently() const;

    // The file's pair; else the keychain's, moved into the file; else nothing. Never throws.
    std::optional<WireGuardKeyPair> load() const;

    // A new Curve25519 pair: Base64 of the 32-byte raw private and public keys. Throws
    // KIVKeychainError::status(KeychainStatus::internalComponent) when the random source or
    // the key arithmetic fails.
    static WireGuardKeyPair generateKeyPair(qint64 keyEpoch);

    // The Base64 public key of a 32-byte raw private key; nothing when it is not 32 bytes.
    static std::optional<QString> publicKeyForRawPrivateKey(const QByteArray& raw);

    const AppSensitiveFileStore& fileStore() const { return fileStore_; }
    const KIVKeychainStore& nativeKeychain() const { return nativeKeychain_; }
    const QString& key() const { return key_; }

private:
    AppSensitiveFileStore fileStore_;
    KIVKeychainStore nativeKeychain_;
    QString key_;
};
