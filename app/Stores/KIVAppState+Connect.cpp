// The power toggle, the connect command, the connect pipeline and its subscription gate.
#include "Stores/KIVAppState.h"
#include "Stores/StateFlowShared.h"

#include "Stores/VpnFlowErrors.h"
#include "Support/KIVError.h"
#include "Support/TextHelpers.h"

#include <exception>

namespace {

const QString busyText = QStringLiteral("Операция VPN уже выполняется.");
const QString cancellingText = QStringLiteral("Отменяем подключение VPN.");
const QString connectAfterDisconnectText = QStringLiteral("Подключим VPN после отключения.");

bool grantsVpnAccess(const std::optional<Entitlement>& entitlement) {
    return entitlement && (entitlement->active || entitlement->vpnAccess);
}

}  // namespace

QCoro::Task<> KIVAppState::toggleVPNPower(KIVHelperModel& helper) {
    // 1. Nothing runs: the helper's state decides.
    if (!isVpnBusy() && !helper.isBusy()) {
        switch (helper.status().state) {
            case VpnConnectionState::connected: {
                const Epoch generation = recordVpnWish(DesiredVpnState::disconnected);
                auto disconnect = performDisconnectVPN(helper, QStringLiteral("user"), generation);
                co_await std::move(disconnect);
                co_return;
            }
            case VpnConnectionState::connecting: {
                auto cancel = cancelVpnConnect(helper);
                co_await std::move(cancel);
                co_return;
            }
            case VpnConnectionState::disconnecting: {
                const Epoch generation = recordVpnWish(DesiredVpnState::connected);
                setStatusMessage(connectAfterDisconnectText);
                auto connect = performConnectVPN(helper, generation);
                co_await std::move(connect);
                co_return;
            }
            case VpnConnectionState::disconnected: {
                const Epoch generation = recordVpnWish(DesiredVpnState::connected);
                auto connect = performConnectVPN(helper, generation);
                co_await std::move(connect);
                co_return;
            }
        }
    }

    // 2. Something runs: a disconnect turns into a reconnect when it ends; a connect is cancelled.
    if (desiredVpnState_ == DesiredVpnState::disconnected) {
        recordVpnWish(DesiredVpnState::connected);
        setStatusMessage(connectAfterDisconnectText);
        co_return;
    }
    auto cancel = cancelVpnConnect(helper);
    co_await std::move(cancel);
}

QCoro::Task<> KIVAppState::cancelVpnConnect(KIVHelperModel& helper) {
    // 3. The interrupt reaches the helper even while its model is busy; the cancelled flow
    // stops at its next check point.
    const Epoch generation = recordVpnWish(DesiredVpnState::disconnected);
    setStatusMessage(cancellingText);
    auto interrupt = interruptVpnOperation(helper, generation);
    co_await std::move(interrupt);
    // A press meanwhile asked to connect again; the cancelled flow may have ended first.
    auto trailing = carryOutConnectWish(helper, generation);
    co_await std::move(trailing);
}

QCoro::Task<> KIVAppState::connectVPN(KIVHelperModel& helper) {
    // A connect wish that a running operation already carries out is left alone: a new
    // generation would only cancel it.
    if (desiredVpnState_ == DesiredVpnState::connected && (isVpnBusy() || helper.isBusy())) {
        setStatusMessage(busyText);
        co_return;
    }
    const Epoch generation = recordVpnWish(DesiredVpnState::connected);
    auto connect = performConnectVPN(helper, generation);
    co_await std::move(connect);
}

