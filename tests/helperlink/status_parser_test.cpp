/*
 * Checks how VpnStatus::fromHelperResponse turns a helper reply of key=value pairs into a status,
 * using one table whose expected values come from make and whose mismatches are printed through
 * describe. It also pins the fields of the VpnStatus::disconnected constant and checks that
 * equality tells an empty optional string from an absent one. Finally, each connection state must
 * convert to and from its lower-case raw word, with its hash equal to that word's hash.
 */
#include "Services/HelperLink/VpnStatus.h"

#include <QHash>

#include <gtest/gtest.h>

namespace {

using S = VpnConnectionState;

// One table row: a label for the failure trace, the raw reply text and the status the parser must
// return.
struct ParseCase {
    const char* name;
    QString reply;
    VpnStatus expected;
};

// Builds an expected status. Given only a state, it equals VpnStatus::disconnected in every other
// field, so a row names only what differs.
VpnStatus make(S state, quint64 rx = 0, quint64 tx = 0, std::optional<quint64> handshake = {},
               QString leak = "off", std::optional<QString> iface = {},
               std::optional<QString> endpoint = {}) {
    VpnStatus s;
    s.state = state;
    s.rxBytes = rx;
    s.txBytes = tx;
    s.latestHandshake = handshake;
    s.leakProtection = std::move(leak);
    s.interfaceName = std::move(iface);
    s.endpoint = std::move(endpoint);
    return s;
}

// Renders every compared field on one line, writing none for absent optionals, so a failed
// comparison shows which field differs.
std::string describe(const VpnStatus& s) {
    return (rawValue(s.state) + " rx=" + QString::number(s.rxBytes) + " tx=" +
            QString::number(s.txBytes) + " hs=" +
            (s.latestHandshake ? QString::number(*s.latestHandshake) : "none") + " leak=" +
            s.leakProtection + " iface=" + s.interfaceName.value_or("none") +
            " endpoint=" + s.endpoint.value_or("none"))
        .toStdString();
}

}  // namespace

TEST(StatusParserTest, Table) {
    const VpnStatus off = VpnStatus::disconnected;
    // As the rows expect, pairs split at the first '=' and are separated by spaces and by line
    // breaks (including \v, \f and the Unicode ones) but not by tabs, and a later repeat of a key
    // wins. Empty keys or values, unknown or differently cased keys, and numbers with a minus
    // sign, other characters or a value above 2^64-1 are ignored. The state is connecting when
    // operation_in_progress is exactly true; otherwise it is connected when socket_exists is
    // exactly true or a counter or handshake is non-zero. The daemon's state word is never read.
    const ParseCase cases[] = {
        {"empty reply", "", off},
        {"error reply has no pairs", "error: Network error: operation already in progress\n", off},
        {"daemon's empty status line",
         "state=connected iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 "
         "latest_handshake=0 leak_protection=off\n",
         off},
        {"full connected line",
         "state=connected iface=utun7 endpoint=203.0.113.5:51820 socket_exists=true route_ok=true "
         "rx=1200 tx=3400 latest_handshake=1700000000 leak_protection=armed\n",
         make(S::connected, 1200, 3400, 1700000000, "armed", "utun7", "203.0.113.5:51820")},
        {"socket flag alone", "socket_exists=true rx=0 tx=0", make(S::connected)},
        {"counter alone", "route_ok=false rx=5", make(S::connected, 5)},
        {"handshake alone", "latest_handshake=17", make(S::connected, 0, 0, 17)},
        {"operation in progress wins", "operation_in_progress=true route_ok=true",
         make(S::connecting)},
        {"daemon error state", "state=error leak_protection=armed",
         make(S::disconnected, 0, 0, {}, "armed")},
        {"the daemon's state word is not read", "state=connecting", off},
        {"flags need exactly true", "route_ok=True socket_exists=1 operation_in_progress=TRUE", off},
        {"later pair wins", "rx=12 rx=34", make(S::connected, 34)},
        {"negative counter", "rx=-1", off},
        {"2^64 overflows", "rx=18446744073709551616", off},
        {"2^64-1 fits", "tx=18446744073709551615", make(S::connected, 0, 18446744073709551615ull)},
        {"plus sign", "rx=+7", make(S::connected, 7)},
        {"not a number", "rx=7a tx=0x10 latest_handshake=1e3", off},
        {"pairs over several lines", "operation_in_progress=false\niface=utun4\nrx=5\n",
         make(S::connected, 5, 0, {}, "off", "utun4")},
        {"every line break",
         QStringLiteral("rx=1\rtx=2\r\niface=a\vendpoint=b\fleak_protection=x\u0085latest_handshake=3"
                        "\u2028route_ok=false\u2029socket_exists=false"),
         make(S::connected, 1, 2, 3, "x", "a", "b")},
        {"a tab does not separate", "iface=utun1\trx=5", make(S::disconnected, 0, 0, {}, "off",
                                                             "utun1\trx=5")},
        {"value with equals sign", "endpoint=a=b=c", make(S::disconnected, 0, 0, {}, "off", {}, "a=b=c")},
        {"empty key is ignored", "=x =rx", off},
        {"empty value is ignored", "iface= endpoint=", off},
        {"keys are case-sensitive", "RX=5 Iface=utun1", off},
        {"many blanks", "  rx=3    tx=4  ", make(S::connected, 3, 4)},
        {"unknown keys ignored", "foo=bar rx=0", off},
    };
    for (const ParseCase& c : cases) {
        // All rows share one assertion, so the row's name labels any failure raised in this
        // iteration.
        SCOPED_TRACE(c.name);
        const VpnStatus got = VpnStatus::fromHelperResponse(c.reply);
        EXPECT_EQ(got, c.expected) << "got " << describe(got) << "\nwant " << describe(c.expected);
    }
}

