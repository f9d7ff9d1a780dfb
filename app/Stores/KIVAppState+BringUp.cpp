// Bringing a prepared tunnel up over its endpoint candidates, and what follows a failed first
// attempt: the autopilot's verdict, one repair (a new key or a fresh profile) and at most one
// failover to another location.
#include "Stores/KIVAppState.h"
#include "Stores/StateFlowShared.h"

#include "Stores/VpnFlowErrors.h"
#include "Support/KIVError.h"
#include "Support/TextHelpers.h"

#include <exception>

namespace {

const QString connectFailedText = QStringLiteral("VPN connection failed.");


}  // namespace

QCoro::Task<PreparedTunnel> KIVAppState::connectPreparedTunnel(PreparedTunnel tunnel, KIVHelperModel& helper,
                                                               Epoch generation) {
    // 1.
    std::exception_ptr lastError =
        std::make_exception_ptr(VpnAutopilotRuntimeError::connectFailed(connectFailedText));

    // 2. Check point.
    checkVpnOperation(generation);

    // 3. The helper answers (restarted or installed when needed); a failure ends the bring-up.
    auto ready = helper.installer().ensureReady(true);
    co_await std::move(ready);

    // 4.
    auto installation = helper.lookAtInstallation();
    co_await std::move(installation);

    // 5.
    const QList<PreparedTunnel> candidates = autopilotService_.fallbackTunnels(tunnel);
    if (candidates.isEmpty()) std::rethrow_exception(lastError);

    // 6.
    for (const PreparedTunnel& candidate : candidates) {
        // 6.1
        checkVpnOperation(generation);
        // 6.2
        setActiveTunnel(candidate);
        // 6.3 A file that cannot be written ends the bring-up at once.
        auto write = writeHelperConfiguration(candidate.config);
        co_await std::move(write);
        // No "up" after the wish has changed: the cancel's interrupt may have gone already.
        checkVpnOperation(generation);
        // 6.4
        auto up = helper.connectTunnel(antiLeakEnabled());
        co_await std::move(up);
        // 6.5
        checkVpnOperation(generation);
        // 6.6
        if (helper.status().state == VpnConnectionState::connected) co_return candidate;
        // 6.7 The old tunnel goes, the kill switch stays, and the next candidate is tried.
        lastError = std::make_exception_ptr(
            VpnAutopilotRuntimeError::connectFailed(helperFailureText(helper.message(), connectFailedText)));
        auto down = helper.runCommand(KIVHelperCommand::downKeepAntiLeak(), VpnConnectionState::disconnecting,
                                      QStringLiteral("VPN отключен."));
        co_await std::move(down);
    }

    // 7.
    std::rethrow_exception(lastError);
}

