#include "Services/Storage/KIVDeviceIdentityStore.h"

#include "Services/Storage/SecureRandom.h"
#include "Services/Storage/StoredText.h"
#include "Support/TextHelpers.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace {

std::optional<QString> trimmedText(const std::optional<QByteArray>& bytes) {
    if (!bytes) return std::nullopt;
    auto text = StoredText::utf8(*bytes);
    if (!text) return std::nullopt;
    return KIVText::trimmedWhitespaceAndNewlines(*text);
}

// Strict standard Base64: the alphabet, "=" padding only at the end, a whole number of groups.
std::optional<QByteArray> strictBase64(const QString& text) {
    if (text.isEmpty() || text.size() % 4 != 0) return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                              (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (c == u'=') {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt;
        }
    }
    if (padding > 2) return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return *result;
}

// Two first calls at the same moment would otherwise each create and store an id.
std::mutex& deviceIdMutex() {
    static std::mutex m;
    return m;
}

// One lock per keychain item, shared by every copy of every store that uses it: two first
// calls would otherwise each create and store a key, and one caller would sign with a key
// that is no longer stored.
std::mutex& identityCreationMutex(const QString& service, const QString& account) {
    static std::mutex guard;
    static std::map<std::pair<QString, QString>, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& entry = locks[{service, account}];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

}  // namespace

KIVDeviceIdentityStore::KIVDeviceIdentityStore(AppSensitiveFileStore fileStore,
                                               KIVKeychainStore nativeKeychain)
    : fileStore_(std::move(fileStore)), nativeKeychain_(std::move(nativeKeychain)) {}

bool KIVDeviceIdentityStore::hasKnownPrefix(const QString& id) const {
    return id.startsWith(nativePrefix_, Qt::CaseSensitive) ||
           id.startsWith(legacyNativePrefix_, Qt::CaseSensitive);
}

QString KIVDeviceIdentityStore::getOrCreateDeviceId() const {
    std::lock_guard lock(deviceIdMutex());
    if (auto stored = trimmedText(fileStore_.storedData(deviceIdKey_)); stored && hasKnownPrefix(*stored)) {
        return *stored;
    }
    QString id;
    if (auto copied = trimmedText(nativeKeychain_.data(deviceIdKey_, false)); copied && hasKnownPrefix(*copied)) {
        id = *copied;
    } else {
        id = nativePrefix_ + SecureRandom::uuidLowercase();
    }
    try {
        fileStore_.setData(id.toUtf8(), deviceIdKey_);
    } catch (const KIVError&) {
        // The id is still answered; the next call makes another one.
    }
    return id;
}

std::optional<KIVDeviceIdentity> KIVDeviceIdentityStore::storedIdentity() const {
    if (auto text = trimmedText(nativeKeychain_.data(identityKey_, false))) {
        if (auto raw = strictBase64(*text)) return KIVDeviceIdentity::fromRawPrivateKey(*raw);
    }
    return std::nullopt;
}

KIVDeviceIdentity KIVDeviceIdentityStore::getOrCreateDeviceIdentity() const {
    if (auto identity = storedIdentity()) return *identity;
    std::lock_guard lock(identityCreationMutex(nativeKeychain_.service(), identityKey_));
    // Another caller may have created it while this one waited.
    if (auto identity = storedIdentity()) return *identity;
    KIVDeviceIdentity identity = KIVDeviceIdentity::generateCompactRepresentable();
    const QByteArray encoded = identity.rawPrivateKey().toBase64();
    nativeKeychain_.setData(StoredText::utf8RoundTrip(encoded), identityKey_);
    return identity;
}
