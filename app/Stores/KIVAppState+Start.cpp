// Start-up and the data refresh: the seven loaders and the warm-up of the selected location's
// tunnel profile.
#include "Stores/KIVAppState.h"
#include "Stores/StateFlowShared.h"

#include "Support/Background.h"
#include "Support/KIVError.h"

#include <exception>

namespace {

const QString noSessionText = QStringLiteral("Сессия не найдена. Войдите через браузер.");
constexpr qint64 paymentsLimit = 24;

}  // namespace

QCoro::Task<> KIVAppState::start() {
    // Biometrics, and whether a session is stored.
    setBiometricAvailability(biometricAuth_.availability());
    setCanUnlockStoredSession(sessionStore_.hasStoredNativeSession());

    // The hold keeps a stored session on disk until biometrics release it.
    const bool hold = biometricUnlockRequired() && biometricAvailability_.isAvailable && canUnlockStoredSession_;

    if (hold) {
        adoptSession(std::nullopt);
        setStatusMessage(QStringLiteral("Подтвердите вход по ") + biometricAvailability_.label + u'.');
    } else {
        std::optional<AuthSession> stored = sessionStore_.loadSession();
        std::optional<KIVUser> storedUser;
        if (stored) storedUser = stored->user;
        adoptSession(std::move(stored));
        setUser(std::move(storedUser));
    }

    // Launch at login is on while its entry exists.
    setAutoLaunchEnabledValue(startupService_.isEnabled());

    observeSupportSocket();

    // The rest belongs to the account this start found: a sign-out or another account
    // during the refresh ends it.
    const Epoch epoch = accountEpoch_.current();
    co_await refreshAll();
    if (!isCurrentAccount(epoch)) co_return;

    co_await prepareSelectedProfile(false);
    if (!isCurrentAccount(epoch)) co_return;

    connectSupportSocketIfPossible();
}

void KIVAppState::requestStart() {
    // Runs to its end on its own; it never throws.
    start();
}

QCoro::Task<> KIVAppState::refreshAll(std::shared_ptr<const Cancellation> cancellation) {
    // The token, renewed first when the session is due.
    const Epoch epoch = accountEpoch_.current();
    const std::optional<QString> token = co_await authenticatedAccessToken();
    // Called off meanwhile: nothing is loaded and nothing is said.
    if (cancellation && cancellation->isCancelled()) co_return;

    // No token: say so, unless the refresh was overtaken (a sign-out, another account);
    // after a forced sign-out of this same account the text follows the expiry's.
    if (!token) {
        if (isCurrentAccount(epoch) || endedByExpiry(epoch)) setStatusMessage(noSessionText);
        co_return;
    }
    if (!isCurrentAccount(epoch)) co_return;

    // Seven children at once, awaited in order; none fails to this operation.
    const LoadScope scope{epoch, cancellation};
    const QString account = session_ ? session_->user.id : QString();
    beginLoading(epoch);
    auto user = loadUser(*token, scope);
    auto locations = loadLocations(*token, scope);
    auto support = loadSupport(*token, scope);
    auto update = loadUpdate(scope);
    auto remoteConfig = loadRemoteConfig(scope);
    auto billing = loadBilling(*token, scope);
    // Only this account's queued reports go out with its token, and none once it has ended.
    auto flush = diagnosticsService_->flush(account, *token, Cancellation::either(cancellation, accountCancellation_));
    co_await std::move(user);
    co_await std::move(locations);
    co_await std::move(support);
    co_await std::move(update);
    co_await std::move(remoteConfig);
    co_await std::move(billing);
    co_await std::move(flush);

    endLoading(epoch);
}

void KIVAppState::requestRefreshAll() { refreshAll(); }

// Overlapping refreshes of one account keep `isLoading` until the last of them ends; a new
// account starts from false (beginNewAccount).
void KIVAppState::beginLoading(Epoch epoch) {
    if (loadingEpoch_ != epoch) {
        loadingEpoch_ = epoch;
        runningRefreshes_ = 0;
    }
    ++runningRefreshes_;
    setIsLoading(true);
}

void KIVAppState::endLoading(Epoch epoch) {
    if (loadingEpoch_ != epoch || runningRefreshes_ == 0) return;
    if (--runningRefreshes_ == 0) setIsLoading(false);
}

