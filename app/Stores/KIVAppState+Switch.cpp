// The user's server choice, and moving a running tunnel to another location without a full
// disconnect: the new profile, the old tunnel down with the kill switch kept, the new one up,
// and the previous tunnel put back when the new one fails.
#include "Stores/KIVAppState.h"
#include "Stores/StateFlowShared.h"

#include "Stores/VpnFlowErrors.h"
#include "Support/KIVError.h"
#include "Support/KIVUserFacingText.h"
#include "Support/TextHelpers.h"

#include <exception>

namespace {

const QString switchFailedText = QStringLiteral("Не удалось переключиться на выбранный сервер.");

// The failure text with the cause behind it, when the cause has a text worth showing.
QString withCause(const QString& cause) {
    const std::optional<QString> shown = KIVUserFacingText::status(cause);
    return shown ? switchFailedText + u' ' + *shown : switchFailedText;
}

}  // namespace

void KIVAppState::selectLocation(const VpnLocation& location) {
    setStoredSelectedLocationId(location.id);
    setServerSelectionMode(QStringLiteral("manual"));
    setAutoServerEnabled(false);
    setStatusMessage(QStringLiteral("Выбран сервер: ") + location.displayName() + u'.');
}

QCoro::Task<> KIVAppState::applySelectedLocationIfConnected(KIVHelperModel& helper) {
    if (helper.status().state == VpnConnectionState::connected) {
        auto move = switchConnectedVPNLocation(helper);
        co_await std::move(move);
        co_return;
    }
    // The running operation owns the prepared tunnel; the warm-up waits for the next pick.
    if (isVpnBusy() || helper.isBusy()) co_return;
    auto warmUp = prepareSelectedProfile(false);
    co_await std::move(warmUp);
}

