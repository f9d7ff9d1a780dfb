/*
 * Serves the four keychain operations from a map keyed by service and account, all under one mutex
 * so tests may call from several threads. Each operation first counts its call and consults
 * forced(), so a status set with setStatus replaces the operation's work until clearStatus. insert
 * and item let a test arrange and inspect items without going through the counted operations.
 */
#include "Platform/InMemoryKeychainBackend.h"

// Called with mutex_ already held by the operation. The call is counted even when a forced status
// answers it, so calls() reports every attempt.
std::optional<std::int32_t> InMemoryKeychainBackend::forced(Operation op) {
    ++calls_[op];
    auto it = forced_.find(op);
    if (it == forced_.end()) return std::nullopt;
    return it->second;
}

KeychainBackend::CopyResult InMemoryKeychainBackend::copyMatching(const QString& service,
                                                                  const QString& account,
                                                                  bool allowAuthenticationUI) {
    std::lock_guard lock(mutex_);
    // A forced status comes back with no data, even when it is success.
    if (auto status = forced(Operation::copyMatching)) return {*status, std::nullopt};
    auto it = items_.constFind({service, account});
    if (it == items_.cend()) return {KeychainStatus::itemNotFound, std::nullopt};
    // An item inserted with needsUser reads only when the caller allows authentication UI; e.g.
    // insert(s, a, d, true) then copyMatching(s, a, false) gives interactionNotAllowed.
    if (it->needsUser && !allowAuthenticationUI) {
        return {KeychainStatus::interactionNotAllowed, std::nullopt};
    }
    return {KeychainStatus::success, it->data};
}

std::int32_t InMemoryKeychainBackend::update(const QString& service, const QString& account,
                                             const QByteArray& data) {
    std::lock_guard lock(mutex_);
    if (auto status = forced(Operation::update)) return *status;
    auto it = items_.find({service, account});
    if (it == items_.end()) return KeychainStatus::itemNotFound;
    it->data = data;
    return KeychainStatus::success;
}

std::int32_t InMemoryKeychainBackend::add(const QString& service, const QString& account,
                                          const QByteArray& data) {
    std::lock_guard lock(mutex_);
    if (auto status = forced(Operation::add)) return *status;
    // Items added here never need the user; only insert can mark one.
    if (items_.contains({service, account})) return KeychainStatus::duplicateItem;
    items_.insert({service, account}, Item{data, false});
    return KeychainStatus::success;
}

std::int32_t InMemoryKeychainBackend::remove(const QString& service, const QString& account) {
    std::lock_guard lock(mutex_);
    if (auto status = forced(Operation::remove)) return *status;
    // A map key holds at most one entry, so the answer is either success or itemNotFound.
    return items_.remove({service, account}) > 0 ? KeychainStatus::success
                                                 : KeychainStatus::itemNotFound;
}

void InMemoryKeychainBackend::setStatus(Operation op, std::int32_t status) {
    std::lock_guard lock(mutex_);
    forced_[op] = status;
}

void InMemoryKeychainBackend::clearStatus(Operation op) {
    std::lock_guard lock(mutex_);
    forced_.erase(op);
}

void InMemoryKeychainBackend::insert(const QString& service, const QString& account,
                                     const QByteArray& data, bool needsUser) {
    std::lock_guard lock(mutex_);
    // Replaces any existing item silently and is neither counted nor subject to forced statuses.
    items_.insert({service, account}, Item{data, needsUser});
}

std::optional<QByteArray> InMemoryKeychainBackend::item(const QString& service,
                                                        const QString& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.constFind({service, account});
    if (it == items_.cend()) return std::nullopt;
    return it->data;
}

int InMemoryKeychainBackend::itemCount() const {
    std::lock_guard lock(mutex_);
    return int(items_.size());
}

int InMemoryKeychainBackend::calls(Operation op) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}