QCoro::Task<> KIVAppState::loadUser(QString accessToken, LoadScope scope) {
    std::exception_ptr failure;
    try {
        KIVUser user = co_await api_.currentUser(accessToken);
        if (!isWanted(scope)) co_return;
        setUser(std::move(user));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isWanted(scope)) co_return;

    // Any other failure is only shown.
    if (!isUnauthorizedAPIError(failure)) {
        setStatusMessage(localizedDescription(failure));
        co_return;
    }

    // One session refresh and one more request.
    const std::optional<QString> renewed = co_await refreshSessionForRetry();
    if (!renewed || !isWanted(scope)) co_return;
    try {
        KIVUser user = co_await api_.currentUser(*renewed);
        if (!isWanted(scope)) co_return;
        setUser(std::move(user));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isWanted(scope)) co_return;
    if (isUnauthorizedAPIError(failure)) {
        // Only a refusal of the session's own token ends it; a newer one stays.
        if (isSessionToken(*renewed)) expireAuthenticatedSession(kSessionExpiredText);
        co_return;
    }
    setStatusMessage(localizedDescription(failure));
}

QCoro::Task<> KIVAppState::loadLocations(QString accessToken, LoadScope scope) {
    std::exception_ptr failure;
    try {
        QList<VpnLocation> list = co_await api_.vpnLocations(accessToken);
        if (!isWanted(scope)) co_return;
        // A function pointer, not the lambda's own type: the frame keeps it (see ASYNC.md).
        const auto offers = +[](const QList<VpnLocation>& locations, const QString& id) {
            return std::any_of(locations.cbegin(), locations.cend(),
                               [&](const VpnLocation& location) { return location.id == id; });
        };
        // A long list takes tens of milliseconds to compare and search: a worker does it,
        // against the list and the choice held now, so the window keeps drawing.
        QList<VpnLocation> held = locations_;
        QString stored = storedSelectedLocationId();
        auto comparing = Background::run([held, list, stored, offers] {
            return std::pair<bool, bool>(held == list, offers(list, stored));
        });
        auto [unchanged, listed] = co_await std::move(comparing);
        if (!isWanted(scope)) co_return;
        if (!locations_.isSharedWith(held)) {
            setLocations(list);  // another load came first: compared here
        } else if (!unchanged) {
            locations_ = list;
            emit locationsChanged();
        }
        // A stored choice that a non-empty list no longer offers moves to its first entry.
        if (storedSelectedLocationId() != stored) {
            stored = storedSelectedLocationId();
            listed = offers(list, stored);
        }
        if (!list.isEmpty() && !listed) setStoredSelectedLocationId(list.front().id);
        // Whichever list nobody keeps is taken apart on a worker too.
        Background::releaseLater(std::move(held));
        Background::releaseLater(std::move(list));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isWanted(scope)) co_return;
    setStatusMessage(localizedDescription(failure));
}

QCoro::Task<> KIVAppState::loadSupport(QString accessToken, LoadScope scope) {
    std::exception_ptr failure;
    try {
        QList<SupportTicket> tickets = co_await api_.supportTickets(accessToken);
        if (!isWanted(scope)) co_return;
        setSupportTickets(std::move(tickets));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isWanted(scope)) co_return;
    setStatusMessage(localizedDescription(failure));
}

QCoro::Task<> KIVAppState::loadUpdate(LoadScope scope) {
    std::exception_ptr failure;
    try {
        AppUpdateCheckResult result = co_await api_.appUpdateCheck();
        if (!isWanted(scope)) co_return;
        setUpdateCheck(std::move(result));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isWanted(scope)) co_return;
    setStatusMessage(localizedDescription(failure));
}

QCoro::Task<> KIVAppState::loadRemoteConfig(LoadScope scope) {
    std::exception_ptr failure;
    try {
        AppRemoteConfig config = co_await api_.appRemoteConfig();
        if (!isWanted(scope)) co_return;
        setRemoteConfig(std::move(config));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isWanted(scope)) co_return;
    // No text: only the service's operators hear of it.
    auto report = submitDiagnostics(scope.account, QStringLiteral("remote_config_failed"), QStringLiteral("warning"), std::nullopt,
                                    {{QStringLiteral("error"), localizedDescription(failure)}});
    co_await std::move(report);
}

