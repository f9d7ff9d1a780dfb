/*
 * Builds and edits the WireGuard-style configuration text that the helper daemon reads.
 * managedProfileConfig assembles a whole text from a managed profile and a key pair, and turns the
 * endpoint host into an IPv4 address through resolvedEndpoint. helperConfig applies the same
 * resolution to each "Endpoint" line of an existing text. configEndpoint and withEndpoint read and
 * replace a prepared tunnel's endpoint and keep every line break as it was. Resolution goes
 * through the IPv4Resolve callback, which defaults to a blocking getaddrinfo lookup, so callers
 * passing the default wait on the network.
 */
#include "Services/Provisioning/TunnelConfigText.h"

#include "Services/Provisioning/VPNProfileError.h"
#include "Support/TextHelpers.h"

#include <QChar>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Written when the profile's DNS list is missing or holds only blanks.
const QString kDefaultDns = QStringLiteral("1.1.1.1, 1.0.0.1");
// The AllowedIPs default, and the entry that marks a text as routing everything.
const QString kFullTunnelRoute = QStringLiteral("0.0.0.0/0");

QString trimmed(const QString& text) { return KIVText::trimmedWhitespaceAndNewlines(text); }

// Splits at line feeds only; a carriage return followed by a line feed is one character of
// its line, not a break. Empty pieces stay, so joining with "\n" gives the text back.
QList<QString> splitAtLineFeeds(const QString& text) {
    QList<QString> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A line feed splits only when it is not the second half of "\r\n"; at index 0 there is no
        // previous character to check.
        if (text.at(i) == u'\n' && !(i > 0 && text.at(i - 1) == u'\r')) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    // LF, VT, FF and CR, plus NEL and the Unicode line and paragraph separators.
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// White space that stays on its line.
bool isHorizontalSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

struct LineSegment {
    QString content;
    QString terminator;  // the line break after it ("\r\n" counts as one), empty at the end
};

// Splits at line breaks of any kind and keeps each break, so the text can be rebuilt as it was.
QList<LineSegment> splitKeepingBreaks(const QString& text) {
    QList<LineSegment> segments;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isLineBreak(text.at(i))) {
            ++i;
            continue;
        }
        qsizetype breakLength = 1;
        // A lone "\r" is a one-character break; only "\r" directly followed by "\n" is taken as
        // one two-character break.
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') breakLength = 2;
        segments.append({text.mid(start, i - start), text.mid(i, breakLength)});
        i += breakLength;
        start = i;
    }
    // A final segment is always added, so a text ending in a break ends with an empty segment, and
    // an empty text gives one empty segment.
    segments.append({text.mid(start), QString()});
    return segments;
}

// An unsigned 16-bit decimal: digits with at most one leading "+", nothing else.
std::optional<quint16> parsePort(const QString& text) {
    QString digits = text;
    // Only one "+" is removed, so "++1" fails on the second "+".
    if (digits.startsWith(u'+')) digits.remove(0, 1);
    if (digits.isEmpty()) return std::nullopt;
    quint32 value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + quint32(c.unicode() - u'0');
        // Checked after every digit, so a long digit string stops before quint32 can overflow.
        // "65536" fails on its last digit, while "0065535" passes because leading zeros keep the
        // value small.
        if (value > 65535) return std::nullopt;
    }
    return quint16(value);
}

bool hasLetter(const QString& host) {
    // toUcs4 joins surrogate pairs, so a letter outside the BMP is seen whole. A dotted IPv4
    // literal has no letter and is never sent to the resolver.
    for (char32_t scalar : host.toUcs4()) {
        switch (QChar::category(scalar)) {
            case QChar::Letter_Uppercase:
            case QChar::Letter_Lowercase:
            case QChar::Letter_Titlecase:
            case QChar::Letter_Modifier:
            case QChar::Letter_Other:
            case QChar::Mark_NonSpacing:
            case QChar::Mark_SpacingCombining:
            case QChar::Mark_Enclosing:
                return true;
            default:
                break;
        }
    }
    return false;
}

