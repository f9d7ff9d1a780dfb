#pragma once

#include "Services/APIClient/URLError.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// How a web-authentication session ends without a callback URL: the user closed the page or
// the session was cancelled. The platform's own domain, code and text.
class WebAuthSessionError : public PlatformError {
public:
    enum Code : qint64 { canceledLogin = 1 };

    explicit WebAuthSessionError(Code code);

    Code sessionCode() const { return Code(code()); }
    static QString domainName() {
        return QStringLiteral("com.apple.AuthenticationServices.WebAuthenticationSession");
    }
};

// Called exactly once for a started session: with the callback URL, or with the session's
// error. It may be called on any thread and from inside the session's own calls (`cancel`,
// the destructor), so a handler only schedules work.
using WebAuthCompletion =
    std::function<void(std::optional<QUrl> callbackURL, std::exception_ptr error)>;

// One sign-in page shown to the user until a URL of the callback scheme reaches the app.
class WebAuthSession {
public:
    // A started session that has not finished ends with `canceledLogin`.
    virtual ~WebAuthSession() = default;

    // Shows the page. False when the session cannot be shown; its completion is then never
    // called. A session starts at most once.
    virtual bool start() = 0;

    // Ends a started session with `canceledLogin`; nothing once it has finished.
    virtual void cancel() = 0;
};

// Makes the sessions of the sign-in service; the browser in the shipped program, a scripted
// one in tests.
class WebAuthSessionFactory {
public:
    virtual ~WebAuthSessionFactory() = default;

    virtual std::unique_ptr<WebAuthSession> makeSession(QUrl url, QString callbackScheme,
                                                        WebAuthCompletion completion) = 0;
};