QCoro::Task<> KIVAppState::loadBilling(QString accessToken, LoadScope scope) {
    // The cached summary of this user, shown only when nothing is shown yet.
    const QString userId = user_ ? user_->id : session_ ? session_->user.id : QString();
    const std::optional<BillingSummary> cached = billingSummaryCache_.load(userId);
    if (!billingSummary_ && cached) setBillingSummary(cached);

    // Plans (sent without a token) and entitlement at once. The payment history does
    // not depend on them, so its request goes out now too; its result is taken last, after
    // the summary.
    auto plansTask = api_.billingPlans();
    auto entitlementTask = api_.entitlement(accessToken);
    auto paymentsTask = api_.billingPayments(accessToken, paymentsLimit);

    // The plans' failure wins. The entitlement request cannot be called off once sent:
    // it is awaited and its outcome dropped.
    std::exception_ptr failure;
    QList<BillingPlan> plans;
    std::optional<Entitlement> entitlement;
    try {
        plans = co_await std::move(plansTask);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await std::move(entitlementTask);
        } catch (...) {
        }
    } else {
        try {
            entitlement = co_await std::move(entitlementTask);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (isWanted(scope)) {
        if (!failure) {
            // The cache file is written (and synced to disk) on the state's file worker, in
            // the order of the saves, while the main thread goes on; a save never fails anyway.
            setEntitlement(entitlement);
            BillingSummary summary = billingService_.buildSummary(plans, entitlement);
            setBillingSummary(summary);
            fileWork_.start([cache = billingSummaryCache_, userId, summary] { cache.save(userId, summary); });
            setBillingError(std::nullopt);
        } else {
            const QString text = localizedDescription(failure);
            setBillingSummary(cached ? *cached : billingService_.buildSummary({}, entitlement_));
            setBillingError(text);
            setStatusMessage(text);
            auto report = submitDiagnostics(scope.account, QStringLiteral("billing_summary_failed"), QStringLiteral("error"),
                                            std::nullopt, {{QStringLiteral("error"), text}});
            co_await std::move(report);
        }
    }

    // The payment history; a request of an account that is gone is awaited and dropped.
    std::exception_ptr paymentsFailure;
    QList<BillingPayment> payments;
    try {
        payments = co_await std::move(paymentsTask);
    } catch (...) {
        paymentsFailure = std::current_exception();
    }
    if (!isWanted(scope)) co_return;
    if (!paymentsFailure) {
        setBillingPayments(std::move(payments));
        co_return;
    }
    const QString text = localizedDescription(paymentsFailure);
    setBillingPayments({});
    if (!billingError_) setBillingError(text);
    auto report = submitDiagnostics(scope.account, QStringLiteral("billing_payments_failed"), QStringLiteral("warning"),
                                    std::nullopt, {{QStringLiteral("error"), text}});
    co_await std::move(report);
}

QCoro::Task<> KIVAppState::prepareSelectedProfile(bool forceRefresh) {
    if (!session_) co_return;
    // The warm-up serves the wishes and the account as they are now. A connect or a switch
    // that begins meanwhile prepares and publishes its own tunnel, and an ended account's
    // warm-up asks, caches and shows nothing more.
    const VpnFlow flow = vpnFlow(vpnOperationGeneration_.current());
    const VPNProfileService profiles = profileServiceFor(flow);

    // A warm-up only: the tunnel is prepared and cached for this account, but the helper's
    // configuration file is left alone, so a running tunnel's file is never rewritten under it.
    bool stopped = false;
    std::exception_ptr failure;
    try {
        auto preparation =
            flow.step(profiles.prepareProfile(session_->accessToken, targetLocationId(), routingMode(), forceRefresh));
        PreparedTunnel tunnel = co_await std::move(preparation);
        // An operation still running owns the tunnel shown.
        if (isVpnBusy()) co_return;
        setActiveTunnel(std::move(tunnel));
        setStatusMessage(QStringLiteral("Профиль сервера готов."));
        co_return;
    } catch (const VpnOperationCancelled&) {
        stopped = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (stopped || isVpnBusy()) co_return;
    setStatusMessage(localizedDescription(failure));
}
