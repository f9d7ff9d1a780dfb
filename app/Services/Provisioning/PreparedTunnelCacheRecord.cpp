/*
 * Converts a prepared tunnel to and from the record the profile cache stores, and the record to
 * and from a JSON object. fromTunnel copies the tunnel's fields and adds the account id, and
 * tunnel() copies them back. fromJson and toJson use the same ten keys.
 */
#include "Services/Provisioning/PreparedTunnelCacheRecord.h"

PreparedTunnelCacheRecord PreparedTunnelCacheRecord::fromTunnel(const PreparedTunnel& t,
                                                                std::optional<QString> accountId) {
    // The braced list is positional, so its order must follow the member order in the header. The
    // two qint64 counts would swap silently if it did not.
    return PreparedTunnelCacheRecord{t.device,        t.config,
                                     t.locationId,    t.profileVersion,
                                     t.routingMode,   t.bypassRegion,
                                     t.bypassRangesCount, t.bypassDomainsCount,
                                     t.routingPolicyVersion, std::move(accountId)};
}

PreparedTunnel PreparedTunnelCacheRecord::tunnel() const {
    // Also positional against PreparedTunnel's members; the trailing false is the rotation flag
    // the record does not keep.
    return PreparedTunnel{device,        config,           locationId,         profileVersion,       routingMode,
                          bypassRegion,  bypassRangesCount, bypassDomainsCount, routingPolicyVersion, false};
}

// Only profileVersion, bypassRegion and accountId may be absent; the other seven keys go through
// required<T>. VPNProfileCache::load treats any exception thrown while decoding as a missing
// record.
PreparedTunnelCacheRecord PreparedTunnelCacheRecord::fromJson(const JsonObjectReader& r) {
    PreparedTunnelCacheRecord record;
    record.device = r.required<VpnDevice>("device");
    record.config = r.required<QString>("config");
    record.locationId = r.required<QString>("locationId");
    record.profileVersion = r.optional<qint64>("profileVersion");
    record.routingMode = r.required<VpnRoutingMode>("routingMode");
    record.bypassRegion = r.optional<QString>("bypassRegion");
    record.bypassRangesCount = r.required<qint64>("bypassRangesCount");
    record.bypassDomainsCount = r.required<qint64>("bypassDomainsCount");
    record.routingPolicyVersion = r.required<QString>("routingPolicyVersion");
    // Optional so that records without the key still load, with no account, which a cache serving
    // an account then rejects.
    record.accountId = r.optional<QString>("accountId");
    return record;
}

// All ten keys are written on every save, the optional ones included, whatever the writer emits
// for an empty value.
void PreparedTunnelCacheRecord::toJson(JsonObjectWriter& w) const {
    w.put("device", device);
    w.put("config", config);
    w.put("locationId", locationId);
    w.put("profileVersion", profileVersion);
    w.put("routingMode", routingMode);
    w.put("bypassRegion", bypassRegion);
    w.put("bypassRangesCount", bypassRangesCount);
    w.put("bypassDomainsCount", bypassDomainsCount);
    w.put("routingPolicyVersion", routingPolicyVersion);
    w.put("accountId", accountId);
}
