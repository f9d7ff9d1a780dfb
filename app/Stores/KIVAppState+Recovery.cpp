// The tunnel recovery check the home screen runs every 30 seconds: a tunnel that is "up"
// while no traffic flows is reported, possibly moved to a failover location, and reconnected.
#include "Stores/KIVAppState.h"
#include "Stores/StateFlowShared.h"

namespace {

constexpr double staleHandshakeSeconds = 180.0;

}  // namespace

bool KIVAppState::tunnelHealthLooksStale(const VpnStatus& status) const {
    if (status.state != VpnConnectionState::connected) return false;
    // Never a handshake: stale only when nothing moved either.
    if (!status.latestHandshake) return status.rxBytes == 0 && status.txBytes == 0;
    // Exactly 180 s is not stale yet.
    const double now = double(factory_.environment().clock->now().toMSecsSinceEpoch()) / 1000.0;
    return now - double(*status.latestHandshake) > staleHandshakeSeconds;
}

bool KIVAppState::recoveryMayAct(const KIVHelperModel& helper) const {
    // A running connect, switch or disconnect, of this object or of the helper model, is
    // left alone: it decides about the tunnel itself.
    return autoRecoveryEnabled() && helper.status().state == VpnConnectionState::connected && !helper.isBusy() &&
           !isVpnBusy();
}

QCoro::Task<> KIVAppState::recoverTunnelIfNeeded(KIVHelperModel& helper) {
    if (!recoveryMayAct(helper)) co_return;

    // The check acts for the wishes and the account as they are now: a wish given while it
    // waits (a disconnect, say) or the account's end stops it, so it never undoes the one or
    // serves the other.
    const VpnFlow flow = vpnFlow(vpnOperationGeneration_.current());
    bool stopped = false;
    try {
        // The device's usage, while signed in, with the token as it stands.
        std::optional<VpnDeviceUsage> usage;
        if (session_) {
            std::optional<QString> deviceId;
            if (activeTunnel_) deviceId = activeTunnel_->device.id;
            auto lookUp = flow.step(autopilotService_.usage(session_->accessToken, deviceId));
            usage = co_await std::move(lookUp);
        }
        // An operation that started during the look-up is left alone as well.
        if (!recoveryMayAct(helper)) co_return;

        const VpnStatus status = helper.status();
        const QList<NativeTunnelHealthReason> reasons =
            autopilotService_.healthReasons(status, usage, factory_.environment().clock->now());
        if (!tunnelHealthLooksStale(status) && reasons.isEmpty()) co_return;

        const QString target = targetLocationId();

        // No probe: the assessment rests on the reasons and the status.
        const VpnAutopilotAssessment assessment =
            autopilotService_.assess(std::exception_ptr(), reasons, status, VpnAutopilotProbeResult{});

        // A failover choice is stored at once, like the connect's.
        const std::optional<VpnLocation> best = bestFailoverLocation(target);
        const bool failover = assessment.canFailover && best;
        if (failover) {
            setStoredSelectedLocationId(best->id);
            setServerSelectionMode(QStringLiteral("manual"));
            setAutoServerEnabled(false);
        }

        QMap<QString, QString> samples = assessment.samples;
        fillMissingSample(samples, QStringLiteral("recovery"),
                          failover ? QStringLiteral("failover_location") : QStringLiteral("controlled_reconnect"));
        fillMissingSample(samples, QStringLiteral("previous_location_id"), target);
        fillMissingSample(samples, QStringLiteral("next_location_id"), failover ? best->id : target);
        fillMissingSample(samples, QStringLiteral("usage_connection_status"),
                          usage && usage->connectionStatus ? *usage->connectionStatus : QString());
        fillMissingSample(
            samples, QStringLiteral("usage_seconds_since_handshake"),
            usage && usage->secondsSinceHandshake ? QString::number(*usage->secondsSinceHandshake) : QString());
        auto report = flow.step(submitDiagnostics(flow.account(), QStringLiteral("native_watchdog_stale_tunnel"),
                                                  assessment.diagnosticStatus, helper.status(), samples));
        co_await std::move(report);

        setStatusMessage(assessment.userMessage);

        // A full disconnect, then a fresh connect. A disconnect given while this one runs does
        // not stop the reconnect; the end of the account does.
        const Epoch down = recordVpnWish(DesiredVpnState::disconnected);
        auto disconnect =
            flow.accountOnly().step(performDisconnectVPN(helper, QStringLiteral("watchdog_recovery"), down));
        co_await std::move(disconnect);
    } catch (const VpnOperationCancelled&) {
        stopped = true;
    }
    if (stopped) co_return;

    // A press during the disconnect asked for the tunnel back, and the disconnect's own
    // reconnect has carried that out: nothing is left to reconnect.
    if (desiredVpnState_ == DesiredVpnState::connected) co_return;

    // To the target as it now stands: the failover location after a failover choice.
    const Epoch up = recordVpnWish(DesiredVpnState::connected);
    auto reconnect = performConnectVPN(helper, up);
    co_await std::move(reconnect);
}
