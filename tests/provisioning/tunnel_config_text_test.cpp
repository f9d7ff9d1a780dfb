/*
 * Checks with GoogleTest the text helpers that turn a managed VPN profile and a WireGuard key pair
 * into tunnel config text, and the helpers that parse, resolve, read or rewrite endpoints in
 * existing config text. A fake resolver replaces name lookup, so each case can assert both the
 * output and which hosts were looked up. Most tests are tables of cases run in a loop, with the
 * input or case name streamed into the failure message so a failing row can be identified.
 * Expected texts are compared whole, so the line order, spacing and newlines of the output are
 * part of what is tested.
 */
#include "Services/Provisioning/TunnelConfigText.h"
#include "Services/Provisioning/VPNProfileError.h"

#include <gtest/gtest.h>

#include <QMap>

namespace {

// A resolver that knows a few names and remembers every question.
struct FakeResolver {
    // Host-to-address answers; a host not in this map resolves to std::nullopt.
    QMap<QString, QString> names;
    // Every host passed to the resolver, in call order and with duplicates kept; tests clear it or
    // check it is empty to show whether a lookup happened.
    QList<QString> asked;

    // The returned IPv4Resolve captures this by pointer, so the FakeResolver must outlive every
    // call made through it.
    IPv4Resolve function() {
        return [this](const QString& host) -> std::optional<QString> {
            // Recorded before the lookup, so a miss still counts as a question.
            asked.append(host);
            if (names.contains(host)) return names.value(host);
            return std::nullopt;
        };
    }
};

// Only the first string reaches the built text, as the PrivateKey value; the second never appears
// in any expected output here.
WireGuardKeyPair keyPair() { return WireGuardKeyPair{QStringLiteral("cHJpdmF0ZQ=="), QStringLiteral("cHVibGlj"), 1}; }

// Smallest profile that builds: address, server and server key set, everything else left at its
// default. The error test breaks one or two fields of it per case.
ManagedVpnProfile minimalProfile() {
    ManagedVpnProfile p;
    p.assignedIpv4 = QStringLiteral("10.8.0.2");
    p.server = QStringLiteral("vpn.example");
    p.serverPublicKey = QStringLiteral("c2VydmVy");
    return p;
}

}  // namespace

// Blank list entries are dropped and the rest trimmed, DNS and AllowedIPs are joined with ", ",
// MTU 1360 and PersistentKeepalive 25 are always written, and two blank lines separate the
// sections.
TEST(TunnelConfigText, BuildsTheExactTextWithBlanksAndAllOptionals) {
    ManagedVpnProfile p = minimalProfile();
    p.port = 51820;
    p.presharedKey = QStringLiteral(" cHNr \n");
    p.dns = QList<QString>{QStringLiteral(" 9.9.9.9 "), QStringLiteral("  "), QStringLiteral("149.112.112.112")};
    p.allowedIps = QList<QString>{QStringLiteral("0.0.0.0/0 "), QString(), QStringLiteral("::/0")};
    ManagedVpnAmnezia a;
    a.jc = 4;
    // Zero counts as unset, so no Jmin line appears in the expected text.
    a.jmin = 0;
    a.jmax = 70;
    // A negative value is still written: S1 = -1 appears.
    a.s1 = -1;
    a.s4 = 12;
    a.h1 = QStringLiteral(" 1234 ");
    // A value of only spaces is dropped like an unset one, so no H2 line appears.
    a.h2 = QStringLiteral("   ");
    a.h4 = QStringLiteral("99");
    a.i1 = QStringLiteral(" <b 0x01> ");
    a.i5 = QStringLiteral("<r 8>");
    p.amnezia = a;

    FakeResolver resolver;
    resolver.names.insert(QStringLiteral("vpn.example"), QStringLiteral("203.0.113.7"));
    const QString text = TunnelConfigText::managedProfileConfig(p, keyPair(), resolver.function());
    EXPECT_EQ(text,
              QStringLiteral("[Interface]\n"
                             "PrivateKey = cHJpdmF0ZQ==\n"
                             "Address = 10.8.0.2\n"
                             "DNS = 9.9.9.9, 149.112.112.112\n"
                             "MTU = 1360\n"
                             "Jc = 4\n"
                             "Jmax = 70\n"
                             "S1 = -1\n"
                             "S4 = 12\n"
                             "H1 = 1234\n"
                             "H4 = 99\n"
                             "I1 = <b 0x01>\n"
                             "I5 = <r 8>\n"
                             "\n"
                             "\n"
                             "[Peer]\n"
                             "PublicKey = c2VydmVy\n"
                             "PresharedKey = cHNr\n"
                             "Endpoint = 203.0.113.7:51820\n"
                             "AllowedIPs = 0.0.0.0/0, ::/0\n"
                             "PersistentKeepalive = 25\n"));
    // Exactly one lookup, for the server; DNS entries and allowed IPs are never passed to the
    // resolver.
    EXPECT_EQ(resolver.asked, QList<QString>{QStringLiteral("vpn.example")});
}

