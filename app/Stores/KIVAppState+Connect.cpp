// The power toggle, the connect command, the connect pipeline and its subscription gate.
#include "Stores/KIVAppState.h"
#include "Stores/StateFlowShared.h"

#include "Stores/VpnFlowErrors.h"
#include "Support/KIVError.h"
#include "Support/TextHelpers.h"

#include <exception>

namespace {

const QString busyText = QStringLiteral("Операция VPN уже выполняется.");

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
                announceVpnWork(VpnWork::connectAfterDisconnect);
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
        announceVpnWork(VpnWork::connectAfterDisconnect);
        co_return;
    }
    auto cancel = cancelVpnConnect(helper);
    co_await std::move(cancel);
}

QCoro::Task<> KIVAppState::cancelVpnConnect(KIVHelperModel& helper) {
    // The interrupt reaches the helper even while its model is busy; the cancelled flow stops
    // at its next check point.
    const Epoch generation = recordVpnWish(DesiredVpnState::disconnected);
    announceVpnWork(VpnWork::cancelConnect);
    auto interrupt = interruptVpnOperation(helper, generation);
    co_await std::move(interrupt);
    // A press meanwhile asked to connect again; the cancelled flow may have ended first.
    auto trailing = carryOutConnectWish(helper);
    co_await std::move(trailing);
    settleVpnStatusText(helper);
}

QCoro::Task<> KIVAppState::connectVPN(KIVHelperModel& helper) {
    // A connect wish that a running operation already carries out for the account signed in
    // now is left alone: a new generation would only cancel it.
    if (signedInAccountWantsConnection() && (isVpnBusy() || helper.isBusy())) {
        setStatusMessage(busyText);
        co_return;
    }
    const Epoch generation = recordVpnWish(DesiredVpnState::connected);
    auto connect = performConnectVPN(helper, generation);
    co_await std::move(connect);
}

