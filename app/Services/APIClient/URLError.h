#pragma once

#include "Support/KIVError.h"

#include <QString>

#include <exception>

// A platform error: a domain and a code besides the description, the way the system's own
// errors are recognised by callers that must not depend on one concrete error type.
class PlatformError : public KIVError {
public:
    PlatformError(QString domain, qint64 code, QString description)
        : KIVError(std::move(description)), domain_(std::move(domain)), code_(code) {}

    const QString& domain() const { return domain_; }
    qint64 code() const { return code_; }

private:
    QString domain_;
    qint64 code_;
};

// The transport's error: the URL loading system's codes and English texts, domain
// "NSURLErrorDomain". Later layers recognise failures by these codes and words.
class URLError : public PlatformError {
public:
    enum Code : qint64 {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        httpTooManyRedirects = -1007,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
    };

    explicit URLError(Code code);

    Code urlCode() const { return code_; }

    static QString domainName() { return QStringLiteral("NSURLErrorDomain"); }
    static QString descriptionFor(Code code);

private:
    Code code_;
};