TEST(TunnelConfigText, MissingOptionalsGetTheirDefaults) {
    ManagedVpnProfile p = minimalProfile();
    p.port = 0;  // no usable port: the server alone, never looked up
    p.presharedKey = QStringLiteral("   ");
    p.dns = QList<QString>{QStringLiteral(" "), QStringLiteral("\t")};
    p.allowedIps = QList<QString>{};
    // An Amnezia block with nothing set gives no Amnezia lines, so MTU is followed directly by the
    // two blank lines.
    p.amnezia = ManagedVpnAmnezia{};

    FakeResolver resolver;
    const QString text = TunnelConfigText::managedProfileConfig(p, keyPair(), resolver.function());
    EXPECT_EQ(text,
              QStringLiteral("[Interface]\n"
                             "PrivateKey = cHJpdmF0ZQ==\n"
                             "Address = 10.8.0.2\n"
                             "DNS = 1.1.1.1, 1.0.0.1\n"
                             "MTU = 1360\n"
                             "\n"
                             "\n"
                             "[Peer]\n"
                             "PublicKey = c2VydmVy\n"
                             "Endpoint = vpn.example\n"
                             "AllowedIPs = 0.0.0.0/0\n"
                             "PersistentKeepalive = 25\n"));
    EXPECT_TRUE(resolver.asked.isEmpty());

    // Absent optionals must give the same text as blank ones, so the second build is compared with
    // the first.
    p.dns.reset();
    p.allowedIps.reset();
    p.presharedKey.reset();
    EXPECT_EQ(TunnelConfigText::managedProfileConfig(p, keyPair(), resolver.function()), text);
}

// amneziaConfig returns one "Key = value" line per set field, each ending in a newline, and an
// empty string when the optional is absent or nothing in it is set.
TEST(TunnelConfigText, AmneziaLines) {
    // Builds an engaged optional from a default ManagedVpnAmnezia changed by one setter lambda.
    auto with = [](auto set) {
        ManagedVpnAmnezia a;
        set(a);
        return std::optional<ManagedVpnAmnezia>(a);
    };
    struct Case {
        std::optional<ManagedVpnAmnezia> amnezia;
        QString expected;
    } cases[] = {
        {std::nullopt, QString()},
        {ManagedVpnAmnezia{}, QString()},
        {with([](ManagedVpnAmnezia& a) { a.jc = 4; }), QStringLiteral("Jc = 4\n")},
        {with([](ManagedVpnAmnezia& a) { a.jc = 0; }), QString()},
        {with([](ManagedVpnAmnezia& a) { a.s1 = -1; }), QStringLiteral("S1 = -1\n")},
        {with([](ManagedVpnAmnezia& a) { a.h2 = QStringLiteral("   "); }), QString()},
        {with([](ManagedVpnAmnezia& a) { a.i1 = QStringLiteral("  x y \n"); }), QStringLiteral("I1 = x y\n")},
        {with([](ManagedVpnAmnezia& a) {
             a.i5 = QStringLiteral("i5");
             a.h3 = QStringLiteral("h3");
             a.s2 = 2;
             a.jmin = 8;
             a.s3 = 3;
             a.i2 = QStringLiteral("i2");
         }),
         QStringLiteral("Jmin = 8\nS2 = 2\nS3 = 3\nH3 = h3\nI2 = i2\nI5 = i5\n")},
    };
    // The expected text is streamed into the failure message to tell the rows apart.
    for (const auto& c : cases) EXPECT_EQ(TunnelConfigText::amneziaConfig(c.amnezia), c.expected) << c.expected.toStdString();
}

