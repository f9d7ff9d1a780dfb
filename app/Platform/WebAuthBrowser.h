#pragma once

#include "Platform/WebAuthSession.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

class BrowserWebAuthSession;

// Opens a page in the user's browser; false when it could not be handed to one.
using URLOpener = std::function<bool(const QUrl& url)>;

// The web-authentication session of this platform: the sign-in page opens in the user's
// browser, and the session finishes when a URL of its callback scheme reaches the
// application (the URL-scheme entry of a second launch, forwarded to this instance).
// Main thread only.
class WebAuthBrowser : public QObject, public WebAuthSessionFactory {
    Q_OBJECT
public:
    explicit WebAuthBrowser(URLOpener opener, QObject* parent = nullptr);
    ~WebAuthBrowser() override;

    std::unique_ptr<WebAuthSession> makeSession(QUrl url, QString callbackScheme,
                                                WebAuthCompletion completion) override;

    // A URL that reached the application. The newest waiting session of its scheme takes it
    // and finishes; any other URL is announced by `unclaimedURL` for the app's link handling.
    void handleIncomingURL(const QUrl& url);

    int waitingSessionCount() const { return int(waiting_.size()); }

signals:
    void unclaimedURL(const QUrl& url);

private:
    friend class BrowserWebAuthSession;

    URLOpener opener_;
    QList<BrowserWebAuthSession*> waiting_;
};
