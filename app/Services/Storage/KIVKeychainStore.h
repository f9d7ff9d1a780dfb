#pragma once

#include "Platform/KeychainBackend.h"
#include "Support/KIVError.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The keychain store's error; the stores also raise `invalidValue` for values that are
// not UTF-8 text.
class KIVKeychainError : public KIVError {
public:
    enum class Case { status, invalidValue };

    static KIVKeychainError status(std::int32_t code);
    static KIVKeychainError invalidValue();

    Case errorCase() const { return case_; }
    std::int32_t statusCode() const { return statusCode_; }
    bool operator==(const KIVKeychainError& other) const {
        return case_ == other.case_ && statusCode_ == other.statusCode_;
    }

private:
    KIVKeychainError(Case c, std::int32_t code, QString description)
        : KIVError(std::move(description)), case_(c), statusCode_(code) {}

    Case case_;
    std::int32_t statusCode_;
};

// Generic-password items of one keychain service, addressed by account. Reads never ask the
// user and treat every failure as nothing stored; writes update the item, adding it only
// when there is none.
class KIVKeychainStore {
public:
    explicit KIVKeychainStore(QString service,
                              std::shared_ptr<KeychainBackend> backend = systemKeychainBackend());

    const QString& service() const { return service_; }

    // The item's bytes, or nothing (missing, locked, unreachable, any other failure).
    std::optional<QByteArray> data(const QString& account, bool allowAuthenticationUI = false) const;

    // Update, then add on itemNotFound only. Throws KIVKeychainError::status.
    void setData(const QByteArray& data, const QString& account) const;

    // A missing item is no error. Throws KIVKeychainError::status.
    void deleteAccount(const QString& account) const;

private:
    QString service_;
    std::shared_ptr<KeychainBackend> backend_;
};
