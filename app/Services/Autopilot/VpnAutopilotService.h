#pragma once

// The tunnel autopilot: probes the network when a tunnel fails, names one cause with its user
// message and diagnostic samples, and offers the same tunnel on other ports.

#include "Models/VpnRecords.h"
#include "Services/APIClient/KIVAPIClient.h"
#include "Services/HelperLink/VpnStatus.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>

// What the two probes found; a field no probe filled stays absent.
struct VpnAutopilotProbeResult {
    std::optional<bool> dnsOk;
    std::optional<double> endpointLatencyMs;
    std::optional<QString> endpointProbeError;
    std::optional<bool> httpsOk;
    std::optional<QString> httpsProbeError;

    bool operator==(const VpnAutopilotProbeResult&) const = default;
};

enum class NativeTunnelHealthReason {
    deviceUsageDegraded,
    leakBlocking,
    localStatusDisconnected,
    localStatusError,
    staleLocalHandshake,
};

template <>
struct EnumText<NativeTunnelHealthReason> {
    static QString raw(NativeTunnelHealthReason reason);
    static std::optional<NativeTunnelHealthReason> fromRaw(const QString& raw);
};
inline size_t qHash(NativeTunnelHealthReason reason, size_t seed = 0) {
    return qHash(rawValue(reason), seed);
}

enum class VpnAutopilotCause { dns, keyOrProfile, network, permission, server, subscription, unknown };

template <>
struct EnumText<VpnAutopilotCause> {
    static QString raw(VpnAutopilotCause cause);
    static std::optional<VpnAutopilotCause> fromRaw(const QString& raw);
};
inline size_t qHash(VpnAutopilotCause cause, size_t seed = 0) { return qHash(rawValue(cause), seed); }
// Moving to another server may help only for these causes.
bool canFailover(VpnAutopilotCause cause);
QString userMessage(VpnAutopilotCause cause);

struct VpnAutopilotAssessment {
    VpnAutopilotCause cause = VpnAutopilotCause::unknown;
    bool canFailover = false;
    QString diagnosticStatus;
    QString userMessage;
    QMap<QString, QString> samples;

    bool operator==(const VpnAutopilotAssessment&) const = default;
};

// An endpoint text as the probe reads it; port 443 unless a usable one is given.
struct ParsedEndpoint {
    QString host;
    quint16 port = 443;

    static std::optional<ParsedEndpoint> parse(const std::optional<QString>& text);
    bool operator==(const ParsedEndpoint&) const = default;
};

class VpnAutopilotService {
public:
    explicit VpnAutopilotService(KIVAPIClient api) : api(std::move(api)) {}

    KIVAPIClient api;
    QList<quint16> endpointFallbackPorts{443, 51820};
    double staleHandshakeSeconds = 180.0;
    // The probes' limits, run on the API client's scheduler; tests may shorten them.
    std::chrono::milliseconds endpointProbeTimeout{3000};
    std::chrono::milliseconds httpsProbeTimeout{5000};

    // Runs the endpoint probe and the HTTPS probe at the same time; never fails.
    QCoro::Task<VpnAutopilotProbeResult> probe(std::optional<QString> endpoint) const;

    // The service's usage figures of the device, or nothing on any failure.
    QCoro::Task<std::optional<VpnDeviceUsage>> usage(QString accessToken,
                                                     std::optional<QString> deviceId) const;

    QList<NativeTunnelHealthReason> healthReasons(const VpnStatus& status,
                                                  const std::optional<VpnDeviceUsage>& usage,
                                                  const QDateTime& now) const;

    VpnAutopilotAssessment assess(const std::exception* error,
                                  const QList<NativeTunnelHealthReason>& healthReasons,
                                  const std::optional<VpnStatus>& status,
                                  const VpnAutopilotProbeResult& probe) const;
    VpnAutopilotAssessment assess(const std::exception_ptr& error,
                                  const QList<NativeTunnelHealthReason>& healthReasons,
                                  const std::optional<VpnStatus>& status,
                                  const VpnAutopilotProbeResult& probe) const;

    // The tunnel itself first, then copies on the fallback ports it does not use yet.
    QList<PreparedTunnel> fallbackTunnels(const PreparedTunnel& tunnel) const;

private:
    bool deviceUsageNeedsReconnect(const VpnDeviceUsage& usage) const;
};
