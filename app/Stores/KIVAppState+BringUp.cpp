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
                                                               VpnFlow flow) {
    std::exception_ptr lastError =
        std::make_exception_ptr(VpnAutopilotRuntimeError::connectFailed(connectFailedText));

    flow.check();

    // The helper answers (restarted or installed when needed); a failure ends the bring-up.
    auto ready = flow.step(helper.installer().ensureReady(true));
    co_await std::move(ready);
    auto installation = flow.step(helper.lookAtInstallation());
    co_await std::move(installation);

    const QList<PreparedTunnel> candidates = autopilotService_.fallbackTunnels(tunnel);
    if (candidates.isEmpty()) std::rethrow_exception(lastError);

    for (const PreparedTunnel& candidate : candidates) {
        setActiveTunnel(candidate);
        // A file that cannot be written ends the bring-up at once. No "up" follows once the
        // flow is no longer current: the cancel's interrupt may have gone already.
        auto write = flow.step(writeHelperConfiguration(candidate.config));
        co_await std::move(write);
        auto up = flow.step(helper.connectTunnel(antiLeakEnabled()));
        co_await std::move(up);
        if (helper.status().state == VpnConnectionState::connected) co_return candidate;
        // The failed tunnel goes, the kill switch stays, and the next candidate is tried.
        lastError = std::make_exception_ptr(
            VpnAutopilotRuntimeError::connectFailed(helperFailureText(helper.message(), connectFailedText)));
        auto down = flow.step(helper.runCommand(KIVHelperCommand::downKeepAntiLeak(), VpnConnectionState::disconnecting,
                                                kDisconnectedText));
        co_await std::move(down);
    }

    std::rethrow_exception(lastError);
}

QCoro::Task<PreparedTunnel> KIVAppState::connectWithAutopilot(PreparedTunnel initialTunnel, QString accessToken,
                                                              KIVHelperModel& helper, VpnFlow flow) {
    const PreparedTunnel& first = initialTunnel;
    setActiveTunnel(first);

    // A cancellation of the first attempt ends the flow here.
    std::exception_ptr firstFailure;
    try {
        auto attempt = connectPreparedTunnel(first, helper, flow);
        co_return co_await std::move(attempt);
    } catch (const VpnOperationCancelled&) {
        throw;
    } catch (...) {
        firstFailure = std::current_exception();
    }

    // The repairs' own requests stop with the flow, and only a bring-up writes the helper's
    // file: a key rotated for a cancelled flow would pull the file from under a newer one.
    const VPNProfileService profiles = profileServiceFor(flow);

    std::optional<QString> endpoint = first.device.endpoint;
    if (!endpoint) endpoint = configEndpoint(first);
    auto probing = flow.step(autopilotService_.probe(endpoint));
    const VpnAutopilotProbeResult probe = co_await std::move(probing);

    auto lookUp = flow.step(autopilotService_.usage(accessToken, first.device.id));
    const std::optional<VpnDeviceUsage> usage = co_await std::move(lookUp);

    const QList<NativeTunnelHealthReason> reasons =
        autopilotService_.healthReasons(helper.status(), usage, factory_.environment().clock->now());
    const VpnAutopilotAssessment assessment = autopilotService_.assess(firstFailure, reasons, helper.status(), probe);
    setStatusMessage(assessment.userMessage);

    QMap<QString, QString> samples = assessment.samples;
    fillMissingSample(samples, QStringLiteral("error"), localizedDescription(firstFailure));
    auto report = flow.step(submitDiagnostics(flow.account(), QStringLiteral("vpn_autopilot_initial_failed"),
                                              assessment.diagnosticStatus, helper.status(), samples));
    co_await std::move(report);

    // A new key when the key or the profile is to blame; its failure ends the flow without
    // failover.
    if (assessment.cause == VpnAutopilotCause::keyOrProfile || first.rotationRequired) {
        auto rotation = flow.step(profiles.rotateKey(accessToken, first));
        const std::optional<PreparedTunnel> rotated = co_await std::move(rotation);
        if (rotated) {
            auto attempt = connectPreparedTunnel(*rotated, helper, flow);
            co_return co_await std::move(attempt);
        }
    }

    // Otherwise the same location once more, with a fresh profile. A retry that failed after
    // the wish changed is cancelled, not failed over: the stored choice stays as the user left
    // it.
    std::exception_ptr retryFailure;
    try {
        auto profile = flow.step(profiles.resolveProfile(accessToken, first.locationId, routingMode(), true));
        PreparedTunnel refreshed = co_await std::move(profile);
        auto attempt = connectPreparedTunnel(std::move(refreshed), helper, flow);
        co_return co_await std::move(attempt);
    } catch (const VpnOperationCancelled&) {
        throw;
    } catch (...) {
        retryFailure = std::current_exception();
    }

    // Failover, once, when the cause allows it and another location qualifies.
    const std::optional<VpnLocation> best = bestFailoverLocation(first.locationId);
    if (!assessment.canFailover || !best) std::rethrow_exception(retryFailure);

    // The choice stays even when the steps below fail.
    setStoredSelectedLocationId(best->id);
    setServerSelectionMode(QStringLiteral("manual"));
    setAutoServerEnabled(false);

    auto profile = flow.step(profiles.resolveProfile(accessToken, best->id, routingMode(), true));
    PreparedTunnel failover = co_await std::move(profile);

    QMap<QString, QString> failoverSamples = assessment.samples;
    fillMissingSample(failoverSamples, QStringLiteral("previous_location_id"), first.locationId);
    fillMissingSample(failoverSamples, QStringLiteral("next_location_id"), best->id);
    auto failoverReport = flow.step(submitDiagnostics(flow.account(), QStringLiteral("vpn_autopilot_failover"),
                                                      assessment.diagnosticStatus, helper.status(), failoverSamples));
    co_await std::move(failoverReport);

    auto attempt = connectPreparedTunnel(std::move(failover), helper, flow);
    co_return co_await std::move(attempt);
}

VPNProfileService KIVAppState::profileServiceFor(const VpnFlow& flow) const {
    return profileService_.forAccount(flow.accountId()).withoutHelperFile().stoppingAt([flow] { flow.check(); });
}

std::optional<VpnLocation> KIVAppState::bestFailoverLocation(const QString& excludedId) const {
    const QString excluded = KIVText::lowercased(KIVText::trimmedWhitespaceAndNewlines(excludedId));
    QList<VpnLocation> candidates;
    for (const VpnLocation& location : locations_) {
        if (KIVText::lowercased(KIVText::trimmedWhitespaceAndNewlines(location.id)) == excluded) continue;
        if (location.healthyNodes < 1) continue;
        if (location.availability == QLatin1String("retired")) continue;
        candidates.append(location);
    }
    if (candidates.isEmpty()) return std::nullopt;
    return sortedByLocationOrder(std::move(candidates)).front();
}