// Each case breaks the minimal profile or key pair and expects VPNProfileError naming one field.
// When several fields are missing, the private key is reported before the address, and the address
// before the server key.
TEST(TunnelConfigText, IncompleteProfilesNameTheFirstMissingField) {
    struct Case {
        const char* name;
        std::function<void(ManagedVpnProfile&, WireGuardKeyPair&)> breakIt;
        const char* field;  // nullptr: builds
    } cases[] = {
        {"no private key", [](auto&, auto& k) { k.privateKey.clear(); }, "privateKey"},
        {"everything missing", [](auto& p, auto& k) { p = ManagedVpnProfile{}; k.privateKey.clear(); }, "privateKey"},
        {"no address", [](auto& p, auto&) { p.assignedIpv4.reset(); }, "assigned_ipv4"},
        {"empty address", [](auto& p, auto&) { p.assignedIpv4 = QString(); }, "assigned_ipv4"},
        {"no server", [](auto& p, auto&) { p.server.reset(); }, "endpoint"},
        {"empty server with port", [](auto& p, auto&) { p.server = QString(); p.port = 443; }, "endpoint"},
        {"no server key", [](auto& p, auto&) { p.serverPublicKey.reset(); }, "server_public_key"},
        {"empty server key", [](auto& p, auto&) { p.serverPublicKey = QString(); }, "server_public_key"},
        {"server key and address missing", [](auto& p, auto&) { p.serverPublicKey.reset(); p.assignedIpv4.reset(); }, "assigned_ipv4"},
        {"values of spaces pass", [](auto& p, auto& k) { k.privateKey = QStringLiteral(" "); p.assignedIpv4 = QStringLiteral(" "); p.serverPublicKey = QStringLiteral(" "); }, nullptr},
    };
    // One resolver for all cases; its map is empty, so the endpoint stays the bare server name and
    // no answer changes the outcome.
    FakeResolver resolver;
    for (const auto& c : cases) {
        ManagedVpnProfile p = minimalProfile();
        WireGuardKeyPair k = keyPair();
        c.breakIt(p, k);
        // Only empty or absent values fail: a single space counts as present, so the last case
        // must build.
        if (!c.field) {
            EXPECT_NO_THROW(TunnelConfigText::managedProfileConfig(p, k, resolver.function())) << c.name;
            continue;
        }
        try {
            TunnelConfigText::managedProfileConfig(p, k, resolver.function());
            // Reached only when no exception was thrown.
            ADD_FAILURE() << c.name << ": built";
        } catch (const VPNProfileError& e) {
            EXPECT_EQ(e.errorCase(), VPNProfileError::Case::incompleteProfile) << c.name;
            EXPECT_EQ(e.field(), QString::fromLatin1(c.field)) << c.name;
            // The description is a fixed prefix, then the field name, then a period.
            EXPECT_EQ(e.description(), QStringLiteral("Управляемый VPN-профиль неполный: ") + QLatin1String(c.field) + u'.')
                << c.name;
        }
    }
}

TEST(TunnelConfigText, ErrorTexts) {
    // Each factory yields a fixed description text.
    EXPECT_EQ(VPNProfileError::incompleteProfile(QStringLiteral("endpoint")).description(),
              QStringLiteral("Управляемый VPN-профиль неполный: endpoint."));
    EXPECT_EQ(VPNProfileError::subscriptionInactive().description(), QStringLiteral("Подписка не активна."));
    EXPECT_EQ(VPNProfileError::deviceRevoked().description(), QStringLiteral("Устройство отключено администратором."));
    EXPECT_EQ(VPNProfileError::unchangedProfileWithoutCache().description(),
              QStringLiteral("Профиль не изменился, но локальный кэш пуст."));
    // what() gives the same text as description(), compared byte for byte with a narrow literal.
    EXPECT_STREQ(VPNProfileError::subscriptionInactive().what(), "Подписка не активна.");
}

