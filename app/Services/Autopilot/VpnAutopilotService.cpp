/*
 * Diagnoses a failing VPN tunnel. probe() runs a TCP connect to the tunnel endpoint and an HTTPS
 * request to the API at the same time. healthReasons() turns the local status and the server's
 * usage figures into reasons. assess() runs the error and probe texts through an ordered keyword
 * ladder to pick one cause, its failover flag, its user message and its diagnostic samples.
 * fallbackTunnels() offers the same tunnel on other endpoint ports. Causes and health reasons
 * convert to and from raw strings through two tables.
 */
#include "Services/Autopilot/VpnAutopilotService.h"

#include "Services/APIClient/HttpTransport.h"
#include "Services/Provisioning/TunnelConfigText.h"
#include "Support/TextHelpers.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>

#include <qcoro/qcorosignal.h>

#include <array>
#include <cmath>
#include <memory>

namespace {

// One row per autopilot cause: its raw string, whether moving to another endpoint may help, and
// the text shown to the user.
struct CauseInfo {
    VpnAutopilotCause cause;
    const char* raw;
    bool canFailover;
    const char* message;
};

// Only dns and server allow failover. unknown is the last row, so info() can fall back to it.
constexpr std::array<CauseInfo, 7> kCauses{{
    {VpnAutopilotCause::dns, "dns", true, "Проблема с туннелем: DNS недоступен."},
    {VpnAutopilotCause::keyOrProfile, "key_or_profile", false,
     "Проблема с туннелем: обновляем ключ VPN."},
    {VpnAutopilotCause::network, "network", false, "Проблема с туннелем: сеть нестабильна."},
    {VpnAutopilotCause::permission, "permission", false,
     "Проблема с туннелем: нужно разрешение VPN."},
    {VpnAutopilotCause::server, "server", true, "Проблема с туннелем: сервер нестабилен."},
    {VpnAutopilotCause::subscription, "subscription", false,
     "Проблема с туннелем: подписка не активна."},
    {VpnAutopilotCause::unknown, "unknown", false,
     "Проблема с туннелем. Пробуем восстановить соединение."},
}};

// Linear look-up; a cause absent from the table yields the unknown row.
const CauseInfo& info(VpnAutopilotCause cause) {
    for (const auto& c : kCauses) {
        if (c.cause == cause) return c;
    }
    return kCauses.back();
}

// Raw strings for the health reasons, used in both directions by EnumText.
constexpr std::array<std::pair<NativeTunnelHealthReason, const char*>, 5> kReasons{{
    {NativeTunnelHealthReason::deviceUsageDegraded, "device_usage_degraded"},
    {NativeTunnelHealthReason::leakBlocking, "leak_blocking"},
    {NativeTunnelHealthReason::localStatusDisconnected, "local_status_disconnected"},
    {NativeTunnelHealthReason::localStatusError, "local_status_error"},
    {NativeTunnelHealthReason::staleLocalHandshake, "stale_local_handshake"},
}};

using Keywords = std::initializer_list<const char*>;
// Keyword lists matched by substring against the lowercased evidence text. assess() tries them in
// a fixed order, so a text holding both "subscription" and "timeout" counts as subscription.
const Keywords kSubscriptionWords{"подписка", "subscription", "entitlement", "payment required",
                                  "access inactive"};
const Keywords kPermissionWords{"разрешение", "permission", "not authorized", "unauthorized"};
const Keywords kKeyOrProfileWords{"revoked", "profile",        "config",  "public key",
                                  "private key", "wireguard key", "rotation"};
// Tried only after the subscription, permission and key lists, so a text containing both "dns" and
// "profile" yields keyOrProfile.
const Keywords kDnsWords{"dns", "resolve", "lookup", "name resolution", "nodename nor servname"};
const Keywords kNetworkWords{"offline",   "no internet",
                             "timed out", "timeout",
                             "network connection was lost", "cancelled",
                             "canceled"};
// Tried only after the reason-based server check has failed.
const Keywords kServerWords{"handshake", "endpoint", "peer", "stale", "no_handshake", "missing_peer"};

// Case-sensitive substring test; callers lowercase the text first, which is why every keyword is
// lowercase.
bool matches(const QString& text, const Keywords& keywords) {
    for (const char* word : keywords) {
        if (text.contains(QString::fromUtf8(word))) return true;
    }
    return false;
}

// A decimal port from 0 to 65535, an optional leading "+" accepted.
std::optional<quint16> probePort(const QString& text) {
    // Examples: "+51820" gives 51820, while "70000", "12a" and "+" give nullopt.
    QString digits = text;
    if (digits.startsWith(u'+')) digits.remove(0, 1);
    if (digits.isEmpty()) return std::nullopt;
    // Only ASCII digits pass, so spaces, minus signs and hex letters are refused before toUInt
    // sees them.
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    bool ok = false;
    const uint value = digits.toUInt(&ok);
    // A run of digits too long for uint fails ok; a value that fits but is above 65535 is refused
    // as well.
    if (!ok || value > 65535) return std::nullopt;
    return quint16(value);
}

// A missing value becomes empty text, which assess() then leaves out of the samples.
QString boolText(const std::optional<bool>& value) {
    if (!value) return {};
    return *value ? QStringLiteral("true") : QStringLiteral("false");
}

// Finishes one connection attempt exactly once, whichever of the socket and the timer
// answers first; the other answer is dropped.
class EndpointProbeCompletion : public QObject {
    Q_OBJECT
public:
    // Lets the caller skip the wait when an answer already arrived before the co_await.
    bool finished = false;
    VpnAutopilotProbeResult result;

