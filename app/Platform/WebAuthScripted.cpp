/*
 * A scripted web-authentication factory for tests: its sessions share one State with the factory,
 * whose single waiting slot holds the session last started. The test ends that session with
 * finishWithURL, finishWithError or finishWithNothing, and cancelCount reports how many waiting
 * sessions were cancelled. Each start is recorded in shown_ and announced through onShown_, unless
 * refuseStart_ makes it fail.
 */
#include "Platform/WebAuthScripted.h"

struct ScriptedWebAuth::State {
    // Only one session waits at a time; starting another replaces it here, and the replaced one
    // then neither finishes nor counts a cancel.
    Session* waiting = nullptr;
    int cancels = 0;
};

class ScriptedWebAuth::Session : public WebAuthSession {
public:
    Session(ScriptedWebAuth* owner, std::shared_ptr<State> state, QUrl url, QString scheme,
            WebAuthCompletion completion)
        : owner_(owner), state_(std::move(state)), url_(std::move(url)), scheme_(std::move(scheme)),
          completion_(std::move(completion)) {}
    ~Session() override { cancel(); }

    bool start() override {
        // A session starts only once; a refused start leaves the slot and shown_ untouched.
        if (started_ || owner_->refuseStart_) return false;
        started_ = true;
        state_->waiting = this;
        owner_->shown_.append({url_, scheme_});
        if (owner_->onShown_) owner_->onShown_(url_);
        return true;
    }

    void cancel() override {
        // Only the waiting session counts as cancelled, so destroying a finished or never-started
        // session leaves cancels unchanged.
        if (state_->waiting != this) return;
        ++state_->cancels;
        finish(std::nullopt, std::make_exception_ptr(WebAuthSessionError(WebAuthSessionError::canceledLogin)));
    }

    void finish(std::optional<QUrl> url, std::exception_ptr error) {
        if (state_->waiting != this) return;
        // The slot is cleared and the completion moved out before it runs, because the completion
        // may destroy this session.
        state_->waiting = nullptr;
        WebAuthCompletion completion = std::move(completion_);
        if (completion) completion(std::move(url), error);
    }

private:
    ScriptedWebAuth* owner_;
    std::shared_ptr<State> state_;
    QUrl url_;
    QString scheme_;
    WebAuthCompletion completion_;
    bool started_ = false;
};

ScriptedWebAuth::ScriptedWebAuth() : state_(std::make_shared<State>()) {}

ScriptedWebAuth::~ScriptedWebAuth() {
    if (state_->waiting) state_->waiting->cancel();
}

std::unique_ptr<WebAuthSession> ScriptedWebAuth::makeSession(QUrl url, QString callbackScheme,
                                                             WebAuthCompletion completion) {
    return std::make_unique<Session>(this, state_, std::move(url), std::move(callbackScheme),
                                     std::move(completion));
}

bool ScriptedWebAuth::isWaiting() const { return state_->waiting != nullptr; }

int ScriptedWebAuth::cancelCount() const { return state_->cancels; }

bool ScriptedWebAuth::finishWithURL(const QUrl& url) {
    if (!state_->waiting) return false;
    state_->waiting->finish(url, nullptr);
    return true;
}

bool ScriptedWebAuth::finishWithError(std::exception_ptr error) {
    if (!state_->waiting) return false;
    state_->waiting->finish(std::nullopt, error);
    return true;
}

bool ScriptedWebAuth::finishWithNothing() {
    if (!state_->waiting) return false;
    // The completion receives neither a URL nor an error.
    state_->waiting->finish(std::nullopt, nullptr);
    return true;
}