TEST(TunnelConfigText, CleanAndManagedEndpoint) {
    // clean of an absent list gives an empty list; on a list it trims each entry and drops blank
    // ones, keeping the order, so " b ", "\n", "a" gives b, a.
    EXPECT_TRUE(TunnelConfigText::clean(std::nullopt).isEmpty());
    EXPECT_EQ(TunnelConfigText::clean(QList<QString>{QStringLiteral(" b "), QStringLiteral("\n"), QStringLiteral("a")}),
              (QList<QString>{QStringLiteral("b"), QStringLiteral("a")}));

    // managedProfileEndpoint gives nothing for a missing or empty server; an absent, zero or
    // negative port gives the server alone; a positive port is appended after a colon without
    // trimming or brackets, so " s " and 443 give " s :443".
    struct Case {
        std::optional<QString> server;
        std::optional<qint64> port;
        std::optional<QString> expected;
    } cases[] = {
        {std::nullopt, 443, std::nullopt},
        {QString(), 443, std::nullopt},
        {QStringLiteral("s"), 0, QStringLiteral("s")},
        {QStringLiteral("s"), -5, QStringLiteral("s")},
        {QStringLiteral("s"), std::nullopt, QStringLiteral("s")},
        {QStringLiteral("s"), 1, QStringLiteral("s:1")},
        {QStringLiteral(" s "), 443, QStringLiteral(" s :443")},
        {QStringLiteral("2001:db8::1"), 443, QStringLiteral("2001:db8::1:443")},
    };
    for (const auto& c : cases) {
        ManagedVpnProfile p;
        p.server = c.server;
        p.port = c.port;
        // A fresh profile per case, so only server and port affect the result.
        EXPECT_EQ(TunnelConfigText::managedProfileEndpoint(p), c.expected);
    }
}

