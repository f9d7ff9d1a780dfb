// The user's server choice, and moving a running tunnel to another location without a full
// disconnect: the new profile, the old tunnel down with the kill switch kept, the new one up,
// and the previous tunnel put back when the new one fails.
#include "Stores/KIVAppState.h"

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

    // 1.
    if (isVpnBusy() || helper.isBusy()) {
        setStatusMessage(busyText);
        co_return;
    }

    // 2. Token. (A renewal suspends: an operation may have started meanwhile.)
    auto tokenTask = authenticatedAccessToken();
    const std::optional<QString> token = co_await std::move(tokenTask);
    if (!token) {
        setStatusMessage(QStringLiteral("Сначала войдите в аккаунт."));
        co_return;
    }
    if (isVpnBusy() || helper.isBusy()) {
        setStatusMessage(busyText);
        co_return;
    }

    // 3.
    const std::optional<PreparedTunnel> previous = activeTunnel_;
    const QString previousLocationId = previous ? previous->locationId : storedSelectedLocationId();
    const QString target = targetLocationId();

    // 4.
    if (previous && previous->locationId == target) {
        setStatusMessage(QStringLiteral("Этот сервер уже подключен."));
        co_return;
    }

    // 5. The switch's own wish and generation.
    const Epoch generation = recordVpnWish(DesiredVpnState::connected);
    beginVpnOperation(generation);
    setStatusMessage(QStringLiteral("Переключаем сервер VPN."));

    std::optional<PreparedTunnel> next;
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        // 6. Prepared without the helper's file, which step 8 writes.
        auto profile = profileService_.prepareProfile(*token, target, routingMode(), false);
        next = co_await std::move(profile);
        // 7.
        checkVpnOperation(generation);
        // 8. The file describes the new tunnel before the old one goes down.
        setActiveTunnel(next);
        auto write = writeHelperConfiguration(next->config);
        co_await std::move(write);
        // 9. The old tunnel goes, the kill switch stays.
        auto down = helper.runCommand(KIVHelperCommand::downKeepAntiLeak(), VpnConnectionState::disconnecting,
                                      QStringLiteral("VPN отключен."));
        co_await std::move(down);
        // 10.
        checkVpnOperation(generation);
        // 11.
        auto up = helper.connectTunnel(antiLeakEnabled());
        co_await std::move(up);
        // 12.
        checkVpnOperation(generation);
        // 13.
        if (helper.status().state != VpnConnectionState::connected) {
            throw VpnAutopilotRuntimeError::connectFailed(
                helperFailureText(helper.message(), QStringLiteral("VPN switch failed.")));
        }
    } catch (const VpnOperationCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isVpnOperationCurrent(generation)) cancelled = true;

    // Cancelled: whoever changed the wish decides about the tunnel. The last wish is carried
    // out here (a disconnect only answered that an operation runs; a press after a cancel was
    // promised a reconnect).
    if (cancelled) {
        if (!isLatestVpnOperation(generation)) co_return;
        setStatusMessage(QStringLiteral("Переключение сервера отменено."));
        vpnBusy_.release(generation);
        auto trailing = carryOutLastWish(helper, generation);
        co_await std::move(trailing);
        co_return;
    }

    if (failure) {
        if (!isLatestVpnOperation(generation)) co_return;
        // 1.
        setActiveTunnel(previous);
        if (previous) {
            // 2. The previous tunnel back; its file is written again first.
            try {
                auto rewrite = writeHelperConfiguration(previous->config);
                co_await std::move(rewrite);
            } catch (...) {
            }
            auto reconnect = helper.connectTunnel(antiLeakEnabled());
            co_await std::move(reconnect);
            setStoredSelectedLocationId(previousLocationId);
            // 3. Only a tunnel that is up again is reported as back.
            if (helper.status().state == VpnConnectionState::connected) {
                setStatusMessage(QStringLiteral("Не удалось переключиться на выбранный сервер. Вернули предыдущий."));
            } else {
                setActiveTunnel(std::nullopt);
                setStatusMessage(withCause(helperFailureText(helper.message(), QString())));
            }
        } else {
            // No previous tunnel was known: nothing comes back.
            setStatusMessage(withCause(localizedDescription(failure)));
        }
        // 4.
        auto report = submitDiagnostics(QStringLiteral("vpn_server_switch_failed"), QStringLiteral("error"),
                                        helper.status(),
                                        {{QStringLiteral("error"), localizedDescription(failure)},
                                         {QStringLiteral("previous_location_id"), previousLocationId},
                                         {QStringLiteral("next_location_id"), target}});
        co_await std::move(report);
        // 5.
        vpnBusy_.release(generation);
        co_return;
    }

    // 14. Reports (never failing), the old tunnel's end first.
    auto ended = api_.reportVpnDisconnect(*token, previous, QStringLiteral("server_switch"));
    co_await std::move(ended);
    auto started = api_.reportVpnConnect(*token, *next);
    co_await std::move(started);

    // 15.
    if (!isLatestVpnOperation(generation)) co_return;
    const QString name = connectedLocationName(next->locationId);
    setStatusMessage(QStringLiteral("VPN переключен на ") + name + u'.');
    vpnBusy_.release(generation);
}
