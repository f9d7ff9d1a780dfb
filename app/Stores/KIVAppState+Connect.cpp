// The power toggle, the connect command, the connect pipeline and its subscription gate.
#include "Stores/KIVAppState.h"
#include "Stores/StateFlowShared.h"

#include "Stores/VpnFlowErrors.h"
#include "Support/KIVError.h"
#include "Support/TextHelpers.h"

#include <exception>

namespace {

const QString busyText = QStringLiteral("Операция VPN уже выполняется.");
const QString connectAfterDisconnectText = QStringLiteral("Подключим VPN после отключения.");

bool grantsVpnAccess(const std::optional<Entitlement>& entitlement) {
    return entitlement && (entitlement->active || entitlement->vpnAccess);
}

}  // namespace

QCoro::Task<> KIVAppState::toggleVPNPower(KIVHelperModel& helper) {
    // Nothing runs: the helper's state decides.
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

    // Something runs: a disconnect turns into a reconnect when it ends; a connect is cancelled.
    if (desiredVpnState_ == DesiredVpnState::disconnected) {
        recordVpnWish(DesiredVpnState::connected);
        setStatusMessage(connectAfterDisconnectText);
        co_return;
    }
    auto cancel = cancelVpnConnect(helper);
    co_await std::move(cancel);
}

QCoro::Task<> KIVAppState::cancelVpnConnect(KIVHelperModel& helper) {
    // The interrupt reaches the helper even while its model is busy; the cancelled flow stops
    // at its next check point.
    const Epoch generation = recordVpnWish(DesiredVpnState::disconnected);
    setStatusMessage(kCancellingConnectText);
    auto interrupt = interruptVpnOperation(helper, generation);
    co_await std::move(interrupt);
    // A press meanwhile asked to connect again; the cancelled flow may have ended first.
    auto trailing = carryOutConnectWish(helper, generation);
    co_await std::move(trailing);
    settleVpnStatusText(helper);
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
    if (isVpnBusy() || helper.isBusy()) {
        setStatusMessage(desiredVpnState_ == DesiredVpnState::disconnected ? kCancellingConnectText : busyText);
        co_return;
    }
    beginVpnOperation(generation);
    const RunningVpnFlow running(runningVpnFlows_);
    // The account signed in now is the one this connect serves, to its end.
    const VpnFlow flow = vpnFlow(generation);

    auto tokenTask = authenticatedAccessToken();
    std::optional<QString> token = co_await std::move(tokenTask);
    // A renewal suspends: a wish changed meanwhile ends the connect before even the
    // subscription is asked for.
    if (!isVpnOperationCurrent(generation)) {
        auto end = endCancelledConnect(helper, flow, true);
        co_await std::move(end);
        co_return;
    }
    if (!token) {
        if (isLatestVpnOperation(generation)) setStatusMessage(QStringLiteral("Сначала войдите в аккаунт."));
        vpnBusy_.release(generation);
        co_return;
    }

    // The gate hands back the token to use from here on (the same or a renewed one).
    auto gate = ensureEntitlementForConnect(*token, flow);
    token = co_await std::move(gate);
    if (!isVpnFlowCurrent(flow)) {
        auto end = endCancelledConnect(helper, flow, true);
        co_await std::move(end);
        co_return;
    }
    if (!token) {
        vpnBusy_.release(generation);
        co_return;
    }

    if (!grantsVpnAccess(entitlement_)) {
        setStatusMessage(entitlement_ ? QStringLiteral("Для VPN нужна активная подписка.")
                                      : QStringLiteral("Не удалось проверить подписку."));
        auto report = submitDiagnostics(flow.account, QStringLiteral("entitlement_missing_before_connect"),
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
        checkVpnFlow(flow);

        setStatusMessage(QStringLiteral("Готовим VPN-профиль."));
        const QString location = targetLocationId();
        const VpnRoutingMode mode = routingMode();
        const bool rotationRequired = activeTunnel_ && activeTunnel_->rotationRequired;

        // The profile, with one session renewal after a 401. It is prepared without the
        // helper's file: the bring-up writes that right before its "up", so a flow overtaken
        // while it waits for its profile never rewrites the file under a newer tunnel.
        const VPNProfileService profiles = profileServiceFor(flow);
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
            // A cancelled flow renews nothing.
            checkVpnFlow(flow);
            auto refresh = refreshSessionForRetry();
            const std::optional<QString> renewed = co_await std::move(refresh);
            checkVpnFlow(flow);
            if (!renewed) std::rethrow_exception(refused);
            token = renewed;
            std::exception_ptr again;
            try {
                auto profile = profiles.resolveProfile(*token, location, mode, true);
                prepared = co_await std::move(profile);
            } catch (...) {
                again = std::current_exception();
            }
            if (again) {
                // Only a refusal of the session's own token ends it, and never for a flow the
                // user has called off meanwhile.
                checkVpnFlow(flow);
                if (isUnauthorizedAPIError(again) && isSessionToken(*token)) {
                    expireAuthenticatedSession(kSessionExpiredText);
                }
                std::rethrow_exception(again);
            }
        }

        checkVpnFlow(flow);
        auto bringUp = connectWithAutopilot(*prepared, *token, helper, flow);
        PreparedTunnel tunnel = co_await std::move(bringUp);

        // The last check point; the report never fails.
        checkVpnFlow(flow);
        setActiveTunnel(tunnel);
        auto report = api_.reportVpnConnect(*token, tunnel);
        co_await std::move(report);
        connected = std::move(tunnel);
    } catch (const VpnOperationCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }

    // A failure seen after the wish or the account changed belongs to the cancellation: no
    // error text, no report, and no failover that would move the stored choice.
    if (failure && !isVpnFlowCurrent(flow)) cancelled = true;

    if (cancelled) {
        auto end = endCancelledConnect(helper, flow, true);
        co_await std::move(end);
        co_return;
    }

    if (failure) {
        if (!isLatestVpnOperation(generation)) co_return;
        const QString description = localizedDescription(failure);
        setStatusMessage(isRateLimitedAPIError(failure)
                             ? QStringLiteral("Слишком много попыток подключения. Подождите минуту и попробуйте снова.")
                             : description);
        auto report = submitDiagnostics(flow.account, QStringLiteral("vpn_connect_failed"), QStringLiteral("error"),
                                        helper.status(), {{QStringLiteral("error"), description}});
        co_await std::move(report);
        vpnBusy_.release(generation);
        auto trailing = carryOutLastWish(helper, generation);
        co_await std::move(trailing);
        co_return;
    }

    // The tunnel came up and was reported, but the wish or the account changed during the
    // report: the success is not announced, and the trailing rule carries out the wish.
    if (!isVpnFlowCurrent(flow)) {
        auto end = endCancelledConnect(helper, flow, false);
        co_await std::move(end);
        co_return;
    }

    // Named after the location that actually connected.
    if (!isLatestVpnOperation(generation)) co_return;
    const QString name = connectedLocationName(connected->locationId);
    setStatusMessage(QStringLiteral("VPN подключен через ") + name + u'.');
    vpnBusy_.release(generation);
    auto trailing = carryOutLastWish(helper, generation);
    co_await std::move(trailing);
}

