/*
 * Decodes the service's VPN records from JSON readers and writes the two records that the
 * application stores back out, using `JsonObjectReader` and `JsonObjectWriter`. Most records are
 * built by brace initialisation straight from `required` or `optional` reads. `VpnDevice` is built
 * field by field with `lenient` reads instead, so a value of the wrong type does not stop the
 * decode. `EnumText<VpnRoutingMode>` maps the routing mode to its raw text and back.
 */
#include "Models/VpnRecords.h"

#include "Support/TextHelpers.h"

QString VpnLocation::displayName() const {
    // The city is tested after trimming, so a city of only whitespace counts as blank and the id
    // is used instead.
    if (KIVText::trimmedWhitespaceAndNewlines(city).isEmpty()) {
        return KIVText::uppercased(id);
    }
    // A missing flag leaves a leading space, which the outer trim removes: no flag and city "Oslo"
    // gives " Oslo", then "Oslo".
    return KIVText::trimmedSpacesAndTabs(flagEmoji.value_or(QString()) + u' ' + city);
}

VpnLocation VpnLocation::fromJson(const JsonObjectReader& r) {
    // Brace initialisation fills members in declaration order, so the order of these reads must
    // match the header's field order. Adding or moving a field means editing both places together.
    return {r.required<QString>("id"),           r.required<QString>("country_code"),
            r.required<QString>("city"),         r.optional<QString>("flag_emoji"),
            r.required<QString>("availability"), r.required<QString>("status"),
            r.required<qint64>("healthy_nodes"), r.optional<double>("latency_ms")};
}

// Only "id" goes through `required`. The `lenient` reads let a device with badly typed optional
// values still decode, and `name` and `status` fall back to empty text.
VpnDevice VpnDevice::fromJson(const JsonObjectReader& r) {
    VpnDevice d;
    d.id = r.required<QString>("id");
    d.name = r.lenient<QString>("name").value_or(QString());
    d.status = r.lenient<QString>("status").value_or(QString());
    d.assignedIpv4 = r.lenient<QString>("assigned_ipv4");
    d.nodeId = r.lenient<QString>("node_id");
    d.protocol = r.lenient<QString>("protocol");
    d.protocolLabel = r.lenient<QString>("protocol_label");
    d.endpoint = r.lenient<QString>("endpoint");
    d.latencyMs = r.lenient<double>("latency_ms");
    d.publicKey = r.lenient<QString>("public_key");
    d.provisioningMode = r.lenient<QString>("provisioning_mode");
    d.clientKeyOwnership = r.lenient<QString>("client_key_ownership");
    d.externalDeviceId = r.lenient<QString>("external_device_id");
    d.platform = r.lenient<QString>("platform");
    d.pushProvider = r.lenient<QString>("push_provider");
    // The push token itself is read only to learn whether one exists; it is never kept.
    const bool flagged = r.lenient<bool>("has_push_token").value_or(false);
    // An empty token text counts as no token, the same as a missing one.
    const bool tokenPresent = !r.lenient<QString>("push_token").value_or(QString()).isEmpty();
    // Either signal is enough, so `hasPushToken` always has a value after decoding. The token text
    // goes out of scope here.
    d.hasPushToken = flagged || tokenPresent;
    return d;
}

// Writes the same snake_case keys that `fromJson` reads, but no "push_token". Reading the output
// back restores `hasPushToken` through "has_push_token" alone.
void VpnDevice::toJson(JsonObjectWriter& w) const {
    w.put("id", id);
    w.put("name", name);
    w.put("status", status);
    w.put("assigned_ipv4", assignedIpv4);
    w.put("node_id", nodeId);
    w.put("protocol", protocol);
    w.put("protocol_label", protocolLabel);
    w.put("endpoint", endpoint);
    w.put("latency_ms", latencyMs);
    w.put("public_key", publicKey);
    w.put("provisioning_mode", provisioningMode);
    w.put("client_key_ownership", clientKeyOwnership);
    w.put("external_device_id", externalDeviceId);
    w.put("platform", platform);
    w.put("push_provider", pushProvider);
    w.put("has_push_token", hasPushToken);
}

