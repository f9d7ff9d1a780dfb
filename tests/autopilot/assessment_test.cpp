// The autopilot's decision table: health reasons, causes with their samples, fallback tunnels.
#include "Services/APIClient/URLError.h"
#include "Services/Autopilot/VpnAutopilotService.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Each call builds a fresh service whose client points at loopback port 9; the tables below call
// healthReasons and assess directly rather than through runTask.
VpnAutopilotService service() { return VpnAutopilotService(KIVAPIClient(QUrl("http://127.0.0.1:9"))); }

// Only the state, the latest handshake (seconds since the epoch, compared against the table's
// fixed now) and the leak-protection word are set; the defaults leave no handshake and "off".
VpnStatus statusWith(VpnConnectionState state, std::optional<quint64> handshake = std::nullopt,
                     QString leak = "off") {
    VpnStatus s;
    s.state = state;
    s.latestHandshake = handshake;
    s.leakProtection = std::move(leak);
    return s;
}

// The device id is always "dev"; each of the three usage signals may be absent, and the rows vary
// exactly these.
VpnDeviceUsage usageWith(std::optional<bool> connected, std::optional<QString> status,
                         std::optional<qint64> seconds) {
    VpnDeviceUsage u;
    u.deviceId = "dev";
    u.connected = connected;
    u.connectionStatus = std::move(status);
    u.secondsSinceHandshake = seconds;
    return u;
}

using R = NativeTunnelHealthReason;
using C = VpnAutopilotCause;

TEST(AutopilotHealthReasons, Table) {
    // Handshakes are written as offsets from this instant, so 1'000'000 - 181 is a handshake 181 s
    // old.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'000'000, Qt::UTC);
    const auto connected = statusWith(VpnConnectionState::connected);
    struct Row {
        const char* name;
        VpnStatus status;
        std::optional<VpnDeviceUsage> usage;
        QList<R> expected;
    } rows[] = {
        {"healthy", connected, usageWith(true, "connected", 10), {}},
        {"usage 181 s though connected", connected, usageWith(true, {}, 181), {R::deviceUsageDegraded}},
        {"usage 180 s", connected, usageWith(true, {}, 180), {}},
        {"never connected", connected, usageWith({}, "never_connected", {}), {R::deviceUsageDegraded}},
        {"never connected but connected", connected, usageWith(true, "never_connected", {}), {}},
        {"status word is case-sensitive", connected, usageWith(false, "Stale", {}), {}},
        {"no usage", connected, std::nullopt, {}},
        {"handshake 180 s old", statusWith(VpnConnectionState::connected, 1'000'000 - 180), {}, {}},
        {"handshake 181 s old", statusWith(VpnConnectionState::connected, 1'000'000 - 181), {},
         {R::staleLocalHandshake}},
        {"everything at once",
         statusWith(VpnConnectionState::disconnected, 1'000'000 - 500, "blocking"),
         usageWith(false, "missing_peer", {}),
         {R::deviceUsageDegraded, R::leakBlocking, R::localStatusDisconnected, R::staleLocalHandshake}},
    };
    // The rows pin the boundaries: 180 s is still healthy and 181 s is flagged, both for usage and
    // for the local handshake. never_connected only counts when connected is not true. The status
    // word is compared case-sensitively. "everything at once" fixes the output order as usage,
    // leak, disconnected, stale handshake.
    for (const auto& row : rows) {
        EXPECT_EQ(service().healthReasons(row.status, row.usage, now), row.expected) << row.name;
    }
}