QCoro::Task<> KIVAppState::endCancelledConnect(KIVHelperModel& helper, VpnFlow flow, bool interrupt) {
    // An operation started after this one: nothing of this one is shown or sent.
    if (!isLatestVpnOperation(flow.generation)) co_return;
    // Only the account ended, the wish stands: sign-out leaves the tunnel as the helper has it
    // and shows its own text, so the flow just lets go.
    if (isVpnOperationCurrent(flow.generation)) {
        vpnBusy_.release(flow.generation);
        co_return;
    }
    // The interrupt is this flow's own only while it still holds the flag; whoever cancelled
    // it and took the flag over has sent one already.
    if (interrupt && vpnBusy_.isOwnedBy(flow.generation)) {
        auto down = helper.interruptWithDisconnect(!antiLeakEnabled());
        co_await std::move(down);
        if (!isLatestVpnOperation(flow.generation)) co_return;
    }
    setStatusMessage(kConnectCancelledText);
    vpnBusy_.release(flow.generation);
    auto trailing = carryOutLastWish(helper, flow.generation);
    co_await std::move(trailing);
}

QCoro::Task<std::optional<QString>> KIVAppState::ensureEntitlementForConnect(QString accessToken, VpnFlow flow) {
    std::exception_ptr failure;
    try {
        auto request = api_.entitlement(accessToken);
        Entitlement granted = co_await std::move(request);
        if (isCurrentAccount(flow.account)) setEntitlement(std::move(granted));
        co_return accessToken;
    } catch (...) {
        failure = std::current_exception();
    }

    // A flow called off meanwhile neither renews the session nor shows anything: its caller
    // ends it as cancelled.
    if (!isVpnFlowCurrent(flow)) co_return std::nullopt;
    if (!isUnauthorizedAPIError(failure)) {
        setStatusMessage(localizedDescription(failure));
        co_return std::nullopt;
    }

    // One session renewal and one more request.
    auto refresh = refreshSessionForRetry();
    const std::optional<QString> renewed = co_await std::move(refresh);
    if (!renewed || !isVpnFlowCurrent(flow)) co_return std::nullopt;
    try {
        auto request = api_.entitlement(*renewed);
        Entitlement granted = co_await std::move(request);
        if (isCurrentAccount(flow.account)) setEntitlement(std::move(granted));
        co_return QString(*renewed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isVpnFlowCurrent(flow)) co_return std::nullopt;
    if (isUnauthorizedAPIError(failure)) {
        if (isSessionToken(*renewed)) expireAuthenticatedSession(kSessionExpiredText);
        co_return std::nullopt;
    }
    setStatusMessage(localizedDescription(failure));
    co_return std::nullopt;
}
