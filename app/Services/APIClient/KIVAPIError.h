#pragma once

#include "Support/KIVError.h"

#include <QString>

// The API client's own error.
class KIVAPIError : public KIVError {
public:
    enum class Case { http, invalidResponse };

    // A reply arrived with a status outside 200 to 299: "HTTP <status>: <message>".
    static KIVAPIError http(int status, QString message);
    // The URL did not parse, the reply was not HTTP, or the reply was unusable.
    static KIVAPIError invalidResponse();

    Case errorCase() const { return case_; }
    int status() const { return status_; }  // 0 for invalidResponse
    const QString& message() const { return message_; }
    const QString& errorDescription() const { return description(); }

private:
    KIVAPIError(Case c, int status, QString message, QString description)
        : KIVError(std::move(description)), case_(c), status_(status), message_(std::move(message)) {}

    Case case_;
    int status_;
    QString message_;
};