    // Later calls are ignored, so the time-out firing after a connect, or an error after a
    // time-out, cannot overwrite the first result.
    void finish(VpnAutopilotProbeResult r) {
        if (finished) return;
        finished = true;
        result = std::move(r);
        emit done();
    }

signals:
    void done();
};

// The "DNS" prefix is what the error handler looks for when it sets dnsOk to false.
QString socketErrorText(const QTcpSocket& socket) {
    // Name resolution failures say so, the way the platform's connection errors do.
    if (socket.error() == QAbstractSocket::HostNotFoundError) {
        return QStringLiteral("DNS resolution failed: ") + socket.errorString();
    }
    return socket.errorString();
}

QCoro::Task<VpnAutopilotProbeResult> probeEndpoint(std::optional<ParsedEndpoint> endpoint,
                                                   std::chrono::milliseconds limit,
                                                   std::shared_ptr<KIVScheduler> scheduler) {
    // With no endpoint the result is empty, so dnsOk and the latency stay unset and the ladder in
    // assess() ignores them.
    if (!endpoint) co_return VpnAutopilotProbeResult{};
    QElapsedTimer started;
    started.start();

    // Both objects live in the coroutine frame until the probe returns. Each handler uses the
    // completion object as its context, so the handlers go away with it.
    auto completion = std::make_unique<EndpointProbeCompletion>();
    auto socket = std::make_unique<QTcpSocket>();

    EndpointProbeCompletion* guard = completion.get();
    // The handler captures started by reference; this holds because the connection is cut before
    // the frame ends. Latency is wall time since just before the connect, in milliseconds with
    // fractions.
    QObject::connect(socket.get(), &QTcpSocket::connected, guard, [guard, &started] {
        VpnAutopilotProbeResult r;
        r.dnsOk = true;
        r.endpointLatencyMs = double(started.nsecsElapsed()) / 1e6;
        guard->finish(r);
    });
    QTcpSocket* raw = socket.get();
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, guard, [guard, raw] {
        const QString text = socketErrorText(*raw);
        VpnAutopilotProbeResult r;
        // dnsOk turns false only when the error text mentions dns, such as a HostNotFoundError
        // prefixed by socketErrorText.
        r.dnsOk = !text.toLower().contains(QStringLiteral("dns"));
        r.endpointProbeError = text;
        guard->finish(r);
    });
    // The deadline reports a time-out with dnsOk true, so a silent endpoint is not taken for a DNS
    // fault; its "timed out" text matches the network words.
    KIVScheduledCall deadline = scheduler->callAfter(limit, guard, [guard] {
        VpnAutopilotProbeResult r;
        r.dnsOk = true;
        r.endpointProbeError = QStringLiteral("endpoint probe timed out");
        guard->finish(r);
    });

    socket->connectToHost(endpoint->host, endpoint->port);
    // The check covers an answer given synchronously during connectToHost; waiting for done after
    // that would never wake.
    if (!guard->finished) co_await qCoro(guard, &EndpointProbeCompletion::done);

    // Cancelling the timer and cutting the socket's signals before abort keeps anything from
    // firing after the result is taken.
    deadline.cancel();
    socket->disconnect(guard);
    socket->abort();
    co_return guard->result;
}

