/*
 * Turns the helper's status reply text into a VpnStatus, and maps connection states to and from
 * their raw words. The reply is split into lines at any Unicode line break, then into
 * space-separated tokens, and each token is split at its first "=" that follows a non-empty key;
 * the pairs go into a hash. The state is chosen from the boolean flags first and from the traffic
 * counters second. Absent or malformed fields fall back to defaults, so no input makes parsing
 * fail.
 */
#include "Services/HelperLink/VpnStatus.h"

#include <QHash>
#include <QStringView>

#include <vector>

// The switch covers every enumerator; the trailing return only serves values outside the
// enumeration, which read as disconnected.
QString EnumText<VpnConnectionState>::raw(VpnConnectionState state) {
    switch (state) {
        case VpnConnectionState::connected:
            return QStringLiteral("connected");
        case VpnConnectionState::connecting:
            return QStringLiteral("connecting");
        case VpnConnectionState::disconnecting:
            return QStringLiteral("disconnecting");
        case VpnConnectionState::disconnected:
            return QStringLiteral("disconnected");
    }
    return QStringLiteral("disconnected");
}

// Matches by comparing against raw() for each state in turn, so the accepted words are exactly
// those raw() produces, compared case-sensitively; any other text, the empty string included,
// gives nullopt.
std::optional<VpnConnectionState> EnumText<VpnConnectionState>::fromRaw(const QString& raw) {
    for (VpnConnectionState state :
         {VpnConnectionState::connected, VpnConnectionState::connecting,
          VpnConnectionState::disconnecting, VpnConnectionState::disconnected}) {
        if (raw == EnumText::raw(state)) return state;
    }
    return std::nullopt;
}

const VpnStatus VpnStatus::disconnected{};

namespace {

// LF, vertical tab, form feed, CR, NEL and the Unicode line and paragraph separators all end a
// line; a CRLF pair therefore leaves an empty piece between its two characters, which the splitter
// drops.
bool isLineBreak(QChar c) {
    switch (c.unicode()) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

// Pieces of `text` between separators, empty pieces left out.
template <class IsSeparator>
std::vector<QStringView> splitOmittingEmpty(QStringView text, IsSeparator isSeparator) {
    std::vector<QStringView> pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isSeparator(text[i])) continue;
        // Consecutive separators leave i equal to start, so nothing empty is pushed: "a  b" gives
        // "a" and "b".
        if (i > start) pieces.push_back(text.mid(start, i - start));
        start = i + 1;
    }
    // Adds the tail after the last separator; a text ending in a separator adds nothing here.
    if (start < text.size()) pieces.push_back(text.mid(start));
    return pieces;
}

// A token split once at "=", empty pieces skipped and not counted as the split: "a=b=c"
// is a with b=c, "=x" and "x=" are one piece, "=a=b" is a with b.
std::optional<std::pair<QStringView, QStringView>> keyValue(QStringView token) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < token.size(); ++i) {
        if (token[i] != u'=') continue;
        if (i > start) {
            const QStringView key = token.mid(start, i - start);
            const QStringView value = token.mid(i + 1);
            if (value.isEmpty()) return std::nullopt;
            return std::pair{key, value};
        }
        start = i + 1;
    }
    return std::nullopt;
}

// An optional sign and decimal digits, within 64 bits without sign ("-0" is zero).
std::optional<quint64> parseUnsigned(QStringView text) {
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty()) return std::nullopt;
    quint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const quint64 digit = c.unicode() - u'0';
        // Checks for overflow before multiplying, since value * 10 + digit fits exactly when value
        // is at most (UINT64_MAX - digit) / 10. "18446744073709551615" parses, while
        // "18446744073709551616" fails at its last digit.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // A minus sign is accepted only on a zero value, so "-5" fails while "-0" and "+7" parse.
    if (negative && value != 0) return std::nullopt;
    return value;
}

}  // namespace

VpnStatus VpnStatus::fromHelperResponse(const QString& helperResponse) {
    QHash<QString, QString> pairs;
    for (QStringView line : splitOmittingEmpty(QStringView(helperResponse), isLineBreak)) {
        for (QStringView token : splitOmittingEmpty(line, [](QChar c) { return c == u' '; })) {
            if (auto pair = keyValue(token)) {
                // insert replaces an existing entry, so a key repeated anywhere in the reply keeps
                // its last value.
                pairs.insert(pair->first.toString(), pair->second.toString());
            }
        }
    }

    // Only the exact text "true" sets a flag; a missing key yields an empty default and reads as
    // false.
    auto flag = [&](const QString& key) { return pairs.value(key) == QStringLiteral("true"); };
    auto number = [&](const QString& key) -> std::optional<quint64> {
        auto it = pairs.constFind(key);
        if (it == pairs.constEnd()) return std::nullopt;
        // A present but malformed number gives nullopt, which the callers below treat the same as
        // a missing one.
        return parseUnsigned(*it);
    };
    auto text = [&](const QString& key) -> std::optional<QString> {
        auto it = pairs.constFind(key);
        if (it == pairs.constEnd()) return std::nullopt;
        return *it;
    };

    const bool routeOk = flag(QStringLiteral("route_ok"));
    const bool socketExists = flag(QStringLiteral("socket_exists"));
    const bool inProgress = flag(QStringLiteral("operation_in_progress"));

    VpnStatus status;
    status.rxBytes = number(QStringLiteral("rx")).value_or(0);
    status.txBytes = number(QStringLiteral("tx")).value_or(0);
    // A zero handshake time is treated like no handshake, leaving latestHandshake empty.
    if (auto handshake = number(QStringLiteral("latest_handshake")); handshake && *handshake != 0) {
        status.latestHandshake = handshake;
    }
    // Any one of the three flags means a tunnel exists, and operation_in_progress outranks the
    // others by yielding connecting. Without flags, a handshake or any traffic still means
    // connected: "rx=10" alone gives connected, while an empty reply gives disconnected.
    if (routeOk || socketExists || inProgress) {
        status.state = inProgress ? VpnConnectionState::connecting : VpnConnectionState::connected;
    } else if (status.latestHandshake || status.rxBytes != 0 || status.txBytes != 0) {
        status.state = VpnConnectionState::connected;
    } else {
        status.state = VpnConnectionState::disconnected;
    }
    // A missing leak_protection reads as "off". As a result, an empty reply produces a value equal
    // to VpnStatus::disconnected.
    status.leakProtection = text(QStringLiteral("leak_protection")).value_or(QStringLiteral("off"));
    status.interfaceName = text(QStringLiteral("iface"));
    status.endpoint = text(QStringLiteral("endpoint"));
    return status;
}

// Each optional becomes a null QVariant when absent, so views can tell a missing value from zero
// or empty text.
QVariant VpnStatus::latestHandshakeValue() const {
    return latestHandshake ? QVariant::fromValue(*latestHandshake) : QVariant();
}

QVariant VpnStatus::interfaceNameValue() const {
    return interfaceName ? QVariant(*interfaceName) : QVariant();
}

QVariant VpnStatus::endpointValue() const { return endpoint ? QVariant(*endpoint) : QVariant(); }
