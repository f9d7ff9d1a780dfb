/*
 * Decodes the support, diagnostics, remote-configuration and update-check records from snake_case
 * or camelCase JSON. Only the diagnostics report also encodes, with the same keys, so a report
 * written by toJson reads back through fromJson. Each fromJson fills its struct by position, so
 * the read order follows the member order in the header.
 */
#include "Models/SupportRecords.h"

#include "Models/KIVAppInfo.h"

SupportMessage SupportMessage::fromJson(const JsonObjectReader& r) {
    return {r.required<QString>("id"),         r.required<QString>("ticket_id"),
            r.required<QString>("sender"),     r.optional<QString>("author_id"),
            r.required<QString>("body"),       r.required<QString>("created_at")};
}

SupportTicket SupportTicket::fromJson(const JsonObjectReader& r) {
    // A missing or null messages key gives no list, which differs from an empty one. A present
    // list must hold only complete messages.
    return {r.required<QString>("id"),
            r.required<QString>("subject"),
            r.required<QString>("message"),
            r.optional<QList<SupportMessage>>("messages"),
            r.required<QString>("status"),
            r.optional<QString>("priority"),
            r.required<QString>("source"),
            r.optional<QString>("admin_note"),
            r.required<QString>("created_at"),
            r.required<QString>("updated_at"),
            r.optional<QString>("closed_at")};
}

SupportSocketEnvelope SupportSocketEnvelope::fromJson(const JsonObjectReader& r) {
    // Only type is required, so a frame of any type decodes, and the caller reads whichever
    // payload it carries.
    return {r.required<QString>("type"), r.optional<SupportTicket>("ticket"),
            r.optional<QList<SupportTicket>>("tickets"), r.optional<QString>("message")};
}

QString ClientDiagnosticsReport::appVersionText(const KIVAppInfo& info) {
    // Version "0.1.0" with build 1 gives "0.1.0+1". A negative build such as -3 gives "0.1.0+-3".
    return info.version + u'+' + QString::number(info.buildNumber);
}

ClientDiagnosticsReport ClientDiagnosticsReport::fromJson(const JsonObjectReader& r) {
    // Latency accepts any JSON number, fractions included, while rx_bytes and tx_bytes must be
    // whole. samples is required even when empty, and every value in it must be text.
    return {r.optional<QString>("device_id"),
            r.required<QString>("platform"),
            r.required<QString>("app_version"),
            r.required<QString>("reason"),
            r.required<QString>("status"),
            r.required<QString>("vpn_state"),
            r.optional<QString>("endpoint"),
            r.required<bool>("dns_ok"),
            r.required<bool>("https_ok"),
            r.optional<double>("latency_avg_ms"),
            r.required<qint64>("rx_bytes"),
            r.required<qint64>("tx_bytes"),
            r.required<QMap<QString, QString>>("samples")};
}

void ClientDiagnosticsReport::toJson(JsonObjectWriter& w) const {
    // An absent deviceId, endpoint or latency leaves its key out, and fromJson reads that back as
    // absent.
    w.put("device_id", deviceId);
    w.put("platform", platform);
    w.put("app_version", appVersion);
    w.put("reason", reason);
    w.put("status", status);
    w.put("vpn_state", vpnState);
    w.put("endpoint", endpoint);
    w.put("dns_ok", dnsOk);
    w.put("https_ok", httpsOk);
    w.put("latency_avg_ms", latencyAverageMs);
    w.put("rx_bytes", rxBytes);
    w.put("tx_bytes", txBytes);
    w.put("samples", samples);
}

AppRemoteConfig AppRemoteConfig::fromJson(const JsonObjectReader& r) {
    // Every key is optional, so {} decodes to a config with nothing set. A present key of the
    // wrong type still fails the whole record, and one non-boolean feature flag does too.
    return {r.optional<QString>("version"),
            r.optional<QString>("signature"),
            r.optional<QString>("releasedAt"),
            r.optional<QString>("platform"),
            r.optional<QString>("channel"),
            r.optional<qint64>("minSupportedBuild"),
            r.optional<qint64>("recommendedBuild"),
            r.optional<QString>("recommendedVersion"),
            r.optional<QString>("coreVersion"),
            r.optional<qint64>("configSchemaVersion"),
            r.optional<qint64>("minConfigSchemaVersion"),
            r.optional<QString>("routingPolicyVersion"),
            r.optional<QMap<QString, bool>>("featureFlags"),
            r.optional<QString>("incidentBanner")};
}

AppUpdateCheckResult AppUpdateCheckResult::fromJson(const JsonObjectReader& r) {
    // updateAvailable, required, latestVersion, latestBuild, minSupportedBuild and downloadUrl
    // must be present and not null. The other keys may be missing.
    return {r.required<bool>("updateAvailable"),
            r.required<bool>("required"),
            r.optional<bool>("currentBuildBlocked"),
            r.required<QString>("latestVersion"),
            r.required<qint64>("latestBuild"),
            r.required<qint64>("minSupportedBuild"),
            r.optional<qint64>("minConfigSchemaVersion"),
            r.required<QString>("downloadUrl"),
            r.optional<QString>("changelog"),
            r.optional<QString>("checksumSha256"),
            r.optional<QString>("signatureUrl"),
            r.optional<QString>("channel"),
            r.optional<QString>("reason"),
            r.optional<qint64>("rolloutPercent"),
            r.optional<QString>("checkedAt")};
}