QCoro::Task<VpnAutopilotProbeResult> probeHTTPS(QUrl base, std::chrono::milliseconds limit,
                                                std::shared_ptr<KIVScheduler> scheduler) {
    // The probe targets the remote-config path on the API's host, dropping any query and fragment
    // the base carries.
    QUrl url = base;
    url.setPath(QStringLiteral("/v1/app/remote-config"));
    url.setQuery(QString());
    url.setFragment(QString());
    // An unusable base gives an empty result, leaving httpsOk unset rather than false.
    if (!url.isValid() || url.host().isEmpty()) co_return VpnAutopilotProbeResult{};

    HttpTransport::Request request;
    request.url = url;
    request.method = "GET";
    request.timeout = limit;
    request.scheduler = std::move(scheduler);
    VpnAutopilotProbeResult r;
    try {
        const auto response = co_await HttpTransport::send(request);
        // Any status from 1 to 499 proves the service is reachable. A 5xx reply, or a reply with
        // no status, counts as failure but carries no error text.
        r.httpsOk = response.status && *response.status >= 1 && *response.status <= 499;
    } catch (const std::exception& error) {
        // Transport failures, the time-out included, set httpsOk to false and keep the description
        // so assess() can match keywords against it.
        r.httpsOk = false;
        r.httpsProbeError = localizedDescription(error);
    }
    co_return r;
}

}  // namespace

// A reason missing from the table gives an empty string.
QString EnumText<NativeTunnelHealthReason>::raw(NativeTunnelHealthReason reason) {
    for (const auto& [r, raw] : kReasons) {
        if (r == reason) return QString::fromLatin1(raw);
    }
    return {};
}

// Exact, case-sensitive match; any other text gives nullopt.
std::optional<NativeTunnelHealthReason> EnumText<NativeTunnelHealthReason>::fromRaw(const QString& raw) {
    for (const auto& [r, text] : kReasons) {
        if (raw == QLatin1String(text)) return r;
    }
    return std::nullopt;
}

// A cause absent from the table comes out as "unknown" through info().
QString EnumText<VpnAutopilotCause>::raw(VpnAutopilotCause cause) { return QString::fromLatin1(info(cause).raw); }

std::optional<VpnAutopilotCause> EnumText<VpnAutopilotCause>::fromRaw(const QString& raw) {
    for (const auto& c : kCauses) {
        if (raw == QLatin1String(c.raw)) return c.cause;
    }
    return std::nullopt;
}

bool canFailover(VpnAutopilotCause cause) { return info(cause).canFailover; }

QString userMessage(VpnAutopilotCause cause) { return QString::fromUtf8(info(cause).message); }

// Examples: "[fd00::1]:51820" gives host fd00::1 and port 51820, "host:abc" gives host and port
// 443, and "fd00::1" (several colons, no brackets) keeps the whole text as host with port 443.
std::optional<ParsedEndpoint> ParsedEndpoint::parse(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString value = *text;
    // Text that is only whitespace counts as no endpoint.
    if (KIVText::trimmedWhitespaceAndNewlines(value).isEmpty()) return std::nullopt;
    if (value.startsWith(u'[')) {
        const qsizetype close = value.indexOf(u']');
        if (close < 0) return std::nullopt;
        // Colons around the port are stripped, so "[::1]::8080:" still gives 8080. With nothing
        // after the bracket the port becomes 443.
        QString rest = value.mid(close + 1);
        while (rest.startsWith(u':')) rest.remove(0, 1);
        while (rest.endsWith(u':')) rest.chop(1);
        return ParsedEndpoint{value.mid(1, close - 1), probePort(rest).value_or(443)};
    }
    // Exactly one colon means host:port. A bad or empty port falls back to 443 instead of failing.
    if (value.count(u':') == 1) {
        const qsizetype colon = value.lastIndexOf(u':');
        return ParsedEndpoint{value.left(colon), probePort(value.mid(colon + 1)).value_or(443)};
    }
    // With zero or several colons the whole text is the host, with stray brackets stripped from
    // both ends; for example, "fd00::1]" gives fd00::1.
    QString host = value;
    while (host.startsWith(u'[') || host.startsWith(u']')) host.remove(0, 1);
    while (host.endsWith(u'[') || host.endsWith(u']')) host.chop(1);
    return ParsedEndpoint{host, 443};
}

QCoro::Task<VpnAutopilotProbeResult> VpnAutopilotService::probe(
    std::optional<QString> endpoint) const {
    // Both start at once (tasks run eagerly to their first wait); the fields they fill are
    // disjoint, so the merge simply takes each probe's own.
    auto endpointTask = probeEndpoint(ParsedEndpoint::parse(endpoint), endpointProbeTimeout, api.scheduler());
    auto httpsTask = probeHTTPS(api.baseURL(), httpsProbeTimeout, api.scheduler());
    // Awaiting the endpoint first does not delay the HTTPS probe, which is already running, so the
    // whole wait is the longer of the two limits.
    VpnAutopilotProbeResult result = co_await endpointTask;
    const VpnAutopilotProbeResult https = co_await httpsTask;
    result.httpsOk = https.httpsOk;
    result.httpsProbeError = https.httpsProbeError;
    co_return result;
}