// Where an "Endpoint" line starting at the very beginning of `line` has its "=", or -1.
// The blanks between key and "=" must stay on the line.
qsizetype endpointAssignment(const QString& line) {
    static const QString key = QStringLiteral("Endpoint");
    // The key must start at column zero, so an indented "Endpoint" line does not match here.
    // helperConfig and configEndpoint trim spaces and tabs first.
    if (!line.startsWith(key)) return -1;
    qsizetype i = key.size();
    while (i < line.size() && isHorizontalSpace(line.at(i))) ++i;
    return (i < line.size() && line.at(i) == u'=') ? i : -1;
}

}  // namespace

std::optional<QString> IPv4Resolver::resolve(const QString& host) {
    const QByteArray name = host.toUtf8();
    // A NUL would cut the name short and look up a different host.
    if (name.isEmpty() || name.contains('\0')) return std::nullopt;
    addrinfo hints{};
    // IPv4 only. The datagram socket type and UDP protocol keep getaddrinfo from listing each
    // address once per socket type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = 0;
    addrinfo* results = nullptr;
    // A failed call hands back no list, so returning here needs no freeaddrinfo.
    if (::getaddrinfo(name.constData(), nullptr, &hints, &results) != 0) return std::nullopt;
    std::optional<QString> address;
    // The loop ends at the first IPv4 entry that has an address. If inet_ntop fails for it,
    // nothing is returned rather than trying later entries.
    for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = QString::fromLatin1(text);
        break;
    }
    ::freeaddrinfo(results);
    return address;
}

std::optional<PreparedTunnelEndpoint> PreparedTunnelEndpoint::parse(const QString& text) {
    const QString value = trimmed(text);
    if (value.isEmpty()) return std::nullopt;
    if (!value.startsWith(u'[')) {
        // Without brackets, zero or several colons make the whole value the host with no port, as
        // with an IPv6 literal. Example: "host:abc" gives host "host" and no port, since parsePort
        // rejects "abc".
        if (value.count(u':') != 1) return PreparedTunnelEndpoint{value, std::nullopt};
        const qsizetype colon = value.indexOf(u':');
        return PreparedTunnelEndpoint{value.left(colon), parsePort(value.mid(colon + 1))};
    }
    const qsizetype close = value.indexOf(u']');
    if (close < 0) return std::nullopt;
    PreparedTunnelEndpoint endpoint{value.mid(1, close - 1), std::nullopt};
    QString rest = value.mid(close + 1);
    qsizetype from = 0;
    qsizetype to = rest.size();
    while (from < to && rest.at(from) == u':') ++from;
    while (to > from && rest.at(to - 1) == u':') --to;
    rest = rest.mid(from, to - from);
    if (!rest.isEmpty()) endpoint.port = parsePort(rest);
    return endpoint;
}

QList<QString> TunnelConfigText::clean(const std::optional<QList<QString>>& values) {
    QList<QString> out;
    if (!values) return out;
    for (const QString& value : *values) {
        QString entry = trimmed(value);
        if (!entry.isEmpty()) out.append(entry);
    }
    return out;
}

std::optional<QString> TunnelConfigText::managedProfileEndpoint(const ManagedVpnProfile& profile) {
    if (!profile.server || profile.server->isEmpty()) return std::nullopt;
    // A port of 0 or below counts as absent, and the server text is used as given, untrimmed.
    if (profile.port && *profile.port >= 1) return *profile.server + u':' + QString::number(*profile.port);
    return *profile.server;
}

QString TunnelConfigText::resolvedEndpoint(const QString& endpoint, const IPv4Resolve& resolve) {
    const auto parsed = PreparedTunnelEndpoint::parse(endpoint);
    if (!parsed || !parsed->port || !hasLetter(parsed->host)) return endpoint;
    const auto address = resolve(parsed->host);
    if (!address) return endpoint;
    return *address + u':' + QString::number(*parsed->port);
}