TEST(AutopilotAssessment, CauseTable) {
    // These errors differ only in their message, so the rows show that assess reads the error
    // text: a revoked profile, an HTTP 402 and "no handshake" each pick their own cause.
    const std::runtime_error profileError("Profile revoked by admin");
    const URLError timedOut(URLError::timedOut);
    const std::runtime_error subscription("HTTP 402: Payment Required");
    const std::runtime_error refused("Connection refused");
    const std::runtime_error handshake("no handshake from peer");

    // Each probe result sets one field and leaves the rest at their defaults. The borderline
    // latency of exactly 900.0 ms sits next to 900.5 ms to show that only a latency strictly above
    // 900 ms counts as slow.
    VpnAutopilotProbeResult dnsDown;
    dnsDown.dnsOk = false;
    VpnAutopilotProbeResult httpsDown;
    httpsDown.httpsOk = false;
    VpnAutopilotProbeResult probeTimedOut;
    probeTimedOut.dnsOk = true;
    probeTimedOut.endpointProbeError = "endpoint probe timed out";
    VpnAutopilotProbeResult slow;
    slow.endpointLatencyMs = 900.5;
    VpnAutopilotProbeResult borderline;
    borderline.endpointLatencyMs = 900.0;

    struct Row {
        const char* name;
        const std::exception* error;
        QList<R> reasons;
        VpnAutopilotProbeResult probe;
        C expected;
    } rows[] = {
        {"dns probe alone", &refused, {}, dnsDown, C::dns},
        {"profile beats dns", &profileError, {}, dnsDown, C::keyOrProfile},
        {"subscription first", &subscription, {R::staleLocalHandshake}, dnsDown, C::subscription},
        {"request timed out", &timedOut, {}, {}, C::network},
        {"endpoint probe timed out", nullptr, {}, probeTimedOut, C::network},
        {"https probe failed", nullptr, {R::staleLocalHandshake}, httpsDown, C::network},
        {"stale usage", nullptr, {R::deviceUsageDegraded}, {}, C::server},
        {"local error reason", nullptr, {R::localStatusError}, {}, C::server},
        {"server words", &handshake, {}, {}, C::server},
        {"latency 900.5", nullptr, {}, slow, C::server},
        {"latency 900.0", nullptr, {}, borderline, C::unknown},
        {"disconnected alone", nullptr, {R::localStatusDisconnected}, {}, C::network},
        {"leak blocking", nullptr, {R::leakBlocking}, {}, C::network},
        {"nothing", nullptr, {}, {}, C::unknown},
        {"refused, otherwise healthy", &refused, {}, {}, C::unknown},
    };
    for (const auto& row : rows) {
        // No local status is passed, so each cause here comes only from the error, the health
        // reasons and the probe.
        const auto a = service().assess(row.error, row.reasons, std::nullopt, row.probe);
        EXPECT_EQ(a.cause, row.expected) << row.name;
        EXPECT_EQ(a.diagnosticStatus, rawValue(row.expected)) << row.name;
        // Failover is allowed for the dns and server causes only, and this is checked on every
        // row, including those where another cause outranks a failed DNS probe.
        EXPECT_EQ(a.canFailover, row.expected == C::dns || row.expected == C::server) << row.name;
        EXPECT_EQ(a.userMessage, userMessage(row.expected)) << row.name;
    }
    // Raw values are lowercase snake case, and fromRawValue is case-sensitive, so "DNS" yields
    // nothing.
    EXPECT_EQ(userMessage(C::dns), QString::fromUtf8("Проблема с туннелем: DNS недоступен."));
    EXPECT_EQ(fromRawValue<VpnAutopilotCause>("key_or_profile"), C::keyOrProfile);
    EXPECT_FALSE(fromRawValue<VpnAutopilotCause>("DNS"));
}

TEST(AutopilotAssessment, Samples) {
    // With no probe data and no reasons, the samples hold just the cause, the failover flag and
    // the local state word.
    const auto quiet = service().assess(nullptr, {}, statusWith(VpnConnectionState::connecting), {});
    EXPECT_EQ(quiet.samples, (QMap<QString, QString>{{"autopilot_cause", "unknown"},
                                                     {"autopilot_can_failover", "false"},
                                                     {"local_status_state", "connecting"}}));

    VpnAutopilotProbeResult probe;
    probe.dnsOk = true;
    probe.httpsOk = true;
    probe.endpointLatencyMs = 1234.9;
    probe.endpointProbeError = "Peer Reset";
    // The latency sample is 1234 for 1234.9 ms, so it is truncated, not rounded. The reasons are
    // joined with commas in the order they were given.
    const auto full = service().assess(
        nullptr, {R::staleLocalHandshake, R::leakBlocking}, std::nullopt, probe);
    EXPECT_EQ(full.samples, (QMap<QString, QString>{
                                {"autopilot_cause", "server"},
                                {"autopilot_can_failover", "true"},
                                {"dns_ok", "true"},
                                {"https_ok", "true"},
                                {"endpoint_latency_ms", "1234"},
                                {"endpoint_probe_error", "Peer Reset"},
                                {"health_reasons", "stale_local_handshake,leak_blocking"},
                            }));
}

