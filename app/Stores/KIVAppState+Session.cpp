// The session's token: handing it out, renewing it, ending it, and the account epoch that
// keeps one account's late results away from the next. Sign-out is with the sign-in.
#include "Stores/KIVAppState.h"
#include "Stores/StateFlowShared.h"

#include "Support/KIVError.h"

QCoro::Task<std::optional<QString>> KIVAppState::authenticatedAccessToken() {
    if (!session_) co_return std::nullopt;
    // Due within 300 s (or past): renew first.
    if (session_->shouldRefreshSoon(*factory_.environment().clock)) co_return co_await refreshSessionForRetry();
    // A copy: QCoro moves from an lvalue handed to co_return.
    co_return QString(session_->accessToken);
}

QCoro::Task<std::optional<QString>> KIVAppState::refreshSessionForRetry() {
    if (!session_) co_return std::nullopt;
    const QString refusedCandidate = session_->accessToken;
    const Epoch epoch = accountEpoch_.current();

    std::exception_ptr failure;
    std::optional<AuthSession> renewed;
    try {
        renewed = co_await api_.refreshSession(refusedCandidate);
    } catch (...) {
        failure = std::current_exception();
    }
    // Signed out, or another account, meanwhile: a renewed session of the old account must
    // not come back, neither published nor stored.
    if (!isCurrentAccount(epoch)) co_return std::nullopt;
    if (!failure) {
        try {
            sessionStore_.saveSession(*renewed);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (!failure) {
        const QString token = renewed->accessToken;
        KIVUser user = renewed->user;
        adoptSession(std::move(renewed));
        setUser(std::move(user));
        setAuthError(std::nullopt);
        setStatusMessage(QStringLiteral("Сессия обновлена."));
        connectSupportSocketIfPossible();
        co_return token;
    }

    if (isUnauthorizedAPIError(failure)) {
        // The service refused the token this refresh was sent with. When a refresh that
        // finished first has replaced it, the newer session stays and its token serves.
        if (!isSessionToken(refusedCandidate)) {
            co_return session_ ? std::optional<QString>(QString(session_->accessToken)) : std::nullopt;
        }
        expireAuthenticatedSession(kSessionExpiredText);
        co_return std::nullopt;
    }
    setStatusMessage(QStringLiteral("Не удалось обновить сессию: ") + localizedDescription(failure));
    co_return std::nullopt;
}

void KIVAppState::expireAuthenticatedSession(const QString& message) {
    // The stored session: both files, then (only when both went) the current keychain
    // service's items. Failures are ignored.
    sessionStore_.clearStoredSession();
    supportSocket_->close();
    // Nothing of the account stays, its payment history included.
    const Epoch ended = accountEpoch_.current();
    beginNewAccount();
    expiredEpoch_ = ended;
    setAuthError(message);
    setCanUnlockStoredSession(false);
    setStatusMessage(message);
}

void KIVAppState::adoptSession(std::optional<AuthSession> session) {
    const std::optional<QString> before = session_ ? std::optional(session_->user.id) : std::nullopt;
    const std::optional<QString> after = session ? std::optional(session->user.id) : std::nullopt;
    if (before != after) {
        // The previous account's support socket goes too: until the new account's socket
        // opens, a message written now would reach the previous account's chat over it.
        if (before) supportSocket_->close();
        beginNewAccount();
    }
    setSession(std::move(session));
}

void KIVAppState::beginNewAccount() {
    accountEpoch_.next();
    accountCancellation_->cancel();
    accountCancellation_ = std::make_shared<Cancellation>();
    loadingEpoch_ = accountEpoch_.current();
    runningRefreshes_ = 0;
    setIsLoading(false);
    setSession(std::nullopt);
    setUser(std::nullopt);
    setActiveTunnel(std::nullopt);
    setSupportTickets({});
    setEntitlement(std::nullopt);
    setBillingSummary(std::nullopt);
    setBillingPayments({});
    setBillingError(std::nullopt);
}

bool KIVAppState::endedByExpiry(Epoch epoch) const {
    // The forced sign-out opened the epoch right after the one it ended, and nothing since.
    return expiredEpoch_ == epoch && accountEpoch_.current() == epoch + 1;
}

bool KIVAppState::isSessionToken(const QString& token) const { return session_ && session_->accessToken == token; }
