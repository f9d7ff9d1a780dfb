// Client diagnostics reports: built from the object's own state, handed to the uploader.
#include "Stores/KIVAppState.h"

#include <limits>

namespace {

// The helper counts in 64 bits without sign, the report carries signed ones: a count beyond
// the signed range is sent as its largest value rather than wrapping to a negative number.
qint64 reportedCounter(quint64 count) {
    constexpr quint64 largest = quint64(std::numeric_limits<qint64>::max());
    return qint64(count > largest ? largest : count);
}

}  // namespace

ClientDiagnosticsReport KIVAppState::diagnosticsReport(const QString& reason, const QString& status,
                                                       const std::optional<VpnStatus>& helperStatus,
                                                       const QMap<QString, QString>& samples) const {
    ClientDiagnosticsReport report;
    if (activeTunnel_) report.deviceId = activeTunnel_->device.id;
    report.platform = KIVAPIClient::platform();
    report.appVersion = ClientDiagnosticsReport::appVersionText(factory_.environment().appInfo);
    report.reason = reason;
    report.status = status;
    report.vpnState = helperStatus ? rawValue(helperStatus->state) : QStringLiteral("unknown");
    if (helperStatus && helperStatus->endpoint) {
        report.endpoint = helperStatus->endpoint;
    } else if (activeTunnel_) {
        report.endpoint = activeTunnel_->device.endpoint;
    }
    report.dnsOk = true;
    report.httpsOk = true;
    const QString stored = storedSelectedLocationId();
    for (const VpnLocation& location : locations_) {
        if (location.id == stored) {
            report.latencyAverageMs = location.latencyMs;
            break;
        }
    }
    report.rxBytes = helperStatus ? reportedCounter(helperStatus->rxBytes) : 0;
    report.txBytes = helperStatus ? reportedCounter(helperStatus->txBytes) : 0;

    // The caller's samples win; the fixed ones only fill keys that are missing.
    report.samples = samples;
    const auto fill = [&](const QString& key, const QString& value) {
        if (!report.samples.contains(key)) report.samples.insert(key, value);
    };
    fill(QStringLiteral("selected_location_id"), targetLocationId());
    fill(QStringLiteral("routing_mode"), rawValue(routingMode()));
    fill(QStringLiteral("app"), QStringLiteral("native-macos"));
    return report;
}

QCoro::Task<> KIVAppState::submitDiagnostics(Epoch account, QString reason, QString status,
                                             std::optional<VpnStatus> helperStatus, QMap<QString, QString> samples) {
    // Only while signed in, and only for the account whose flow made the report: once it has
    // ended, its report goes nowhere, least of all into the next account's queue.
    if (!session_ || !isCurrentAccount(account)) co_return;
    // The token as it stands (no refresh) and the report as of now.
    const QString user = session_->user.id;
    const QString token = session_->accessToken;
    ClientDiagnosticsReport report = diagnosticsReport(reason, status, helperStatus, samples);
    // The uploader sends or queues it, in this account's queue, and never fails; when its turn
    // comes after the account has ended, it drops it.
    auto upload = diagnosticsService_->upload(user, token, std::move(report), accountCancellation_);
    co_await std::move(upload);
}