// Pins each field of the constant that the table expects for replies with nothing usable in them.
TEST(StatusParserTest, DisconnectedConstantAndEquality) {
    const VpnStatus& d = VpnStatus::disconnected;
    EXPECT_EQ(d.state, S::disconnected);
    EXPECT_EQ(d.rxBytes, 0u);
    EXPECT_EQ(d.txBytes, 0u);
    EXPECT_FALSE(d.latestHandshake);
    EXPECT_EQ(d.leakProtection, "off");
    EXPECT_FALSE(d.interfaceName);
    EXPECT_FALSE(d.endpoint);

    // Changing one optional on a copy shows that operator== compares optionals by presence as well
    // as by value.
    VpnStatus emptyIface = d;
    emptyIface.interfaceName = QString();
    EXPECT_NE(emptyIface, d);  // present but empty is not absent
}

// Each state's raw word is its lower-case name, and parsing a word requires that exact case.
TEST(ConnectionStateTest, RawValuesRoundTripAndAreCaseSensitive) {
    const std::pair<S, const char*> cases[] = {{S::connected, "connected"},
                                               {S::connecting, "connecting"},
                                               {S::disconnecting, "disconnecting"},
                                               {S::disconnected, "disconnected"}};
    for (const auto& [state, raw] : cases) {
        EXPECT_EQ(rawValue(state), raw);
        EXPECT_EQ(fromRawValue<VpnConnectionState>(raw), state);
        // A state's hash is the hash of its raw word as a QString; for example, connected hashes
        // like the text connected.
        EXPECT_EQ(qHash(state), qHash(QString::fromLatin1(raw)));
    }
    // fromRawValue gives an empty optional for other letter case, for an empty string and for
    // error, which is not one of the four states.
    EXPECT_FALSE(fromRawValue<VpnConnectionState>("Connected"));
    EXPECT_FALSE(fromRawValue<VpnConnectionState>("CONNECTING"));
    EXPECT_FALSE(fromRawValue<VpnConnectionState>(""));
    EXPECT_FALSE(fromRawValue<VpnConnectionState>("error"));
}
