#pragma once

#include "Models/JsonCodec.h"

#include <QList>
#include <QString>

#include <optional>

// One server location.
struct VpnLocation {
    QString id;
    QString countryCode;
    QString city;
    std::optional<QString> flagEmoji;
    QString availability;
    QString status;
    qint64 healthyNodes = 0;
    std::optional<double> latencyMs;

    // The city with its flag; the upper-cased id when the city is blank.
    QString displayName() const;

    static VpnLocation fromJson(const JsonObjectReader& r);
    bool operator==(const VpnLocation&) const = default;
};

// The service's record of one device of the account. Decoded leniently: only "id" is
// required, every other value of the wrong type reads as empty or absent.
struct VpnDevice {
    QString id;
    QString name;
    QString status;
    std::optional<QString> assignedIpv4;
    std::optional<QString> nodeId;
    std::optional<QString> protocol;
    std::optional<QString> protocolLabel;
    std::optional<QString> endpoint;
    std::optional<double> latencyMs;
    std::optional<QString> publicKey;
    std::optional<QString> provisioningMode;
    std::optional<QString> clientKeyOwnership;
    std::optional<QString> externalDeviceId;
    std::optional<QString> platform;
    std::optional<QString> pushProvider;
    std::optional<bool> hasPushToken;

    static VpnDevice fromJson(const JsonObjectReader& r);
    void toJson(JsonObjectWriter& w) const;
    bool operator==(const VpnDevice&) const = default;
};

// The service's usage figures of one device.
struct VpnDeviceUsage {
    QString deviceId;
    std::optional<QString> connectionStatus;
    std::optional<bool> connected;
    std::optional<qint64> secondsSinceHandshake;
    std::optional<qint64> rxBytes;
    std::optional<qint64> txBytes;
    std::optional<qint64> totalBytes;

    static VpnDeviceUsage fromJson(const JsonObjectReader& r);
    bool operator==(const VpnDeviceUsage&) const = default;
};

struct VpnDeviceUsageResponse {
    std::optional<QList<VpnDeviceUsage>> usage;

    static VpnDeviceUsageResponse fromJson(const JsonObjectReader& r);
    bool operator==(const VpnDeviceUsageResponse&) const = default;
};

// The AmneziaWG obfuscation values of a managed profile (keys are the field names).
struct ManagedVpnAmnezia {
    std::optional<qint64> jc, jmin, jmax;
    std::optional<qint64> s1, s2, s3, s4;
    std::optional<QString> h1, h2, h3, h4;
    std::optional<QString> i1, i2, i3, i4, i5;

    static ManagedVpnAmnezia fromJson(const JsonObjectReader& r);
    bool operator==(const ManagedVpnAmnezia&) const = default;
};

// The managed tunnel profile of a device and location; every field optional.
struct ManagedVpnProfile {
    std::optional<bool> unchanged;
    std::optional<qint64> version;
    std::optional<bool> revoked;
    std::optional<bool> rotationRequired;
    std::optional<QString> deviceId;
    std::optional<QString> protocol;
    std::optional<QString> server;
    std::optional<qint64> port;
    std::optional<QString> serverPublicKey;
    std::optional<QString> presharedKey;
    std::optional<QString> assignedIpv4;
    std::optional<QList<QString>> dns;
    std::optional<QList<QString>> allowedIps;
    std::optional<QList<QString>> bypassRanges;
    std::optional<QList<QString>> bypassDomains;
    std::optional<QString> routingPolicyVersion;
    std::optional<ManagedVpnAmnezia> amnezia;
    std::optional<QString> config;

    static ManagedVpnProfile fromJson(const JsonObjectReader& r);
    bool operator==(const ManagedVpnProfile&) const = default;
};

// The installation's tunnel key pair (application's own form; keys are the field names).
struct WireGuardKeyPair {
    QString privateKey;  // Base64, a secret
    QString publicKey;   // Base64
    qint64 keyEpoch = 1;

    static WireGuardKeyPair fromJson(const JsonObjectReader& r);
    void toJson(JsonObjectWriter& w) const;
    bool operator==(const WireGuardKeyPair&) const = default;
};

// The service's challenge that the device identity key signs.
struct DeviceIdentityChallenge {
    QString id;
    QString nonce;
    QString purpose;
    std::optional<QString> expiresAt;

    static DeviceIdentityChallenge fromJson(const JsonObjectReader& r);
    bool operator==(const DeviceIdentityChallenge&) const = default;
};

enum class VpnRoutingMode { allExceptRu, fullTunnel };

template <>
struct EnumText<VpnRoutingMode> {
    static std::optional<VpnRoutingMode> fromRaw(const QString& raw);
    static QString raw(VpnRoutingMode value);
};

// A resolved tunnel, ready to be written for the helper and connected. No JSON form.
struct PreparedTunnel {
    VpnDevice device;
    QString config;
    QString locationId;
    std::optional<qint64> profileVersion;
    VpnRoutingMode routingMode = VpnRoutingMode::allExceptRu;
    std::optional<QString> bypassRegion;
    qint64 bypassRangesCount = 0;
    qint64 bypassDomainsCount = 0;
    QString routingPolicyVersion;
    bool rotationRequired = false;

    bool operator==(const PreparedTunnel&) const = default;
};
