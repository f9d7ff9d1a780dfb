/*
 * Sign-in sessions wait for a callback URL in their browser's waiting_ list: start adds a session,
 * finish removes it and calls its completion, and handleIncomingURL hands each arriving URL to the
 * newest waiting session whose scheme matches. Destroying a session or the browser cancels
 * whatever still waits, so a waiting session ends with a canceledLogin error rather than staying
 * open.
 */
#include "Platform/WebAuthBrowser.h"

#include <QPointer>

class BrowserWebAuthSession : public WebAuthSession {
public:
    BrowserWebAuthSession(WebAuthBrowser* browser, QUrl url, QString scheme, WebAuthCompletion completion)
        : browser_(browser), url_(std::move(url)), scheme_(std::move(scheme)), completion_(std::move(completion)) {}

    ~BrowserWebAuthSession() override { cancel(); }

    bool start() override {
        // A session starts only once; without a browser or an opener it refuses.
        if (started_ || !browser_ || !browser_->opener_) return false;
        started_ = true;
        // Waiting before the page opens: a callback can only follow the page.
        waiting_ = true;
        browser_->waiting_.append(this);
        if (!browser_->opener_(url_)) {
            // When the page could not be opened the session stops waiting without calling its
            // completion; start answers false instead.
            waiting_ = false;
            browser_->waiting_.removeAll(this);
            return false;
        }
        return true;
    }

    void cancel() override { finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError(WebAuthSessionError::canceledLogin))); }

    bool accepts(const QUrl& url) const {
        // Scheme comparison ignores case: a "KIV" callback URL matches scheme "kiv". A session not
        // yet started or already finished accepts nothing.
        return waiting_ && url.scheme().compare(scheme_, Qt::CaseInsensitive) == 0;
    }

    void finish(std::optional<QUrl> url, std::exception_ptr error) {
        // The flag makes finish run at most once, whether reached by a URL, by cancel or by
        // destruction.
        if (!waiting_) return;
        waiting_ = false;
        if (browser_) browser_->waiting_.removeAll(this);
        // The handler may end this session's life: nothing of it is touched afterwards.
        WebAuthCompletion completion = std::move(completion_);
        if (completion) completion(std::move(url), error);
    }

private:
    QPointer<WebAuthBrowser> browser_;
    QUrl url_;
    QString scheme_;
    WebAuthCompletion completion_;
    bool started_ = false;
    bool waiting_ = false;
};

WebAuthBrowser::WebAuthBrowser(URLOpener opener, QObject* parent)
    : QObject(parent), opener_(std::move(opener)) {}

WebAuthBrowser::~WebAuthBrowser() {
    // Nothing can reach a session any more: end the waits instead of leaving them open.
    const QList<BrowserWebAuthSession*> sessions = waiting_;
    for (BrowserWebAuthSession* session : sessions) session->cancel();
}

std::unique_ptr<WebAuthSession> WebAuthBrowser::makeSession(QUrl url, QString callbackScheme,
                                                            WebAuthCompletion completion) {
    return std::make_unique<BrowserWebAuthSession>(this, std::move(url), std::move(callbackScheme),
                                                   std::move(completion));
}

void WebAuthBrowser::handleIncomingURL(const QUrl& url) {
    // Searching from the end picks the most recently started session: with two sessions of the
    // same scheme, the later one gets the URL. At most one session takes a URL.
    for (qsizetype i = waiting_.size() - 1; i >= 0; --i) {
        if (waiting_[i]->accepts(url)) {
            waiting_[i]->finish(url, nullptr);
            return;
        }
    }
    emit unclaimedURL(url);
}
