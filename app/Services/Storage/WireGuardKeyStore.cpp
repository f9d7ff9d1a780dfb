/*
 * Keeps the tunnel key pair as JSON in the sensitive file store. When the file holds no decodable
 * pair, it falls back to the native keychain item and copies that pair into the file. New pairs
 * come from 32 random bytes, with the public key derived through OpenSSL's X25519, and both keys
 * are kept as Base64.
 */
#include "Services/Storage/WireGuardKeyStore.h"

#include "Services/Storage/SecureRandom.h"
#include "Services/Storage/StoredText.h"

#include <openssl/evp.h>

#include <memory>

namespace {

std::optional<WireGuardKeyPair> pairFrom(const std::optional<QByteArray>& bytes) {
    if (!bytes) return std::nullopt;
    auto text = StoredText::utf8(*bytes);
    if (!text) return std::nullopt;
    try {
        return decodeJson<WireGuardKeyPair>(text->toUtf8());
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace

WireGuardKeyStore::WireGuardKeyStore(AppSensitiveFileStore fileStore, KIVKeychainStore nativeKeychain,
                                     QString key)
    : fileStore_(std::move(fileStore)), nativeKeychain_(std::move(nativeKeychain)), key_(std::move(key)) {}

void WireGuardKeyStore::save(const WireGuardKeyPair& pair) const {
    fileStore_.setData(StoredText::utf8RoundTrip(encodeJson(pair)), key_);
}

std::optional<WireGuardKeyPair> WireGuardKeyStore::loadFromNativeKeychainSilently() const {
    return pairFrom(nativeKeychain_.data(key_, false));
}

std::optional<WireGuardKeyPair> WireGuardKeyStore::load() const {
    // A file that is present but not UTF-8, or not a valid pair, is treated like a missing one,
    // and the keychain is tried.
    if (auto pair = pairFrom(fileStore_.storedData(key_))) return pair;
    auto pair = loadFromNativeKeychainSilently();
    if (!pair) return std::nullopt;
    try {
        // A failed copy is ignored; the keychain pair is still returned, and the copy is tried
        // again on the next load.
        save(*pair);
    } catch (const std::exception&) {
    }
    return pair;
}

std::optional<QString> WireGuardKeyStore::publicKeyForRawPrivateKey(const QByteArray& raw) {
    // Checked before OpenSSL sees the buffer, because exactly 32 bytes are read from it.
    if (raw.size() != 32) return std::nullopt;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                     reinterpret_cast<const unsigned char*>(raw.constData()), 32),
        EVP_PKEY_free);
    if (!key) return std::nullopt;
    unsigned char pub[32];
    size_t length = sizeof pub;
    if (EVP_PKEY_get_raw_public_key(key.get(), pub, &length) != 1 || length != sizeof pub) {
        return std::nullopt;
    }
    // 32 bytes give 44 Base64 characters, the last of them a single padding '='.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(pub), 32).toBase64());
}

WireGuardKeyPair WireGuardKeyStore::generateKeyPair(qint64 keyEpoch) {
    // X25519 clamps the scalar itself; any 32 random bytes make a valid private key.
    const QByteArray raw = SecureRandom::bytes(32);
    auto publicKey = publicKeyForRawPrivateKey(raw);
    // Reached only when OpenSSL rejects the key or yields no 32-byte public key.
    if (!publicKey) throw KIVKeychainError::status(KeychainStatus::internalComponent);
    return WireGuardKeyPair{QString::fromLatin1(raw.toBase64()), *publicKey, keyEpoch};
}