QCoro::Task<> KIVAppState::performConnectVPN(KIVHelperModel& helper, Epoch generation) {
    // 1. Busy guard.
    if (isVpnBusy() || helper.isBusy()) {
        setStatusMessage(desiredVpnState_ == DesiredVpnState::disconnected ? cancellingText : busyText);
        co_return;
    }

    // 2.
    beginVpnOperation(generation);

    // 3. Token.
    auto tokenTask = authenticatedAccessToken();
    std::optional<QString> token = co_await std::move(tokenTask);
    if (!token) {
        if (isLatestVpnOperation(generation)) setStatusMessage(QStringLiteral("Сначала войдите в аккаунт."));
        vpnBusy_.release(generation);
        co_return;
    }

    // 4. Gate; from here on its token (the same or a renewed one).
    auto gate = ensureEntitlementForConnect(*token, generation);
    token = co_await std::move(gate);
    if (!token) {
        vpnBusy_.release(generation);
        co_return;
    }

    // 5. No access. (When the wish has changed meanwhile, the check point of step 6 ends the
    // flow as cancelled instead.)
    if (!grantsVpnAccess(entitlement_) && isVpnOperationCurrent(generation)) {
        setStatusMessage(entitlement_ ? QStringLiteral("Для VPN нужна активная подписка.")
                                      : QStringLiteral("Не удалось проверить подписку."));
        auto report = submitDiagnostics(QStringLiteral("entitlement_missing_before_connect"),
                                        QStringLiteral("auth_error"), helper.status(),
                                        {{QStringLiteral("message"), statusMessage_.value_or(QString())}});
        co_await std::move(report);
        vpnBusy_.release(generation);
        co_return;
    }

    std::optional<PreparedTunnel> connected;
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        // 6. Check point.
        checkVpnOperation(generation);

        // 7.
        setStatusMessage(QStringLiteral("Готовим VPN-профиль."));
        const QString location = targetLocationId();
        const VpnRoutingMode mode = routingMode();
        const bool rotationRequired = activeTunnel_ && activeTunnel_->rotationRequired;

        // 8. Profile, with one session refresh after a 401. It is prepared without the
        // helper's file: the bring-up writes that right before its "up", so a flow overtaken
        // while it waits for its profile never rewrites the file under a newer tunnel.
        const VPNProfileService profiles = profileServiceFor(generation);
        std::optional<PreparedTunnel> prepared;
        std::exception_ptr refused;
        try {
            auto profile = profiles.resolveProfile(*token, location, mode, rotationRequired);
            prepared = co_await std::move(profile);
        } catch (...) {
            refused = std::current_exception();
        }
        if (refused) {
            if (!isUnauthorizedAPIError(refused)) std::rethrow_exception(refused);
            auto refresh = refreshSessionForRetry();
            const std::optional<QString> renewed = co_await std::move(refresh);
            if (!renewed) std::rethrow_exception(refused);
            checkVpnOperation(generation);
            token = renewed;
            std::exception_ptr again;
            try {
                auto profile = profiles.resolveProfile(*token, location, mode, true);
                prepared = co_await std::move(profile);
            } catch (...) {
                again = std::current_exception();
            }
            if (again) {
                // Only a refusal of the session's own token ends it; a newer one stays.
                if (isUnauthorizedAPIError(again) && isSessionToken(*token)) {
                    expireAuthenticatedSession(kSessionExpiredText);
                }
                std::rethrow_exception(again);
            }
        }

        // 9. Check point, then the bring-up with its recovery.
        checkVpnOperation(generation);
        auto bringUp = connectWithAutopilot(*prepared, *token, helper, generation);
        PreparedTunnel tunnel = co_await std::move(bringUp);

        // 10. Check point, then the report (which never fails).
        checkVpnOperation(generation);
        setActiveTunnel(tunnel);
        auto report = api_.reportVpnConnect(*token, tunnel);
        co_await std::move(report);
        connected = std::move(tunnel);
    } catch (const VpnOperationCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }

    // A failure seen after the wish changed belongs to the cancellation: no error text, no
    // report, and no failover that would move the stored choice.
    if (failure && !isVpnOperationCurrent(generation)) cancelled = true;

    // 12. Cancellation.
    if (cancelled) {
        auto end = endCancelledConnect(helper, generation);
        co_await std::move(end);
        co_return;
    }

    // 13. Failure.
    if (failure) {
        if (!isLatestVpnOperation(generation)) co_return;
        const QString description = localizedDescription(failure);
        setStatusMessage(isRateLimitedAPIError(failure)
                             ? QStringLiteral("Слишком много попыток подключения. Подождите минуту и попробуйте снова.")
                             : description);
        auto report = submitDiagnostics(QStringLiteral("vpn_connect_failed"), QStringLiteral("error"), helper.status(),
                                        {{QStringLiteral("error"), description}});
        co_await std::move(report);
        vpnBusy_.release(generation);
        auto trailing = carryOutLastWish(helper, generation);
        co_await std::move(trailing);
        co_return;
    }

    // 11. Success, named after the location that actually connected.
    if (!isLatestVpnOperation(generation)) co_return;
    const QString name = connectedLocationName(connected->locationId);
    setStatusMessage(QStringLiteral("VPN подключен через ") + name + u'.');
    vpnBusy_.release(generation);
    auto trailing = carryOutLastWish(helper, generation);
    co_await std::move(trailing);
}

QCoro::Task<> KIVAppState::endCancelledConnect(KIVHelperModel& helper, Epoch generation) {
    // An operation started after this one: nothing of this one is shown or sent.
    if (!isLatestVpnOperation(generation)) co_return;
    // The interrupt is this flow's own only while it still holds the flag; whoever cancelled
    // it and took the flag over has sent one already.
    if (vpnBusy_.isOwnedBy(generation)) {
        auto interrupt = helper.interruptWithDisconnect(!antiLeakEnabled());
        co_await std::move(interrupt);
        if (!isLatestVpnOperation(generation)) co_return;
    }
    setStatusMessage(QStringLiteral("Подключение VPN отменено."));
    vpnBusy_.release(generation);
    auto trailing = carryOutLastWish(helper, generation);
    co_await std::move(trailing);
}

QCoro::Task<std::optional<QString>> KIVAppState::ensureEntitlementForConnect(QString accessToken, Epoch generation) {
    const Epoch epoch = accountEpoch_.current();

    // 2.
    std::exception_ptr failure;
    try {
        auto request = api_.entitlement(accessToken);
        Entitlement granted = co_await std::move(request);
        if (isCurrentAccount(epoch)) setEntitlement(std::move(granted));
        co_return accessToken;
    } catch (...) {
        failure = std::current_exception();
    }

    // 4. Any other failure is shown, unless a newer operation has started meanwhile: its text
    // stays.
    if (!isUnauthorizedAPIError(failure)) {
        if (isLatestVpnOperation(generation)) setStatusMessage(localizedDescription(failure));
        co_return std::nullopt;
    }

    // 3. One session refresh and one more request.
    auto refresh = refreshSessionForRetry();
    const std::optional<QString> renewed = co_await std::move(refresh);
    if (!renewed) co_return std::nullopt;
    try {
        auto request = api_.entitlement(*renewed);
        Entitlement granted = co_await std::move(request);
        if (isCurrentAccount(epoch)) setEntitlement(std::move(granted));
        co_return QString(*renewed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isUnauthorizedAPIError(failure)) {
        if (isSessionToken(*renewed)) expireAuthenticatedSession(kSessionExpiredText);
        co_return std::nullopt;
    }
    if (isLatestVpnOperation(generation)) setStatusMessage(localizedDescription(failure));
    co_return std::nullopt;
}
