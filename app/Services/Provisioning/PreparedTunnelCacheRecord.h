#pragma once

// The profile cache file's record, apart from the cache, so that its codec is built (and
// fuzzed) without the file system code.

#include "Models/JsonCodec.h"
#include "Models/VpnRecords.h"

#include <QString>

#include <optional>

// What the cache keeps of a prepared tunnel: all of it but the rotation flag, and the account
// it was prepared for (none in records written before accounts were told apart).
struct PreparedTunnelCacheRecord {
    VpnDevice device;
    QString config;  // as prepared, before endpoint resolution
    QString locationId;
    std::optional<qint64> profileVersion;
    VpnRoutingMode routingMode = VpnRoutingMode::allExceptRu;
    std::optional<QString> bypassRegion;
    qint64 bypassRangesCount = 0;
    qint64 bypassDomainsCount = 0;
    QString routingPolicyVersion;
    std::optional<QString> accountId;

    static PreparedTunnelCacheRecord fromTunnel(const PreparedTunnel& tunnel,
                                                std::optional<QString> accountId = std::nullopt);
    // A tunnel made from a record never asks for a key rotation.
    PreparedTunnel tunnel() const;

    static PreparedTunnelCacheRecord fromJson(const JsonObjectReader& r);
    void toJson(JsonObjectWriter& w) const;
    bool operator==(const PreparedTunnelCacheRecord&) const = default;
};