// The config carries its own Endpoint line, which is what the fallback rewrites. The device
// endpoint may differ from it or be absent.
PreparedTunnel tunnelAt(std::optional<QString> deviceEndpoint, const QString& configEndpointValue) {
    PreparedTunnel t;
    t.device.id = "dev";
    t.device.endpoint = std::move(deviceEndpoint);
    t.config = "[Interface]\nPrivateKey = k\n\n[Peer]\nEndpoint = " + configEndpointValue +
               "\nAllowedIPs = 0.0.0.0/0\n";
    t.locationId = "de";
    return t;
}

QStringList endpoints(const QList<PreparedTunnel>& tunnels) {
    QStringList out;
    for (const auto& t : tunnels) out.append(t.device.endpoint.value_or("<none>"));
    return out;
}

TEST(AutopilotFallbackTunnels, PortsAndHosts) {
    struct Row {
        std::optional<QString> device;
        QString config;
        QStringList expected;
    } rows[] = {
        {"vpn.example.test:443", "vpn.example.test:443",
         {"vpn.example.test:443", "vpn.example.test:51820"}},
        {"1.2.3.4:51820", "1.2.3.4:51820", {"1.2.3.4:51820", "1.2.3.4:443"}},
        {"1.2.3.4:1194", "1.2.3.4:1194", {"1.2.3.4:1194", "1.2.3.4:443", "1.2.3.4:51820"}},
        {"1.2.3.4", "1.2.3.4", {"1.2.3.4", "1.2.3.4:443", "1.2.3.4:51820"}},
        {"[2001:db8::1]:1194", "[2001:db8::1]:1194",
         {"[2001:db8::1]:1194", "[2001:db8::1]:443", "[2001:db8::1]:51820"}},
        {std::nullopt, "5.6.7.8:443", {"<none>", "5.6.7.8:51820"}},
    };
    for (const auto& row : rows) {
        const auto tunnel = tunnelAt(row.device, row.config);
        const auto result = service().fallbackTunnels(tunnel);
        EXPECT_EQ(endpoints(result), row.expected) << row.config.toStdString();
        ASSERT_FALSE(result.isEmpty());
        EXPECT_EQ(result.first(), tunnel);
        // In each alternate, the config's Endpoint line agrees with its device endpoint.
        for (qsizetype i = 1; i < result.size(); ++i) {
            EXPECT_TRUE(result[i].config.contains("Endpoint = " + *result[i].device.endpoint));
        }
    }

    // Without an endpoint line there is nothing to rewrite.
    PreparedTunnel bare;
    // A config with no peer Endpoint line yields just the original tunnel.
    bare.config = "[Interface]\nPrivateKey = k\n";
    EXPECT_EQ(service().fallbackTunnels(bare).size(), 1);
}

// An empty port, a non-numeric port or one above 65535 falls back to 443, while "+80" is read as
// 80. Brackets are stripped from the host, and a bare IPv6 address is taken whole as the host.
// Blank text and an unclosed bracket give no endpoint at all.
TEST(AutopilotProbe, EndpointParsing) {
    struct Row {
        std::optional<QString> text;
        std::optional<ParsedEndpoint> expected;
    } rows[] = {
        {std::nullopt, std::nullopt},
        {" \n", std::nullopt},
        {"host:8443", ParsedEndpoint{"host", 8443}},
        {"host:", ParsedEndpoint{"host", 443}},
        {"host:http", ParsedEndpoint{"host", 443}},
        {"host:65536", ParsedEndpoint{"host", 443}},
        {"host:+80", ParsedEndpoint{"host", 80}},
        {"host", ParsedEndpoint{"host", 443}},
        {"[2001:db8::1]:51820", ParsedEndpoint{"2001:db8::1", 51820}},
        {"[2001:db8::1]", ParsedEndpoint{"2001:db8::1", 443}},
        {"2001:db8::1", ParsedEndpoint{"2001:db8::1", 443}},
        {"[2001:db8::1", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ParsedEndpoint::parse(row.text), row.expected)
            << row.text.value_or("<none>").toStdString();
    }
}

}  // namespace
