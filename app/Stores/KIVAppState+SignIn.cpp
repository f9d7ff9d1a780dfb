// The account actions: the browser sign-in with its PKCE proof (start, cancel, finish), the
// links the system opens for the application, the completion of a sign-in, and sign-out.
#include "Stores/KIVAppState.h"

#include "Support/KIVError.h"

#include <QPointer>

#include <exception>

namespace {

QCoro::Task<> nothingToAwait() { co_return; }

}  // namespace

QCoro::Task<> KIVAppState::beginWebAuth(WebAuthMode mode) {
    // Only from idle.
    if (isAuthBusy_ || isWaitingForWebAuth_) return nothingToAwait();

    setAuthError(std::nullopt);
    setIsWaitingForWebAuth(true);
    setStatusMessage(mode == WebAuthMode::register_ ? QStringLiteral("Ожидаем завершение регистрации на сайте.")
                                                    : QStringLiteral("Ожидаем подтверждение входа на сайте."));

    // A task still waiting (a link signed the user in meanwhile) is called off: its page
    // closes and whatever it delivers later is dropped.
    if (webAuthTask_) {
        webAuthGeneration_.next();
        authService_->cancelWebAuth();
    }

    // The task's generation is current before the task runs: a sign-in that fails at once
    // runs its failure path as the current task.
    const Epoch task = webAuthGeneration_.next();
    webAuthTask_ = task;
    return runWebAuthTask(mode, task);
}

void KIVAppState::requestBeginWebAuth(const QString& mode) {
    if (mode == QLatin1String("login")) {
        beginWebAuth(WebAuthMode::login);
    } else if (mode == QLatin1String("register")) {
        beginWebAuth(WebAuthMode::register_);
    }
}

QCoro::Task<> KIVAppState::runWebAuthTask(WebAuthMode mode, Epoch task) {
    // The task holds the object weakly: its page ends when the object goes.
    const QPointer<KIVAppState> self(this);

    // The page in the browser, until the callback URL comes back.
    std::exception_ptr failure;
    QUrl callbackURL;
    try {
        auto shown = authService_->startWebAuth(mode);
        callbackURL = co_await std::move(shown);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancelled or overtaken: nothing is touched.
    if (!self || !webAuthGeneration_.isCurrent(task)) co_return;

    if (!failure) {
        setIsAuthBusy(true);
        auto finish = finishWebAuthCallback(callbackURL, task);
        co_await std::move(finish);
        if (!self || !webAuthGeneration_.isCurrent(task)) co_return;
        setIsAuthBusy(false);
        webAuthTask_.reset();
        co_return;
    }

    const QString text = localizedDescription(failure);
    setIsWaitingForWebAuth(false);
    setIsAuthBusy(false);
    setAuthError(text);
    setStatusMessage(text);
    webAuthTask_.reset();
}

void KIVAppState::cancelWebAuth() {
    // The running task goes stale; the service closes its page and drops the flow values.
    webAuthGeneration_.next();
    webAuthTask_.reset();
    authService_->cancelWebAuth();
    setIsWaitingForWebAuth(false);
    setIsAuthBusy(false);
    setAuthError(std::nullopt);
    setStatusMessage(QStringLiteral("Вход через сайт отменен."));
}

QCoro::Task<> KIVAppState::handleDeepLink(QUrl url) {
    // One exchange at a time; this URL is dropped.
    if (isAuthBusy_) co_return;
    // Every URL goes through the callback check; anything else ends as a sign-in failure.
    setIsAuthBusy(true);
    auto finish = finishWebAuthCallback(std::move(url), std::nullopt);
    co_await std::move(finish);
    setIsAuthBusy(false);
}

void KIVAppState::requestHandleDeepLink(const QUrl& url) { handleDeepLink(url); }

QCoro::Task<> KIVAppState::finishWebAuthCallback(QUrl url, std::optional<Epoch> webAuthTask) {
    std::exception_ptr failure;
    try {
        // A callback of this application whose state is the one this sign-in stored.
        const QString verifier = authService_->consumeVerifier(url);
        const QString code = PKCEAuthService::code(url);
        auto exchange = api_.exchangeAppAuthCode(code, verifier);
        AuthSession session = co_await std::move(exchange);
        // The browser sign-in was cancelled while the code was being exchanged: the session
        // it brought is dropped (the cancel has already removed the flow values).
        if (!isCurrentWebAuthTask(webAuthTask)) co_return;
        // Only a successful exchange spends the flow values.
        authService_->clearStoredVerifier();
        setIsWaitingForWebAuth(false);
        auto completion = completeSignIn(std::move(session), QStringLiteral("Вход через сайт выполнен."));
        co_await std::move(completion);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrentWebAuthTask(webAuthTask)) co_return;
    // The failure is shown and goes no further; the flow values stay for another callback.
    const QString text = localizedDescription(failure);
    setIsWaitingForWebAuth(false);
    setAuthError(text);
    setStatusMessage(text);
}

QCoro::Task<> KIVAppState::completeSignIn(AuthSession session, QString message) {
    // Nothing is published unless the session is stored.
    sessionStore_.saveSession(session);

    // Another account's session leaves nothing of the previous account behind.
    KIVUser user = session.user;
    adoptSession(std::move(session));
    setUser(std::move(user));
    setCanUnlockStoredSession(true);
    setAuthError(std::nullopt);
    setStatusMessage(message);

    const Epoch epoch = accountEpoch_.current();
    auto refresh = refreshAll();
    co_await std::move(refresh);
    if (!isCurrentAccount(epoch)) co_return;

    // The support socket with the new token.
    connectSupportSocketIfPossible();
}

void KIVAppState::signOut() {
    // As the forced sign-out: the stored session, then the support socket.
    sessionStore_.clearStoredSession();
    supportSocket_->close();
    // Every account-scoped value goes, the payment history included, so the next account
    // never sees this one's; a running tunnel stays up (only the prepared tunnel is forgotten).
    beginNewAccount();
    setAuthError(std::nullopt);
    // True when something stored remains (a failed delete, the earlier client's items).
    setCanUnlockStoredSession(sessionStore_.hasStoredNativeSession());
    setStatusMessage(QStringLiteral("Вы вышли из аккаунта."));
}