QCoro::Task<std::optional<VpnDeviceUsage>> VpnAutopilotService::usage(
    QString accessToken, std::optional<QString> deviceId) const {
    // With no device there is nothing to match, so no request is made.
    if (!deviceId || deviceId->isEmpty()) co_return std::nullopt;
    // The copy is taken before the first suspension, so the request does not depend on this
    // service's field while it waits.
    const KIVAPIClient client = api;
    try {
        const auto reply = co_await client.deviceUsage(accessToken);
        // The first entry with a matching id wins; a reply with no usage list yields nullopt.
        for (const auto& entry : reply.usage.value_or(QList<VpnDeviceUsage>())) {
            if (entry.deviceId == *deviceId) co_return entry;
        }
    } catch (...) {
        // The look-up is advisory: any failure means no usage figures.
    }
    co_return std::nullopt;
}

// Example, if the limit were 180: 200 seconds since the handshake needs a reconnect even when
// connected is true. Otherwise a connected device never needs one, and an unconnected device needs
// one only with a stale-like status.
bool VpnAutopilotService::deviceUsageNeedsReconnect(const VpnDeviceUsage& usage) const {
    const qint64 limit = qint64(staleHandshakeSeconds);
    if (usage.secondsSinceHandshake && *usage.secondsSinceHandshake > limit) return true;
    // A missing connected flag counts as not connected.
    if (usage.connected.value_or(false)) return false;
    static const QSet<QString> stale{"stale", "no_handshake", "missing_peer", "never_connected"};
    return usage.connectionStatus && stale.contains(*usage.connectionStatus);
}

QList<NativeTunnelHealthReason> VpnAutopilotService::healthReasons(
    const VpnStatus& status, const std::optional<VpnDeviceUsage>& usage,
    const QDateTime& now) const {
    QList<NativeTunnelHealthReason> reasons;
    if (usage && deviceUsageNeedsReconnect(*usage)) {
        reasons.append(NativeTunnelHealthReason::deviceUsageDegraded);
    }
    if (status.leakProtection == QLatin1String("blocking")) {
        reasons.append(NativeTunnelHealthReason::leakBlocking);
    }
    if (status.state == VpnConnectionState::disconnected) {
        reasons.append(NativeTunnelHealthReason::localStatusDisconnected);
    }
    if (status.latestHandshake) {
        // Now is taken to the millisecond and compared with latestHandshake read as seconds since
        // the epoch; for example, now 1000.5 and handshake 800 give an age of 200.5.
        const double age = double(now.toSecsSinceEpoch()) + double(now.time().msec()) / 1000.0 -
                           double(*status.latestHandshake);
        if (age > staleHandshakeSeconds) reasons.append(NativeTunnelHealthReason::staleLocalHandshake);
    }
    return reasons;
}

