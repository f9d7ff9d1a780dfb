#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Status numbers of keychain operations, as the keychain of the original platform reports
// them; every backend produces these.
namespace KeychainStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t param = -50;
inline constexpr std::int32_t internalComponent = -2070;
inline constexpr std::int32_t notAvailable = -25291;  // no keychain service reachable
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t noDefaultKeychain = -25307;
inline constexpr std::int32_t interactionNotAllowed = -25308;  // locked; the user would be asked
}  // namespace KeychainStatus

// Generic-password items addressed by service and account, with the four item operations
// the keychain store builds on. Implementations are safe to call from any thread.
class KeychainBackend {
public:
    struct CopyResult {
        std::int32_t status = KeychainStatus::itemNotFound;
        std::optional<QByteArray> data;
    };

    virtual ~KeychainBackend() = default;

    // The item's value. Without `allowAuthenticationUI` an item that would need the user
    // (a locked keychain) is refused with interactionNotAllowed; nobody is asked.
    virtual CopyResult copyMatching(const QString& service, const QString& account,
                                    bool allowAuthenticationUI) = 0;
    // Replaces the value of the existing item; itemNotFound when there is none.
    virtual std::int32_t update(const QString& service, const QString& account,
                                const QByteArray& data) = 0;
    // Adds a new item; duplicateItem when one exists.
    virtual std::int32_t add(const QString& service, const QString& account,
                             const QByteArray& data) = 0;
    // Deletes the item; itemNotFound when there is none.
    virtual std::int32_t remove(const QString& service, const QString& account) = 0;
};

// The machine's keychain: the Secret Service of the user's session.
std::shared_ptr<KeychainBackend> systemKeychainBackend();