void TunnelConfigText::addNumber(const char* key, const std::optional<qint64>& value, QList<QString>& lines) {
    // Zero is treated like absent, so a zero parameter never appears in the text.
    if (value && *value != 0) lines.append(QLatin1String(key) + QStringLiteral(" = ") + QString::number(*value));
}

void TunnelConfigText::addString(const char* key, const std::optional<QString>& value, QList<QString>& lines) {
    if (!value) return;
    const QString text = trimmed(*value);
    if (!text.isEmpty()) lines.append(QLatin1String(key) + QStringLiteral(" = ") + text);
}

QString TunnelConfigText::amneziaConfig(const std::optional<ManagedVpnAmnezia>& amnezia) {
    if (!amnezia) return {};
    QList<QString> lines;
    addNumber("Jc", amnezia->jc, lines);
    addNumber("Jmin", amnezia->jmin, lines);
    addNumber("Jmax", amnezia->jmax, lines);
    addNumber("S1", amnezia->s1, lines);
    addNumber("S2", amnezia->s2, lines);
    addNumber("S3", amnezia->s3, lines);
    addNumber("S4", amnezia->s4, lines);
    addString("H1", amnezia->h1, lines);
    addString("H2", amnezia->h2, lines);
    addString("H3", amnezia->h3, lines);
    addString("H4", amnezia->h4, lines);
    addString("I1", amnezia->i1, lines);
    addString("I2", amnezia->i2, lines);
    addString("I3", amnezia->i3, lines);
    addString("I4", amnezia->i4, lines);
    addString("I5", amnezia->i5, lines);
    QString out;
    // Every line gets its own line feed, so the block ends with one before the "[Peer]" section is
    // appended.
    for (const QString& line : lines) out += line + u'\n';
    return out;
}

QString TunnelConfigText::managedProfileConfig(const ManagedVpnProfile& profile, const WireGuardKeyPair& keyPair,
                                               const IPv4Resolve& resolve) {
    // The order of the checks decides which field is named when several are missing. The endpoint
    // is resolved before the server key is checked, so a profile missing only that key still
    // triggers a lookup.
    if (keyPair.privateKey.isEmpty()) throw VPNProfileError::incompleteProfile(QStringLiteral("privateKey"));
    if (!profile.assignedIpv4 || profile.assignedIpv4->isEmpty()) {
        throw VPNProfileError::incompleteProfile(QStringLiteral("assigned_ipv4"));
    }
    const auto endpoint = managedProfileEndpoint(profile);
    if (!endpoint || endpoint->isEmpty()) throw VPNProfileError::incompleteProfile(QStringLiteral("endpoint"));
    const QString resolved = resolvedEndpoint(*endpoint, resolve);
    if (!profile.serverPublicKey || profile.serverPublicKey->isEmpty()) {
        throw VPNProfileError::incompleteProfile(QStringLiteral("server_public_key"));
    }

    const QList<QString> dns = clean(profile.dns);
    const QList<QString> allowedIps = clean(profile.allowedIps);
    // A blank or missing preshared key leads to the PresharedKey line being left out below.
    const QString presharedKey = trimmed(profile.presharedKey.value_or(QString()));

    QString text;
    text += QStringLiteral("[Interface]\n");
    text += QStringLiteral("PrivateKey = ") + keyPair.privateKey + u'\n';
    text += QStringLiteral("Address = ") + *profile.assignedIpv4 + u'\n';
    text += QStringLiteral("DNS = ") + (dns.isEmpty() ? kDefaultDns : dns.join(QStringLiteral(", "))) + u'\n';
    text += QStringLiteral("MTU = 1360\n");
    text += amneziaConfig(profile.amnezia);
    text += QStringLiteral("\n\n[Peer]\n");
    text += QStringLiteral("PublicKey = ") + *profile.serverPublicKey + u'\n';
    if (!presharedKey.isEmpty()) text += QStringLiteral("PresharedKey = ") + presharedKey + u'\n';
    text += QStringLiteral("Endpoint = ") + resolved + u'\n';
    text += QStringLiteral("AllowedIPs = ") +
            (allowedIps.isEmpty() ? kFullTunnelRoute : allowedIps.join(QStringLiteral(", "))) + u'\n';
    text += QStringLiteral("PersistentKeepalive = 25\n");
    return text;
}