// Only "device_id" is required. Every figure may be absent, so callers must tell a missing count
// apart from zero.
VpnDeviceUsage VpnDeviceUsage::fromJson(const JsonObjectReader& r) {
    return {r.required<QString>("device_id"),
            r.optional<QString>("connection_status"),
            r.optional<bool>("connected"),
            r.optional<qint64>("seconds_since_handshake"),
            r.optional<qint64>("rx_bytes"),
            r.optional<qint64>("tx_bytes"),
            r.optional<qint64>("total_bytes")};
}

VpnDeviceUsageResponse VpnDeviceUsageResponse::fromJson(const JsonObjectReader& r) {
    // A missing "usage" key stays `nullopt` rather than an empty list.
    return {r.optional<QList<VpnDeviceUsage>>("usage")};
}

// The integer and text reads follow the member order of `jc` through `i5` in the header, so the
// two lists must stay aligned.
ManagedVpnAmnezia ManagedVpnAmnezia::fromJson(const JsonObjectReader& r) {
    return {r.optional<qint64>("jc"),  r.optional<qint64>("jmin"), r.optional<qint64>("jmax"),
            r.optional<qint64>("s1"),  r.optional<qint64>("s2"),   r.optional<qint64>("s3"),
            r.optional<qint64>("s4"),  r.optional<QString>("h1"),  r.optional<QString>("h2"),
            r.optional<QString>("h3"), r.optional<QString>("h4"),  r.optional<QString>("i1"),
            r.optional<QString>("i2"), r.optional<QString>("i3"),  r.optional<QString>("i4"),
            r.optional<QString>("i5")};
}

// Every key is optional, which lets a reply carrying only "unchanged" or "revoked" still decode.
// Eighteen positional reads are listed here, and they must keep the header's member order.
ManagedVpnProfile ManagedVpnProfile::fromJson(const JsonObjectReader& r) {
    return {r.optional<bool>("unchanged"),
            r.optional<qint64>("version"),
            r.optional<bool>("revoked"),
            r.optional<bool>("rotation_required"),
            r.optional<QString>("device_id"),
            r.optional<QString>("protocol"),
            r.optional<QString>("server"),
            r.optional<qint64>("port"),
            r.optional<QString>("server_public_key"),
            r.optional<QString>("preshared_key"),
            r.optional<QString>("assigned_ipv4"),
            r.optional<QList<QString>>("dns"),
            r.optional<QList<QString>>("allowed_ips"),
            r.optional<QList<QString>>("bypass_ranges"),
            r.optional<QList<QString>>("bypass_domains"),
            r.optional<QString>("routing_policy_version"),
            r.optional<ManagedVpnAmnezia>("amnezia"),
            r.optional<QString>("config")};
}

// Uses camelCase keys, unlike the service records, and needs all three keys. This is the same
// layout that `toJson` writes, so a pair saved by `toJson` reads back equal.
WireGuardKeyPair WireGuardKeyPair::fromJson(const JsonObjectReader& r) {
    return {r.required<QString>("privateKey"), r.required<QString>("publicKey"),
            r.required<qint64>("keyEpoch")};
}

void WireGuardKeyPair::toJson(JsonObjectWriter& w) const {
    w.put("privateKey", privateKey);
    w.put("publicKey", publicKey);
    w.put("keyEpoch", keyEpoch);
}

DeviceIdentityChallenge DeviceIdentityChallenge::fromJson(const JsonObjectReader& r) {
    return {r.required<QString>("id"), r.required<QString>("nonce"),
            r.required<QString>("purpose"), r.optional<QString>("expires_at")};
}

// The comparison is exact and case-sensitive, so "FULL_TUNNEL" or any unknown text gives `nullopt`
// rather than a default.
std::optional<VpnRoutingMode> EnumText<VpnRoutingMode>::fromRaw(const QString& raw) {
    if (raw == QLatin1String("all_except_ru")) return VpnRoutingMode::allExceptRu;
    if (raw == QLatin1String("full_tunnel")) return VpnRoutingMode::fullTunnel;
    return std::nullopt;
}

// Only `fullTunnel` maps to "full_tunnel", and every other value maps to "all_except_ru". Feeding
// `raw`'s output to `fromRaw` gives back the original value for both enumerators.
QString EnumText<VpnRoutingMode>::raw(VpnRoutingMode value) {
    return value == VpnRoutingMode::fullTunnel ? QStringLiteral("full_tunnel")
                                               : QStringLiteral("all_except_ru");
}
