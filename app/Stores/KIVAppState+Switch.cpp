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
const QString switchStoppedText = QStringLiteral("Переключение сервера отменено.");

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

    // The account signed in now is the one the switch serves: once it ends during a renewal,
    // the switch ends without a word.
    std::optional<QString> token;
    bool accountEnded = false;
    try {
        auto tokenTask = accountFlow().step(authenticatedAccessToken());
        token = co_await std::move(tokenTask);
    } catch (const VpnOperationCancelled&) {
        accountEnded = true;
    }
    if (accountEnded) co_return;
    if (!token) {
        setStatusMessage(QStringLiteral("Сначала войдите в аккаунт."));
        co_return;
    }
    // A renewal suspends: an operation may have started meanwhile.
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
    const VpnFlow flow = vpnFlow(generation);
    setStatusMessage(QStringLiteral("Переключаем сервер VPN."));

    std::optional<PreparedTunnel> next;
    bool stopped = false;
    std::exception_ptr failure;
    try {
        // Prepared without the helper's file, which is written below.
        auto profile = flow.step(profileServiceFor(flow).resolveProfile(*token, target, routingMode(), false));
        next = co_await std::move(profile);
        // The file describes the new tunnel before the old one goes down.
        setActiveTunnel(next);
        auto write = flow.step(writeHelperConfiguration(next->config));
        co_await std::move(write);
        // The old tunnel goes, the kill switch stays.
        auto down = flow.step(helper.runCommand(KIVHelperCommand::downKeepAntiLeak(), VpnConnectionState::disconnecting,
                                                kDisconnectedText));
        co_await std::move(down);
        auto up = flow.step(helper.connectTunnel(antiLeakEnabled()));
        co_await std::move(up);
        if (helper.status().state != VpnConnectionState::connected) {
            throw VpnAutopilotRuntimeError::connectFailed(
                helperFailureText(helper.message(), QStringLiteral("VPN switch failed.")));
        }

        // The reports, which never fail: the old tunnel's end first. The new tunnel runs, so
        // the service hears of it whatever the user asks meanwhile, until the account ends.
        auto ended =
            flow.accountOnly().step(api_.reportVpnDisconnect(*token, previous, QStringLiteral("server_switch")));
        co_await std::move(ended);
        auto started = flow.accountOnly().step(api_.reportVpnConnect(*token, *next));
        co_await std::move(started);
        // The tunnel moved, but the wish changed during the reports: the switch is not
        // announced, and the wish is carried out.
        flow.check();
    } catch (const VpnOperationCancelled&) {
        stopped = true;
    } catch (...) {
        failure = std::current_exception();
    }

    if (stopped) {
        auto end = endStoppedFlow(helper, flow, switchStoppedText, false);
        co_await std::move(end);
        co_return;
    }
    if (!failure) {
        const QString name = connectedLocationName(next->locationId);
        setStatusMessage(QStringLiteral("VPN переключен на ") + name + u'.');
        vpnBusy_.release(generation);
        co_return;
    }

    // The previous tunnel back, while the user still wants the switch's outcome: whoever
    // changed the wish decides about the tunnel, and it is carried out when the switch ends.
    setActiveTunnel(previous);
    bool previousIsBack = false;
    if (previous) {
        try {
            // Its file is written again first; the reconnect is tried even when that fails.
            try {
                auto rewrite = flow.step(writeHelperConfiguration(previous->config));
                co_await std::move(rewrite);
            } catch (const VpnOperationCancelled&) {
                throw;
            } catch (...) {
            }
            auto reconnect = flow.step(helper.connectTunnel(antiLeakEnabled()));
            co_await std::move(reconnect);
            setStoredSelectedLocationId(previousLocationId);
            previousIsBack = helper.status().state == VpnConnectionState::connected;
            if (!previousIsBack) setActiveTunnel(std::nullopt);
        } catch (const VpnOperationCancelled&) {
            stopped = true;
        }
    }
    // The failure is reported whatever the user asks meanwhile; the report goes nowhere once
    // the account has ended.
    try {
        auto report = flow.step(submitDiagnostics(flow.account(), QStringLiteral("vpn_server_switch_failed"),
                                                  QStringLiteral("error"), helper.status(),
                                                  {{QStringLiteral("error"), localizedDescription(failure)},
                                                   {QStringLiteral("previous_location_id"), previousLocationId},
                                                   {QStringLiteral("next_location_id"), target}}));
        co_await std::move(report);
    } catch (const VpnOperationCancelled&) {
        stopped = true;
    }
    if (stopped) {
        auto end = endStoppedFlow(helper, flow, switchStoppedText, false);
        co_await std::move(end);
        co_return;
    }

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
}