TEST(TunnelConfigText, EndpointParsing) {
    using E = PreparedTunnelEndpoint;
    // Surrounding whitespace is trimmed; a bracketed host runs up to ']' with the port after it;
    // unbracketed text with more than one colon is taken whole as the host. A port that is out of
    // range, signed negative or not a number leaves the host with no port, while "+0443" gives
    // 443. Only an unclosed bracket or blank input gives nothing.
    struct Case {
        QString text;
        std::optional<E> expected;
    } cases[] = {
        {QStringLiteral("[2001:db8::a]:443"), E{QStringLiteral("2001:db8::a"), 443}},
        {QStringLiteral("2001:db8::a"), E{QStringLiteral("2001:db8::a"), std::nullopt}},
        {QStringLiteral("vpn.example:99999"), E{QStringLiteral("vpn.example"), std::nullopt}},
        {QStringLiteral("vpn.example:65535"), E{QStringLiteral("vpn.example"), 65535}},
        {QStringLiteral("vpn.example:abc"), E{QStringLiteral("vpn.example"), std::nullopt}},
        {QStringLiteral("vpn.example:"), E{QStringLiteral("vpn.example"), std::nullopt}},
        {QStringLiteral("vpn.example:-1"), E{QStringLiteral("vpn.example"), std::nullopt}},
        {QStringLiteral("vpn.example:+0443"), E{QStringLiteral("vpn.example"), 443}},
        {QStringLiteral(" vpn.example:51820\n"), E{QStringLiteral("vpn.example"), 51820}},
        {QStringLiteral("vpn.example"), E{QStringLiteral("vpn.example"), std::nullopt}},
        {QStringLiteral("[vpn.example"), std::nullopt},
        {QStringLiteral("[]:51820"), E{QString(), 51820}},
        {QStringLiteral("[::1]"), E{QStringLiteral("::1"), std::nullopt}},
        {QStringLiteral("[::1]::443::"), E{QStringLiteral("::1"), 443}},
        {QStringLiteral("[::1]:4:43"), E{QStringLiteral("::1"), std::nullopt}},
        {QString(), std::nullopt},
        {QStringLiteral(" \t"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(E::parse(c.text), c.expected) << c.text.toStdString();
}

TEST(TunnelConfigText, EndpointResolution) {
    FakeResolver resolver;
    resolver.names.insert(QStringLiteral("vpn.example"), QStringLiteral("203.0.113.7"));
    struct Case {
        QString endpoint;
        QString expected;
        bool asks;
    } cases[] = {
        {QStringLiteral("vpn.example:443"), QStringLiteral("203.0.113.7:443"), true},
        {QStringLiteral("vpn.example:+0443"), QStringLiteral("203.0.113.7:443"), true},
        {QStringLiteral("vpn.example"), QStringLiteral("vpn.example"), false},
        {QStringLiteral("vpn.example:99999"), QStringLiteral("vpn.example:99999"), false},
        {QStringLiteral("198.51.100.1:51820"), QStringLiteral("198.51.100.1:51820"), false},
        {QStringLiteral("[2001:db8::a]:443"), QStringLiteral("[2001:db8::a]:443"), true},
        {QStringLiteral("[2001:4860::8888]:443"), QStringLiteral("[2001:4860::8888]:443"), false},
        {QStringLiteral("unknown.example:443"), QStringLiteral("unknown.example:443"), true},
        {QStringLiteral("[vpn.example"), QStringLiteral("[vpn.example"), false},
    };
    for (const auto& c : cases) {
        // Cleared per case, so the check below sees only this endpoint's questions.
        resolver.asked.clear();
        EXPECT_EQ(TunnelConfigText::resolvedEndpoint(c.endpoint, resolver.function()), c.expected)
            << c.endpoint.toStdString();
        EXPECT_EQ(!resolver.asked.isEmpty(), c.asks) << c.endpoint.toStdString();
    }
}

TEST(TunnelConfigText, SystemResolver) {
    EXPECT_EQ(IPv4Resolver::resolve(QStringLiteral("127.0.0.1")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(IPv4Resolver::resolve(QStringLiteral("localhost")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(IPv4Resolver::resolve(QString()), std::nullopt);
    // The explicit length of 17 keeps the NUL after "localhost" in the string; the name must fail
    // rather than resolve as the part before the NUL.
    EXPECT_EQ(IPv4Resolver::resolve(QString::fromUtf8("localhost\0.example", 17)), std::nullopt);
}

TEST(TunnelConfigText, HelperConfigPassChangesOnlyEndpointValues) {
    FakeResolver resolver;
    resolver.names.insert(QStringLiteral("vpn.example"), QStringLiteral("203.0.113.7"));
    struct Case {
        QString input;
        QString expected;
    } cases[] = {
        {QStringLiteral("[Peer]\nEndpoint = vpn.example:443\nAllowedIPs = 0.0.0.0/0\n"),
         QStringLiteral("[Peer]\nEndpoint = 203.0.113.7:443\nAllowedIPs = 0.0.0.0/0\n")},
        {QStringLiteral("  Endpoint=vpn.example:443"), QStringLiteral("  Endpoint= 203.0.113.7:443")},
        {QStringLiteral("\tEndpoint   =   vpn.example:51820   \n\n\n"),
         QStringLiteral("\tEndpoint   = 203.0.113.7:51820\n\n\n")},
        {QStringLiteral("Endpoint = 198.51.100.1:51820\nEndpoint = vpn.example\n"),
         QStringLiteral("Endpoint = 198.51.100.1:51820\nEndpoint = vpn.example\n")},
        {QStringLiteral("Endpoint =\nEndpoint\nEndpoint = unknown.example:1"),
         QStringLiteral("Endpoint =\nEndpoint\nEndpoint = unknown.example:1")},
        {QStringLiteral("endpoint = vpn.example:443\n# Endpoint = vpn.example:443\n"),
         QStringLiteral("endpoint = vpn.example:443\n# Endpoint = vpn.example:443\n")},
        {QStringLiteral("[Interface]\r\nPrivateKey = a=\r\n\r\nAddress =  10.0.0.2 \n"),
         QStringLiteral("[Interface]\r\nPrivateKey = a=\r\n\r\nAddress =  10.0.0.2 \n")},
        {QString(), QString()},
        {QStringLiteral("\n"), QStringLiteral("\n")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TunnelConfigText::helperConfig(c.input, resolver.function()), c.expected) << c.input.toStdString();
    }
}

TEST(TunnelConfigText, LegacySplitRouteCheck) {
    struct Case {
        QString text;
        bool expected;
    } cases[] = {
        {QStringLiteral("AllowedIPs = 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16\n"), true},
        {QStringLiteral("AllowedIPs = 10.0.0.0/8, 0.0.0.0/0, 172.16.0.0/12, 192.168.0.0/16\n"), false},
        {QStringLiteral("AllowedIPs = 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 0.0.0.0/0"), false},
        {QStringLiteral("AllowedIPs = 10.0.0.0/8, 172.16.0.0/12"), false},
        {QStringLiteral("AllowedIPs = 10.0.0.0/8, , ,  ,172.16.0.0/12"), false},
        {QStringLiteral("AllowedIPs = 0.0.0.0/0\nAllowedIPs = 1.0.0.0/8, 2.0.0.0/8, 3.0.0.0/8\n"), false},
        {QStringLiteral("AllowedIPs\nAllowedIPs=1.0.0.0/8,2.0.0.0/8,3.0.0.0/8"), true},
        {QStringLiteral("  AllowedIPs = 1.0.0.0/8, 2.0.0.0/8, 3.0.0.0/8 "), true},
        {QStringLiteral("[Peer]\nEndpoint = a:1\n"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TunnelConfigText::hasLegacySplitRouteAllowedIPs(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(TunnelConfigText, ConfigEndpoint) {
    // configEndpoint takes the first line starting with Endpoint, after any indent, and returns
    // its value split at the first '=' and trimmed, so "a=b" survives and "\r" is removed. If that
    // first line lacks '=' or has no value, the result is nothing even when a later line has one.
    struct Case {
        QString text;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("[Peer]\nEndpoint = vpn.example:443\n"), QStringLiteral("vpn.example:443")},
        {QStringLiteral("[Peer]\r\n  Endpoint=  198.51.100.1:51820 \r\n"), QStringLiteral("198.51.100.1:51820")},
        {QStringLiteral("Endpoint =\nEndpoint = vpn.example:443\n"), std::nullopt},
        {QStringLiteral("Endpoint\nEndpoint = vpn.example:443\n"), std::nullopt},
        {QStringLiteral("\n\nEndpoint = a=b\n"), QStringLiteral("a=b")},
        {QStringLiteral("[Peer]\nPublicKey = x\n"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        // Only config is set; the other fields of the tunnel play no part in the lookup.
        PreparedTunnel t;
        t.config = c.text;
        EXPECT_EQ(configEndpoint(t), c.expected) << c.text.toStdString();
    }
}

TEST(TunnelConfigText, WithEndpoint) {
    PreparedTunnel t;
    t.device.id = QStringLiteral("dev-1");
    t.device.endpoint = QStringLiteral("vpn.example:51820");
    t.locationId = QStringLiteral("de");
    t.profileVersion = 3;
    t.config = QStringLiteral("[Peer]\nEndpoint = vpn.example:51820\nAllowedIPs = 0.0.0.0/0\nEndpoint=old:1");

    // The new endpoint is trimmed; every Endpoint line with a value becomes "Endpoint = " plus it,
    // including the unspaced "Endpoint=old:1".
    auto moved = withEndpoint(t, QStringLiteral(" vpn.example:443 \n"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->config,
              QStringLiteral("[Peer]\nEndpoint = vpn.example:443\nAllowedIPs = 0.0.0.0/0\nEndpoint = vpn.example:443"));
    EXPECT_EQ(moved->device.endpoint, QStringLiteral("vpn.example:443"));
    // Every field other than config and device.endpoint must come through unchanged: id, location
    // and profile version.
    PreparedTunnel expected = t;
    expected.config = moved->config;
    expected.device.endpoint = moved->device.endpoint;
    EXPECT_EQ(*moved, expected);

    // A blank new endpoint gives nothing.
    EXPECT_FALSE(withEndpoint(t, QStringLiteral("  \n")));
    t.config = QStringLiteral("[Peer]\n  Endpoint = vpn.example:51820\n");
    // With the only Endpoint line indented, withEndpoint returns nothing.
    EXPECT_FALSE(withEndpoint(t, QStringLiteral("vpn.example:443")));

    // An "Endpoint =" line without value stays as it is and never takes the next line with it.
    t.config = QStringLiteral("[Peer]\nEndpoint =\nAllowedIPs = 0.0.0.0/0\r\nEndpoint = a:1\r\nPersistentKeepalive = 25\n");
    moved = withEndpoint(t, QStringLiteral("b:2"));
    ASSERT_TRUE(moved);
    // The CRLF endings around the rewritten line are kept as they were.
    EXPECT_EQ(moved->config,
              QStringLiteral("[Peer]\nEndpoint =\nAllowedIPs = 0.0.0.0/0\r\nEndpoint = b:2\r\nPersistentKeepalive = 25\n"));
    // Spaces after '=' do not count as an empty value: this line is rewritten, unlike a bare
    // "Endpoint =".
    t.config = QStringLiteral("Endpoint =   \nAllowedIPs = 0.0.0.0/0\n");
    moved = withEndpoint(t, QStringLiteral("b:2"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->config, QStringLiteral("Endpoint = b:2\nAllowedIPs = 0.0.0.0/0\n"));
}
