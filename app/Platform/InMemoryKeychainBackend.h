#pragma once

#include "Platform/KeychainBackend.h"

#include <QMap>
#include <QPair>

#include <map>
#include <mutex>

// A keychain held in memory, for tests of the stores: items can be marked as needing the
// user, and any operation can be made to answer a chosen status instead of running.
class InMemoryKeychainBackend : public KeychainBackend {
public:
    enum class Operation { copyMatching, update, add, remove };

    CopyResult copyMatching(const QString& service, const QString& account,
                            bool allowAuthenticationUI) override;
    std::int32_t update(const QString& service, const QString& account,
                        const QByteArray& data) override;
    std::int32_t add(const QString& service, const QString& account,
                     const QByteArray& data) override;
    std::int32_t remove(const QString& service, const QString& account) override;

    // From now on `op` answers `status` without touching the items (until cleared).
    void setStatus(Operation op, std::int32_t status);
    void clearStatus(Operation op);

    // Puts an item in place directly; `needsUser` items read as interactionNotAllowed
    // unless the caller allows authentication UI.
    void insert(const QString& service, const QString& account, const QByteArray& data,
                bool needsUser = false);
    std::optional<QByteArray> item(const QString& service, const QString& account) const;
    int itemCount() const;
    int calls(Operation op) const;

private:
    struct Item {
        QByteArray data;
        bool needsUser = false;
    };
    using Key = QPair<QString, QString>;

    std::optional<std::int32_t> forced(Operation op);

    mutable std::mutex mutex_;
    QMap<Key, Item> items_;
    std::map<Operation, std::int32_t> forced_;
    std::map<Operation, int> calls_;
};