QString TunnelConfigText::helperConfig(const QString& config, const IPv4Resolve& resolve) {
    QList<QString> lines = splitAtLineFeeds(config);
    for (QString& line : lines) {
        // Any line whose text after spaces and tabs begins with "Endpoint" counts, with no check
        // of what follows the word.
        if (!KIVText::trimmedSpacesAndTabs(line).startsWith(QStringLiteral("Endpoint"))) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) continue;
        const QString value = trimmed(line.mid(equals + 1));
        if (value.isEmpty()) continue;
        // Everything up to "=" is kept, then one space and the trimmed value, resolved when
        // possible. Example: "  Endpoint=h:1" becomes "  Endpoint= <address>:1". Blanks or a "\r"
        // after the old value are not carried over.
        line = line.left(equals + 1) + u' ' + resolvedEndpoint(value, resolve);
    }
    return lines.join(u'\n');
}

bool TunnelConfigText::hasLegacySplitRouteAllowedIPs(const QString& config) {
    // Only the first "AllowedIPs" line that has an "=" is judged, since both outcomes return from
    // inside the loop.
    for (const QString& rawLine : splitAtLineFeeds(config)) {
        const QString line = trimmed(rawLine);
        if (!line.startsWith(QStringLiteral("AllowedIPs"))) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) continue;
        QList<QString> entries;
        for (const QString& piece : line.mid(equals + 1).split(u',', Qt::SkipEmptyParts)) {
            const QString entry = trimmed(piece);
            if (!entry.isEmpty()) entries.append(entry);
        }
        if (entries.contains(kFullTunnelRoute)) return false;
        return entries.size() > 2;
    }
    return false;
}

std::optional<QString> configEndpoint(const PreparedTunnel& tunnel) {
    // Splits at every kind of line break, unlike helperConfig, which splits only at line feeds.
    for (const LineSegment& segment : splitKeepingBreaks(tunnel.config)) {
        const QString& line = segment.content;
        if (line.isEmpty()) continue;
        if (!KIVText::trimmedSpacesAndTabs(line).startsWith(QStringLiteral("Endpoint"))) continue;
        // Only the first "Endpoint" line counts, even when it has no value.
        const qsizetype equals = line.indexOf(u'=');
        // The value is tested before trimming, so a value of only blanks passes and comes back as
        // an empty string.
        if (equals < 0) return std::nullopt;
        const QString value = line.mid(equals + 1);
        if (value.isEmpty()) return std::nullopt;
        return trimmed(value);
    }
    return std::nullopt;
}

std::optional<PreparedTunnel> withEndpoint(const PreparedTunnel& tunnel, const QString& endpoint) {
    const QString value = trimmed(endpoint);
    if (value.isEmpty()) return std::nullopt;
    QList<LineSegment> segments = splitKeepingBreaks(tunnel.config);
    bool found = false;
    for (LineSegment& segment : segments) {
        // Only lines whose key starts at column zero are considered, which matches the header's
        // promise.
        const qsizetype equals = endpointAssignment(segment.content);
        if (equals < 0) continue;
        found = true;
        // A line with nothing after "=" is left alone; the match never reaches the next line.
        if (equals + 1 < segment.content.size()) segment.content = QStringLiteral("Endpoint = ") + value;
    }
    // Without a matching line the tunnel is not copied, and nothing is returned.
    if (!found) return std::nullopt;
    PreparedTunnel copy = tunnel;
    copy.config.clear();
    // Each segment is rejoined with its own break, so CRLF, LF and other breaks survive as they
    // were.
    for (const LineSegment& segment : segments) copy.config += segment.content + segment.terminator;
    // The device's endpoint takes the same trimmed value, so the text and the device agree.
    copy.device.endpoint = value;
    return copy;
}
