/*
 * Builds the keychain error values and turns the backend's status codes into the store's results.
 * Reads fold every non-success status into an empty result, while writes and deletes throw a
 * status error carrying the backend's code. setData tries an update first and adds only when the
 * backend reports itemNotFound, so an existing item is never added a second time.
 */
#include "Services/Storage/KIVKeychainStore.h"

// The code goes both into statusCode, which operator== compares, and into the description text.
KIVKeychainError KIVKeychainError::status(std::int32_t code) {
    return KIVKeychainError(Case::status, code,
                            QStringLiteral("Keychain error %1.").arg(qint64(code)));
}

KIVKeychainError KIVKeychainError::invalidValue() {
    return KIVKeychainError(Case::invalidValue, 0,
                            QStringLiteral("Некорректное значение Keychain."));
}

KIVKeychainStore::KIVKeychainStore(QString service, std::shared_ptr<KeychainBackend> backend)
    : service_(std::move(service)), backend_(std::move(backend)) {}

std::optional<QByteArray> KIVKeychainStore::data(const QString& account,
                                                 bool allowAuthenticationUI) const {
    auto result = backend_->copyMatching(service_, account, allowAuthenticationUI);
    // Any status but success, itemNotFound or an authentication failure alike, reads as nothing
    // stored; the code itself is dropped.
    if (result.status != KeychainStatus::success) return std::nullopt;
    return result.data;
}

void KIVKeychainStore::setData(const QByteArray& data, const QString& account) const {
    const std::int32_t updated = backend_->update(service_, account, data);
    if (updated == KeychainStatus::success) return;
    if (updated != KeychainStatus::itemNotFound) throw KIVKeychainError::status(updated);
    const std::int32_t added = backend_->add(service_, account, data);
    if (added != KeychainStatus::success) throw KIVKeychainError::status(added);
}

void KIVKeychainStore::deleteAccount(const QString& account) const {
    const std::int32_t status = backend_->remove(service_, account);
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) {
        throw KIVKeychainError::status(status);
    }
}
