// Taking the tunnel down: the helper's command, the report to the service, and a reconnect
// when the wish turned back to "connected" meanwhile.
#include "Stores/KIVAppState.h"
#include "Stores/StateFlowShared.h"

#include "Stores/VpnFlowErrors.h"

QCoro::Task<> KIVAppState::disconnectVPN(KIVHelperModel& helper) {
    // A disconnect wish that a running operation already carries out is left alone, whoever
    // asked for it: the trailing rule carries out a disconnect whoever is signed in by then.
    if (desiredVpnState_ == DesiredVpnState::disconnected && (isVpnBusy() || helper.isBusy())) {
        announceVpnWork(VpnWork::disconnect);
        co_return;
    }
    const Epoch generation = recordVpnWish(DesiredVpnState::disconnected);
    auto disconnect = performDisconnectVPN(helper, QStringLiteral("user"), generation);
    co_await std::move(disconnect);
}

QCoro::Task<> KIVAppState::performDisconnectVPN(KIVHelperModel& helper, QString reason, Epoch generation) {
    const VpnConnectionState state = helper.status().state;

    // Already down.
    if (state == VpnConnectionState::disconnected && !helper.isBusy()) {
        setActiveTunnel(std::nullopt);
        setStatusMessage(kDisconnectedText);
        if (desiredVpnState_ == DesiredVpnState::connected) {
            auto reconnect = performConnectVPN(helper, vpnOperationGeneration_.next());
            co_await std::move(reconnect);
        }
        co_return;
    }

    // A connect of this object is bringing the helper up: interrupt it now. The connect
    // stops at its next check point without a report or a reconnect.
    if (isVpnBusy() && state == VpnConnectionState::connecting) {
        announceVpnWork(VpnWork::cancelConnect);
        const VpnFlow flow = wishAccountFlow();
        auto interrupt = interruptVpnOperation(helper, generation);
        co_await std::move(interrupt);
        // Sign-out has forgotten the tunnel already, and the next account's is its own.
        if (!flow.accountEnded()) setActiveTunnel(std::nullopt);
        // A press meanwhile asked to connect again; the interrupted connect may have ended first.
        auto trailing = carryOutConnectWish(helper);
        co_await std::move(trailing);
        settleVpnStatusText(helper);
        co_return;
    }

    // Nothing runs.
    if (!isVpnBusy() && !helper.isBusy()) {
        auto down = takeTunnelDown(helper, reason, generation);
        co_await std::move(down);
        // The wish turned back to "connected" meanwhile, by the account signed in now.
        if (signedInAccountWantsConnection() && isLatestVpnOperation(generation)) {
            auto reconnect = performConnectVPN(helper, vpnOperationGeneration_.next());
            co_await std::move(reconnect);
        }
        co_return;
    }

    // Another operation runs and carries the wish out when it ends.
    if (desiredVpnState_ == DesiredVpnState::disconnected) {
        announceVpnWork(VpnWork::disconnect);
    } else {
        announceVpnWork(VpnWork::connectAfterOperation);
    }
}

QCoro::Task<> KIVAppState::takeTunnelDown(KIVHelperModel& helper, QString reason, Epoch generation) {
    beginVpnOperation(generation);
    // The account the disconnect was asked under: the service hears of the tunnel's end only
    // while that account is signed in, and once it has ended (before or during the command)
    // nothing is shown and a tunnel the next account prepared is not forgotten. Whatever the
    // user asks meanwhile, the disconnect runs to its end.
    const VpnFlow flow = wishAccountFlow();
    bool accountEnded = false;
    try {
        // With the anti-leak setting on the kill switch stays armed.
        auto down = flow.step(helper.runCommand(KIVHelperCommand::down(antiLeakEnabled()),
                                                VpnConnectionState::disconnecting, kDisconnectedText));
        co_await std::move(down);

        if (helper.status().state != VpnConnectionState::disconnected) {
            // The tunnel is still there: say so, keep it, and tell the service nothing.
            if (isLatestVpnOperation(generation)) {
                setStatusMessage(helperFailureText(helper.message(), QStringLiteral("Не удалось отключить VPN.")));
            }
            vpnBusy_.release(generation);
            co_return;
        }
        // The report, while signed in, with the token as it stands.
        if (session_) {
            auto report = flow.step(api_.reportVpnDisconnect(session_->accessToken, activeTunnel_, reason));
            co_await std::move(report);
        }
    } catch (const VpnOperationCancelled&) {
        accountEnded = true;
    }
    // Once the account has ended, sign-out's text stays, and so does a tunnel the next account
    // prepared meanwhile.
    if (!accountEnded) {
        setActiveTunnel(std::nullopt);
        if (isLatestVpnOperation(generation)) setStatusMessage(kDisconnectedText);
    }
    vpnBusy_.release(generation);
    // A disconnect asked for after the account ended was promised from this one.
    settleVpnStatusText(helper);
}
