#pragma once

#include <QString>

#include <exception>

// Base of every error the application throws. Each kind carries its fixed description,
// which the state object shows as is; `what()` is the same text in UTF-8.
class KIVError : public std::exception {
public:
    explicit KIVError(QString description)
        : description_(std::move(description)), utf8_(description_.toUtf8()) {}

    const QString& description() const { return description_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString description_;
    QByteArray utf8_;
};

// The text an error shows: the fixed description of the application's own errors, the
// message of any other exception.
inline QString localizedDescription(const std::exception& error) {
    if (const auto* own = dynamic_cast<const KIVError*>(&error)) return own->description();
    return QString::fromUtf8(error.what());
}

// The same for a caught failure of any kind.
inline QString localizedDescription(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return localizedDescription(e);
    } catch (...) {
    }
    return QStringLiteral("The operation couldn\u2019t be completed.");
}
