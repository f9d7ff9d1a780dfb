#pragma once

// The tunnel configuration text that the helper daemon reads: the text built from a managed
// profile, the pass that puts IPv4 addresses in place of endpoint host names, and the small
// text operations run on a prepared tunnel's configuration.

#include "Models/VpnRecords.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Looks a host name up; the dotted IPv4 address or nothing. Blocks its caller.
using IPv4Resolve = std::function<std::optional<QString>(const QString& host)>;

struct IPv4Resolver {
    // The system resolver, IPv4 over UDP; the first IPv4 entry, or nothing on any failure.
    static std::optional<QString> resolve(const QString& host);
};

// A host with an optional port, as an "Endpoint" value writes them.
struct PreparedTunnelEndpoint {
    QString host;
    std::optional<quint16> port;

    // "host:port", "[host]:port" or a bare host; nothing for an empty text or an unclosed
    // bracket. A port that is not a 16-bit decimal number leaves the host without port.
    static std::optional<PreparedTunnelEndpoint> parse(const QString& text);

    bool operator==(const PreparedTunnelEndpoint&) const = default;
};

// The text operations of the profile service; none of them holds state. The profile service
// inherits them, so callers name them through it.
class TunnelConfigText {
public:
    // The configuration built from a profile's fields and the tunnel key pair. Throws
    // VPNProfileError::incompleteProfile naming the first missing field.
    static QString managedProfileConfig(const ManagedVpnProfile& profile, const WireGuardKeyPair& keyPair,
                                        const IPv4Resolve& resolve = IPv4Resolver::resolve);

    // The AmneziaWG lines, each ending with a line feed; empty when there are none.
    static QString amneziaConfig(const std::optional<ManagedVpnAmnezia>& amnezia);

    // Entries trimmed, blank ones dropped, order kept; a missing list is empty.
    static QList<QString> clean(const std::optional<QList<QString>>& values);

    // "server:port", or the server alone without a usable port; nothing without a server.
    static std::optional<QString> managedProfileEndpoint(const ManagedVpnProfile& profile);

    // An endpoint text with its host name replaced by the host's IPv4 address, when the text
    // has a port, the host has a letter and the name resolves; otherwise the text unchanged.
    static QString resolvedEndpoint(const QString& endpoint, const IPv4Resolve& resolve = IPv4Resolver::resolve);

    // The text with every "Endpoint" line's value resolved; every other byte unchanged.
    static QString helperConfig(const QString& config, const IPv4Resolve& resolve = IPv4Resolver::resolve);

    // Whether the first "AllowedIPs" line lists split routes (more than two entries and no
    // "0.0.0.0/0"), as configurations of older releases did.
    static bool hasLegacySplitRouteAllowedIPs(const QString& config);

protected:
    static void addNumber(const char* key, const std::optional<qint64>& value, QList<QString>& lines);
    static void addString(const char* key, const std::optional<QString>& value, QList<QString>& lines);
};

// The "Endpoint" value of the tunnel's first "Endpoint" line, or nothing.
std::optional<QString> configEndpoint(const PreparedTunnel& tunnel);

// A copy of the tunnel on another endpoint (text and device), or nothing when the endpoint
// is blank or the text has no "Endpoint" line at the start of a line.
std::optional<PreparedTunnel> withEndpoint(const PreparedTunnel& tunnel, const QString& endpoint);