QCoro::Task<> KIVAppState::switchConnectedVPNLocation(KIVHelperModel& helper) {
    const QString busyText = QStringLiteral("Дождитесь завершения текущей операции VPN.");

    if (isVpnBusy() || helper.isBusy()) {
        setStatusMessage(busyText);
        co_return;
    }

    // The account signed in now is the one the switch serves.
    const Epoch account = accountEpoch_.current();
    auto tokenTask = authenticatedAccessToken();
    const std::optional<QString> token = co_await std::move(tokenTask);
    if (!token) {
        setStatusMessage(QStringLiteral("Сначала войдите в аккаунт."));
        co_return;
    }
    // A renewal suspends: an operation may have started meanwhile, or the account ended.
    if (!isCurrentAccount(account)) co_return;
    if (isVpnBusy() || helper.isBusy()) {
        setStatusMessage(busyText);
        co_return;
    }

    const std::optional<PreparedTunnel> previous = activeTunnel_;
    const QString previousLocationId = previous ? previous->locationId : storedSelectedLocationId();
    const QString target = targetLocationId();

    if (previous && previous->locationId == target) {
        setStatusMessage(QStringLiteral("Этот сервер уже подключен."));
        co_return;
    }

    // The switch's own wish and generation.
    const Epoch generation = recordVpnWish(DesiredVpnState::connected);
    beginVpnOperation(generation);
    const RunningVpnFlow running(runningVpnFlows_);
    const VpnFlow flow = vpnFlow(generation);
    setStatusMessage(QStringLiteral("Переключаем сервер VPN."));

    std::optional<PreparedTunnel> next;
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        // Prepared without the helper's file, which is written below, and stopped at its
        // first check point once the wish or the account has changed.
        auto profile = profileServiceFor(flow).resolveProfile(*token, target, routingMode(), false);
        next = co_await std::move(profile);
        checkVpnFlow(flow);
        // The file describes the new tunnel before the old one goes down.
        setActiveTunnel(next);
        auto write = writeHelperConfiguration(next->config);
        co_await std::move(write);
        // The old tunnel goes, the kill switch stays.
        auto down = helper.runCommand(KIVHelperCommand::downKeepAntiLeak(), VpnConnectionState::disconnecting,
                                      kDisconnectedText);
        co_await std::move(down);
        checkVpnFlow(flow);
        auto up = helper.connectTunnel(antiLeakEnabled());
        co_await std::move(up);
        checkVpnFlow(flow);
        if (helper.status().state != VpnConnectionState::connected) {
            throw VpnAutopilotRuntimeError::connectFailed(
                helperFailureText(helper.message(), QStringLiteral("VPN switch failed.")));
        }
    } catch (const VpnOperationCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isVpnFlowCurrent(flow)) cancelled = true;

    if (cancelled) {
        auto end = endStoppedSwitch(helper, flow);
        co_await std::move(end);
        co_return;
    }

    if (failure) {
        if (!isLatestVpnOperation(generation)) co_return;
        setActiveTunnel(previous);
        bool previousIsBack = false;
        if (previous) {
            // The previous tunnel back; its file is written again first.
            try {
                auto rewrite = writeHelperConfiguration(previous->config);
                co_await std::move(rewrite);
            } catch (...) {
            }
            // Not once the user wants something else or the account ended: whoever changed
            // the wish decides about the tunnel.
            if (isVpnFlowCurrent(flow)) {
                auto reconnect = helper.connectTunnel(antiLeakEnabled());
                co_await std::move(reconnect);
                setStoredSelectedLocationId(previousLocationId);
                previousIsBack = helper.status().state == VpnConnectionState::connected;
                if (!previousIsBack && isCurrentAccount(flow.account)) setActiveTunnel(std::nullopt);
            }
        }
        auto report = submitDiagnostics(flow.account, QStringLiteral("vpn_server_switch_failed"),
                                        QStringLiteral("error"), helper.status(),
                                        {{QStringLiteral("error"), localizedDescription(failure)},
                                         {QStringLiteral("previous_location_id"), previousLocationId},
                                         {QStringLiteral("next_location_id"), target}});
        co_await std::move(report);
        // A wish given meanwhile (a disconnect, a cancel) is carried out instead of announced.
        if (!isVpnFlowCurrent(flow)) {
            auto end = endStoppedSwitch(helper, flow);
            co_await std::move(end);
            co_return;
        }
        if (!isLatestVpnOperation(generation)) co_return;
        if (previousIsBack) {
            setStatusMessage(QStringLiteral("Не удалось переключиться на выбранный сервер. Вернули предыдущий."));
        } else if (previous) {
            // Only a tunnel that is up again is reported as back.
            setStatusMessage(withCause(helperFailureText(helper.message(), QString())));
        } else {
            // No previous tunnel was known: nothing comes back.
            setStatusMessage(withCause(localizedDescription(failure)));
        }
        vpnBusy_.release(generation);
        co_return;
    }

    // The reports, which never fail: the old tunnel's end first. Nothing more goes to the
    // service once the account has ended.
    auto ended = api_.reportVpnDisconnect(*token, previous, QStringLiteral("server_switch"));
    co_await std::move(ended);
    if (isCurrentAccount(flow.account)) {
        auto started = api_.reportVpnConnect(*token, *next);
        co_await std::move(started);
    }

    // The tunnel moved, but the wish or the account changed during the reports: the switch
    // is not announced, and the wish is carried out.
    if (!isVpnFlowCurrent(flow)) {
        auto end = endStoppedSwitch(helper, flow);
        co_await std::move(end);
        co_return;
    }
    if (!isLatestVpnOperation(generation)) co_return;
    const QString name = connectedLocationName(next->locationId);
    setStatusMessage(QStringLiteral("VPN переключен на ") + name + u'.');
    vpnBusy_.release(generation);
}

QCoro::Task<> KIVAppState::endStoppedSwitch(KIVHelperModel& helper, VpnFlow flow) {
    if (!isLatestVpnOperation(flow.generation)) co_return;
    // Only the account ended: the tunnel stays as the helper has it, and sign-out's text stays.
    if (isVpnOperationCurrent(flow.generation)) {
        vpnBusy_.release(flow.generation);
        co_return;
    }
    // Whoever changed the wish decides about the tunnel. A disconnect only answered that an
    // operation runs, and a press after a cancel was promised a reconnect: the last wish is
    // carried out here.
    setStatusMessage(QStringLiteral("Переключение сервера отменено."));
    vpnBusy_.release(flow.generation);
    auto trailing = carryOutLastWish(helper, flow.generation);
    co_await std::move(trailing);
}