QCoro::Task<> KIVAppState::performConnectVPN(KIVHelperModel& helper, Epoch generation) {
    if (isVpnBusy() || helper.isBusy()) {
        if (desiredVpnState_ == DesiredVpnState::disconnected) {
            announceVpnWork(VpnWork::cancelConnect);
        } else {
            setStatusMessage(busyText);
        }
        co_return;
    }
    beginVpnOperation(generation);
    // The account signed in now is the one this connect serves, to its end.
    const VpnFlow flow = vpnFlow(generation);

    std::optional<PreparedTunnel> connected;
    bool stopped = false;
    // Once its report is on its way the tunnel is the service's to know of: a flow stopped
    // then leaves it to the trailing rule, which reports its end.
    bool reported = false;
    std::exception_ptr failure;
    try {
        // A renewal suspends: once the wish or the account has changed meanwhile, the connect
        // ends before even the subscription is asked for.
        auto tokenTask = flow.step(authenticatedAccessToken());
        std::optional<QString> token = co_await std::move(tokenTask);
        if (!token) {
            setStatusMessage(QStringLiteral("Сначала войдите в аккаунт."));
            vpnBusy_.release(generation);
            co_return;
        }

        // The gate hands back the token to use from here on (the same or a renewed one).
        auto gate = ensureEntitlementForConnect(*token, flow);
        token = co_await std::move(gate);
        if (!token) {
            vpnBusy_.release(generation);
            co_return;
        }

        if (!grantsVpnAccess(entitlement_)) {
            const QString refusal = entitlement_ ? QStringLiteral("Для VPN нужна активная подписка.")
                                                 : QStringLiteral("Не удалось проверить подписку.");
            setStatusMessage(refusal);
            // The connect ends here whatever the user asks meanwhile; the report goes nowhere
            // once the account has ended.
            auto report = submitDiagnostics(flow.account(), QStringLiteral("entitlement_missing_before_connect"),
                                            QStringLiteral("auth_error"), helper.status(),
                                            {{QStringLiteral("message"), statusMessage_.value_or(QString())}});
            co_await std::move(report);
            // A disconnect or cancel asked for meanwhile is carried out, but no connect of this
            // account is started: it would find the same subscription. (The next account's is
            // its own.) A connect promised meanwhile gives way to how this one ended.
            auto finish = finishVpnOperation(helper, flow,
                                             flow.accountEnded() ? TrailingWish::either : TrailingWish::disconnectOnly);
            co_await std::move(finish);
            if (!flow.accountEnded()) withdrawVpnConnectPromise(helper, refusal);
            co_return;
        }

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
            auto profile = flow.step(profiles.resolveProfile(*token, location, mode, rotationRequired));
            prepared = co_await std::move(profile);
        } catch (const VpnOperationCancelled&) {
            throw;
        } catch (...) {
            refused = std::current_exception();
        }
        if (refused) {
            if (!isUnauthorizedAPIError(refused)) std::rethrow_exception(refused);
            auto refresh = flow.step(refreshSessionForRetry());
            const std::optional<QString> renewed = co_await std::move(refresh);
            if (!renewed) std::rethrow_exception(refused);
            token = renewed;
            std::exception_ptr again;
            try {
                auto profile = flow.step(profiles.resolveProfile(*token, location, mode, true));
                prepared = co_await std::move(profile);
            } catch (const VpnOperationCancelled&) {
                throw;
            } catch (...) {
                again = std::current_exception();
            }
            if (again) {
                // Only a refusal of the session's own token ends it.
                if (isUnauthorizedAPIError(again) && isSessionToken(*token)) {
                    expireAuthenticatedSession(kSessionExpiredText);
                }
                std::rethrow_exception(again);
            }
        }

        auto bringUp = connectWithAutopilot(*prepared, *token, helper, flow);
        PreparedTunnel tunnel = co_await std::move(bringUp);

        setActiveTunnel(tunnel);
        reported = true;
        auto report = flow.step(api_.reportVpnConnect(*token, tunnel));
        co_await std::move(report);
        connected = std::move(tunnel);
    } catch (const VpnOperationCancelled&) {
        stopped = true;
    } catch (...) {
        failure = std::current_exception();
    }

    if (stopped) {
        auto end = endStoppedFlow(helper, flow, kConnectCancelledText, !reported);
        co_await std::move(end);
        co_return;
    }

    if (failure) {
        const QString description = localizedDescription(failure);
        setStatusMessage(isRateLimitedAPIError(failure)
                             ? QStringLiteral("Слишком много попыток подключения. Подождите минуту и попробуйте снова.")
                             : description);
        // The failure stands whatever the user asks meanwhile: the trailing rule carries that
        // out. The report goes nowhere once the account has ended.
        auto report = submitDiagnostics(flow.account(), QStringLiteral("vpn_connect_failed"), QStringLiteral("error"),
                                        helper.status(), {{QStringLiteral("error"), description}});
        co_await std::move(report);
        auto finish = finishVpnOperation(helper, flow);
        co_await std::move(finish);
        co_return;
    }

    // Named after the location that actually connected.
    const QString name = connectedLocationName(connected->locationId);
    setStatusMessage(QStringLiteral("VPN подключен через ") + name + u'.');
    auto finish = finishVpnOperation(helper, flow);
    co_await std::move(finish);
}

QCoro::Task<std::optional<QString>> KIVAppState::ensureEntitlementForConnect(QString accessToken, VpnFlow flow) {
    // A flow called off meanwhile neither renews the session nor shows anything: the step
    // ends it as cancelled.
    std::exception_ptr failure;
    try {
        auto request = flow.step(api_.entitlement(accessToken));
        Entitlement granted = co_await std::move(request);
        setEntitlement(std::move(granted));
        co_return accessToken;
    } catch (const VpnOperationCancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isUnauthorizedAPIError(failure)) {
        setStatusMessage(localizedDescription(failure));
        co_return std::nullopt;
    }

    // One session renewal and one more request.
    auto refresh = flow.step(refreshSessionForRetry());
    const std::optional<QString> renewed = co_await std::move(refresh);
    if (!renewed) co_return std::nullopt;
    try {
        auto request = flow.step(api_.entitlement(*renewed));
        Entitlement granted = co_await std::move(request);
        setEntitlement(std::move(granted));
        co_return QString(*renewed);
    } catch (const VpnOperationCancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isUnauthorizedAPIError(failure)) {
        if (isSessionToken(*renewed)) expireAuthenticatedSession(kSessionExpiredText);
        co_return std::nullopt;
    }
    setStatusMessage(localizedDescription(failure));
    co_return std::nullopt;
}