QCoro::Task<PreparedTunnel> KIVAppState::connectWithAutopilot(PreparedTunnel initialTunnel, QString accessToken,
                                                              KIVHelperModel& helper, Epoch generation) {
    const PreparedTunnel& first = initialTunnel;

    // 1.
    setActiveTunnel(first);

    // 2. First attempt.
    std::exception_ptr firstFailure;
    try {
        auto attempt = connectPreparedTunnel(first, helper, generation);
        co_return co_await std::move(attempt);
    } catch (...) {
        firstFailure = std::current_exception();
    }

    // 3. Check point (a cancellation of the first attempt ends here as well).
    checkVpnOperation(generation);

    // The repairs' own requests stop with the flow, and only a bring-up writes the helper's
    // file: a key rotated for a cancelled flow would pull the file from under a newer one.
    const VPNProfileService profiles = profileServiceFor(generation);

    // 4. Probe.
    std::optional<QString> endpoint = first.device.endpoint;
    if (!endpoint) endpoint = configEndpoint(first);
    auto probing = autopilotService_.probe(endpoint);
    const VpnAutopilotProbeResult probe = co_await std::move(probing);
    // From here on a flow that is no longer wanted tells the service nothing more.
    checkVpnOperation(generation);

    // 5. Usage.
    auto lookUp = autopilotService_.usage(accessToken, first.device.id);
    const std::optional<VpnDeviceUsage> usage = co_await std::move(lookUp);
    checkVpnOperation(generation);

    // 6. Health.
    const QList<NativeTunnelHealthReason> reasons =
        autopilotService_.healthReasons(helper.status(), usage, factory_.environment().clock->now());

    // 7. Assessment.
    const VpnAutopilotAssessment assessment = autopilotService_.assess(firstFailure, reasons, helper.status(), probe);

    // 8.
    if (isLatestVpnOperation(generation)) setStatusMessage(assessment.userMessage);

    // 9. Report.
    QMap<QString, QString> samples = assessment.samples;
    fillMissingSample(samples, QStringLiteral("error"), localizedDescription(firstFailure));
    auto report = submitDiagnostics(QStringLiteral("vpn_autopilot_initial_failed"), assessment.diagnosticStatus,
                                    helper.status(), samples);
    co_await std::move(report);

    // 10. Key repair; its failure ends the flow without failover.
    checkVpnOperation(generation);
    if (assessment.cause == VpnAutopilotCause::keyOrProfile || first.rotationRequired) {
        auto rotation = profiles.rotateKey(accessToken, first);
        const std::optional<PreparedTunnel> rotated = co_await std::move(rotation);
        if (rotated) {
            checkVpnOperation(generation);
            auto attempt = connectPreparedTunnel(*rotated, helper, generation);
            co_return co_await std::move(attempt);
        }
    }

    // 11. Same-location retry with a fresh profile.
    checkVpnOperation(generation);
    std::exception_ptr retryFailure;
    try {
        auto profile = profiles.resolveProfile(accessToken, first.locationId, routingMode(), true);
        PreparedTunnel refreshed = co_await std::move(profile);
        auto attempt = connectPreparedTunnel(std::move(refreshed), helper, generation);
        co_return co_await std::move(attempt);
    } catch (const VpnOperationCancelled&) {
        throw;
    } catch (...) {
        retryFailure = std::current_exception();
    }

    // A retry that failed after the wish changed is cancelled, not failed over: the stored
    // choice stays as the user left it.
    checkVpnOperation(generation);

    // 12. Failover, once, when the cause allows it and another location qualifies.
    const std::optional<VpnLocation> best = bestFailoverLocation(first.locationId);
    if (!assessment.canFailover || !best) std::rethrow_exception(retryFailure);

    // 12.1 The choice stays even when the steps below fail.
    setStoredSelectedLocationId(best->id);
    setServerSelectionMode(QStringLiteral("manual"));
    setAutoServerEnabled(false);

    // 12.2
    auto profile = profiles.resolveProfile(accessToken, best->id, routingMode(), true);
    PreparedTunnel failover = co_await std::move(profile);

    // 12.3
    checkVpnOperation(generation);

    // 12.4
    QMap<QString, QString> failoverSamples = assessment.samples;
    fillMissingSample(failoverSamples, QStringLiteral("previous_location_id"), first.locationId);
    fillMissingSample(failoverSamples, QStringLiteral("next_location_id"), best->id);
    auto failoverReport = submitDiagnostics(QStringLiteral("vpn_autopilot_failover"), assessment.diagnosticStatus,
                                            helper.status(), failoverSamples);
    co_await std::move(failoverReport);

    // 12.5
    auto attempt = connectPreparedTunnel(std::move(failover), helper, generation);
    co_return co_await std::move(attempt);
}

VPNProfileService KIVAppState::profileServiceFor(Epoch generation) const {
    return profileService_.withoutHelperFile().stoppingAt([this, generation] { checkVpnOperation(generation); });
}

std::optional<VpnLocation> KIVAppState::bestFailoverLocation(const QString& excludedId) const {
    // 1.
    const QString excluded = KIVText::lowercased(KIVText::trimmedWhitespaceAndNewlines(excludedId));
    // 2.
    QList<VpnLocation> candidates;
    for (const VpnLocation& location : locations_) {
        if (KIVText::lowercased(KIVText::trimmedWhitespaceAndNewlines(location.id)) == excluded) continue;
        if (location.healthyNodes < 1) continue;
        if (location.availability == QLatin1String("retired")) continue;
        candidates.append(location);
    }
    // 3.
    if (candidates.isEmpty()) return std::nullopt;
    return sortedByLocationOrder(std::move(candidates)).front();
}