VpnAutopilotAssessment VpnAutopilotService::assess(
    const std::exception* error, const QList<NativeTunnelHealthReason>& reasons,
    const std::optional<VpnStatus>& status, const VpnAutopilotProbeResult& probe) const {
    // The evidence joins the error description and both probe errors, lowercased, into one text
    // for the keyword matching below.
    QStringList evidence;
    if (error) evidence.append(localizedDescription(*error).toLower());
    if (probe.endpointProbeError) evidence.append(probe.endpointProbeError->toLower());
    if (probe.httpsProbeError) evidence.append(probe.httpsProbeError->toLower());
    const QString text = evidence.join(u' ');

    const auto has = [&](NativeTunnelHealthReason r) { return reasons.contains(r); };
    // Order matters: account causes come first, then DNS, network and server evidence, and only
    // last the weak local signs. When nothing matches, the cause stays unknown.
    VpnAutopilotCause cause = VpnAutopilotCause::unknown;
    if (matches(text, kSubscriptionWords)) {
        cause = VpnAutopilotCause::subscription;
    } else if (matches(text, kPermissionWords)) {
        cause = VpnAutopilotCause::permission;
    } else if (matches(text, kKeyOrProfileWords)) {
        cause = VpnAutopilotCause::keyOrProfile;
    } else if (probe.dnsOk == false || matches(text, kDnsWords)) {
        cause = VpnAutopilotCause::dns;
    } else if (probe.httpsOk == false || matches(text, kNetworkWords)) {
        cause = VpnAutopilotCause::network;
    } else if (has(NativeTunnelHealthReason::deviceUsageDegraded) ||
               has(NativeTunnelHealthReason::staleLocalHandshake) ||
               has(NativeTunnelHealthReason::localStatusError)) {
        cause = VpnAutopilotCause::server;
    } else if (matches(text, kServerWords)) {
        cause = VpnAutopilotCause::server;
    } else if (probe.endpointLatencyMs && *probe.endpointLatencyMs > 900.0) {
        cause = VpnAutopilotCause::server;
    } else if (has(NativeTunnelHealthReason::leakBlocking) ||
               has(NativeTunnelHealthReason::localStatusDisconnected)) {
        cause = VpnAutopilotCause::network;
    }

    VpnAutopilotAssessment a;
    a.cause = cause;
    a.canFailover = ::canFailover(cause);
    a.diagnosticStatus = rawValue(cause);
    a.userMessage = ::userMessage(cause);

    QStringList reasonWords;
    for (auto r : reasons) reasonWords.append(rawValue(r));
    // The keys form a fixed set. Empty values are dropped below, so unset probe results and an
    // empty reason list leave no key. The latency is truncated, so 1234.9 ms is recorded as 1234.
    const QList<std::pair<QString, QString>> samples{
        {"autopilot_cause", rawValue(cause)},
        {"autopilot_can_failover", boolText(a.canFailover)},
        {"dns_ok", boolText(probe.dnsOk)},
        {"https_ok", boolText(probe.httpsOk)},
        {"endpoint_latency_ms",
         probe.endpointLatencyMs ? QString::number(qint64(std::trunc(*probe.endpointLatencyMs)))
                                 : QString()},
        {"endpoint_probe_error", probe.endpointProbeError.value_or(QString())},
        {"https_probe_error", probe.httpsProbeError.value_or(QString())},
        {"health_reasons", reasonWords.join(u',')},
        {"local_status_state", status ? rawValue(status->state) : QString()},
    };
    for (const auto& [key, value] : samples) {
        if (!value.isEmpty()) a.samples.insert(key, value);
    }
    return a;
}

VpnAutopilotAssessment VpnAutopilotService::assess(
    const std::exception_ptr& error, const QList<NativeTunnelHealthReason>& reasons,
    const std::optional<VpnStatus>& status, const VpnAutopilotProbeResult& probe) const {
    // A null error means only the reasons and probes decide the cause.
    if (!error) return assess(static_cast<const std::exception*>(nullptr), reasons, status, probe);
    try {
        // Rethrowing is the only way to reach the exception held in the pointer; an exception not
        // derived from std::exception is classified without error text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return assess(&e, reasons, status, probe);
    } catch (...) {
        return assess(static_cast<const std::exception*>(nullptr), reasons, status, probe);
    }
}

// The result starts with the given tunnel, then adds one copy for each fallback port that differs
// from the current port. Duplicates are then removed by endpoint text, or by the whole config when
// there is no endpoint, keeping the first occurrence.
QList<PreparedTunnel> VpnAutopilotService::fallbackTunnels(const PreparedTunnel& tunnel) const {
    const auto endpointOf = [](const PreparedTunnel& t) -> std::optional<QString> {
        if (t.device.endpoint) return t.device.endpoint;
        return configEndpoint(t);
    };

    QList<PreparedTunnel> candidates{tunnel};
    for (const quint16 port : endpointFallbackPorts) {
        // endpointOf(tunnel) is the same on every pass. A missing or unparsable endpoint leaves
        // only the original tunnel.
        const auto text = endpointOf(tunnel);
        if (!text) continue;
        const auto parsed = PreparedTunnelEndpoint::parse(*text);
        if (!parsed) continue;
        if (parsed->port == port) continue;
        const QString host = parsed->host;
        // A bare IPv6 host gets brackets: fd00::1 with port 443 gives [fd00::1]:443, while a host
        // name gives host:443.
        const QString next = host.contains(u':') && !host.startsWith(u'[')
                                 ? u'[' + host + QStringLiteral("]:") + QString::number(port)
                                 : host + u':' + QString::number(port);
        // A copy that withEndpoint refuses is skipped.
        if (auto copy = withEndpoint(tunnel, next)) candidates.append(*copy);
    }

    QList<PreparedTunnel> unique;
    QSet<QString> seen;
    for (const auto& candidate : candidates) {
        // A port listed twice in endpointFallbackPorts collapses here into one candidate.
        const QString key = endpointOf(candidate).value_or(candidate.config);
        if (seen.contains(key)) continue;
        seen.insert(key);
        unique.append(candidate);
    }
    return unique;
}

#include "VpnAutopilotService.moc"
