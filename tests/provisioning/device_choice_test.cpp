/*
 * Unit tests for the static helpers of VPNProfileService that need no network. They cover picking
 * the listed device that belongs to this installation, deciding whether the local public key must
 * be sent again, merging a managed profile into a device record, rendering a signature as text,
 * and normalizing location ids. Each test builds VpnDevice or ManagedVpnProfile values directly
 * and compares what the helper returns, with no event loop or emulator involved.
 */
#include "Services/Provisioning/VPNProfileService.h"

#include <gtest/gtest.h>

namespace {

// The installation id passed to every chooseDevice call. A device counts as this installation's
// when its externalDeviceId is X itself, or X followed by ":" and a location.
const QString X = QStringLiteral("kivd_0f0e0d0c-0000-4000-8000-000000000001");

// The baseline device passes every eligibility check. Each case in
// IneligibleAndForeignDevicesAreNeverChosen changes exactly one thing away from it.
VpnDevice eligible(const QString& id, const std::optional<QString>& externalId) {
    VpnDevice d;
    d.id = id;
    d.status = QStringLiteral("active");
    d.protocol = QStringLiteral("amneziawg");
    d.provisioningMode = QStringLiteral("managed_native");
    d.externalDeviceId = externalId;
    return d;
}

QString chosenId(const QList<VpnDevice>& devices, const QString& location = QStringLiteral("de")) {
    auto d = VPNProfileService::chooseDevice(devices, X, location);
    return d ? d->id : QStringLiteral("<none>");
}

}  // namespace

TEST(DeviceChoice, PassesPreferTheExactIdThenTheLocationThenAnyLocation) {
    const VpnDevice a = eligible(QStringLiteral("A"), X + QStringLiteral(":nl"));
    const VpnDevice b = eligible(QStringLiteral("B"), X + QStringLiteral(":de"));
    const VpnDevice c = eligible(QStringLiteral("C"), X);
    // Traced with location "de": C wins because its external id equals X exactly. Without C, B
    // wins because its ":de" suffix matches the location. With only A, A is still taken as a
    // device of any location.
    EXPECT_EQ(chosenId({a, b, c}), QStringLiteral("C"));
    EXPECT_EQ(chosenId({a, b}), QStringLiteral("B"));
    EXPECT_EQ(chosenId({a}), QStringLiteral("A"));
    // With location "fi" neither suffix matches, so the any-location fallback takes A, the first
    // of the list.
    EXPECT_EQ(chosenId({a, b}, QStringLiteral("fi")), QStringLiteral("A"));
    EXPECT_EQ(chosenId({}), QStringLiteral("<none>"));
    // A device of the list is returned as it is.
    EXPECT_EQ(VPNProfileService::chooseDevice({a, b}, X, QStringLiteral("de")), b);
}

// The expectations show several rules. The status is compared case-sensitively, so "Active" fails.
// The protocol must be "amneziawg". Either managed_native mode or client key ownership is needed.
// The external id must be X exactly, or X plus ":" and anything, an empty location included; a
// longer id or X in another case is foreign.
TEST(DeviceChoice, IneligibleAndForeignDevicesAreNeverChosen) {
    struct Case {
        const char* name;
        std::function<void(VpnDevice&)> change;
        bool chosen;
    } cases[] = {
        {"eligible", [](VpnDevice&) {}, true},
        {"status Active", [](VpnDevice& d) { d.status = QStringLiteral("Active"); }, false},
        {"status revoked", [](VpnDevice& d) { d.status = QStringLiteral("revoked"); }, false},
        {"protocol wireguard", [](VpnDevice& d) { d.protocol = QStringLiteral("wireguard"); }, false},
        {"no protocol", [](VpnDevice& d) { d.protocol.reset(); }, false},
        {"legacy, server-owned",
         [](VpnDevice& d) {
             d.provisioningMode = QStringLiteral("legacy");
             d.clientKeyOwnership = QStringLiteral("server");
         },
         false},
        {"client-owned without mode",
         [](VpnDevice& d) {
             d.provisioningMode.reset();
             d.clientKeyOwnership = QStringLiteral("client");
         },
         true},
        {"no external id", [](VpnDevice& d) { d.externalDeviceId.reset(); }, false},
        {"own id with a further digit", [](VpnDevice& d) { d.externalDeviceId = X + u'2'; }, false},
        {"own id in other case", [](VpnDevice& d) { d.externalDeviceId = X.toUpper(); }, false},
        {"own id with empty location", [](VpnDevice& d) { d.externalDeviceId = X + u':'; }, true},
        {"other installation", [](VpnDevice& d) { d.externalDeviceId = QStringLiteral("kivd_other:de"); }, false},
    };
    for (const auto& c : cases) {
        VpnDevice d = eligible(QStringLiteral("D"), X);
        c.change(d);
        EXPECT_EQ(VPNProfileService::chooseDevice({d}, X, QStringLiteral("de")).has_value(), c.chosen) << c.name;
    }
}

// The local pair has epoch 2. A sync is needed when the device is managed_native or client-owned
// and its published key is absent or differs from the local public key. Surrounding whitespace is
// ignored in that comparison. A legacy, server-owned device, or one with neither mode nor
// ownership, never syncs.
TEST(DeviceChoice, KeySync) {
    const WireGuardKeyPair local{QStringLiteral("cHJpdg=="), QStringLiteral("bG9jYWw="), 2};
    struct Case {
        const char* name;
        std::optional<QString> mode, ownership, publicKey;
        bool sync;
    } cases[] = {
        {"managed, same key with blanks", QStringLiteral("managed_native"), std::nullopt, QStringLiteral("  bG9jYWw=\n"), false},
        {"managed, no key", QStringLiteral("managed_native"), std::nullopt, std::nullopt, true},
        {"managed, other key", QStringLiteral("managed_native"), std::nullopt, QStringLiteral("b3RoZXI="), true},
        {"client-owned, other key", QStringLiteral("legacy"), QStringLiteral("client"), QStringLiteral("b3RoZXI="), true},
        {"neither, other key", QStringLiteral("legacy"), QStringLiteral("server"), QStringLiteral("b3RoZXI="), false},
        {"neither, no key", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        VpnDevice d;
        d.id = QStringLiteral("D");
        d.provisioningMode = c.mode;
        d.clientKeyOwnership = c.ownership;
        d.publicKey = c.publicKey;
        EXPECT_EQ(VPNProfileService::needsKeySync(d, local), c.sync) << c.name;
    }
}

TEST(DeviceChoice, DeviceTakesTheProfilesAddressEndpointAndProtocol) {
    VpnDevice d = eligible(QStringLiteral("D"), X);
    d.assignedIpv4 = QStringLiteral("10.0.0.9");
    d.endpoint = QStringLiteral("old:1");
    d.name = QStringLiteral("Mac");

    // A profile with server "s" and port 0 yields an endpoint of "s" with no port. The profile's
    // unset address and protocol leave the device's own values in place.
    ManagedVpnProfile p;
    p.server = QStringLiteral("s");
    p.port = 0;
    VpnDevice expected = d;
    expected.endpoint = QStringLiteral("s");
    EXPECT_EQ(VPNProfileService::withManagedProfile(d, p), expected);

    // Port 443 without a server leaves the device unchanged, so an endpoint needs a server.
    p = ManagedVpnProfile{};
    p.port = 443;
    EXPECT_EQ(VPNProfileService::withManagedProfile(d, p), d);

    // Present but empty strings overwrite the device's address and protocol. Only an unset
    // optional means "keep".
    p.server = QStringLiteral("vpn.example");
    p.assignedIpv4 = QString();
    p.protocol = QString();
    expected = d;
    expected.endpoint = QStringLiteral("vpn.example:443");
    expected.assignedIpv4 = QString();
    expected.protocol = QString();
    EXPECT_EQ(VPNProfileService::withManagedProfile(d, p), expected);
}

// 64 bytes encode to 88 characters with padding, and 86 once the two "=" are dropped. The bytes
// 0xfb then 0xff give the first two six-bit groups 62 and 63, which the URL alphabet writes as "-"
// and "_" instead of "+" and "/".
TEST(DeviceChoice, SignatureTextIsUnpaddedBase64Url) {
    QByteArray raw(64, '\xff');
    raw[0] = '\xfb';
    const QString text = VPNProfileService::signatureText(raw);
    EXPECT_EQ(text.size(), 86);
    EXPECT_TRUE(text.startsWith(QStringLiteral("-_")));
    EXPECT_FALSE(text.contains(u'=') || text.contains(u'+') || text.contains(u'/'));
    EXPECT_EQ(QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding), raw);
}

// Whitespace is trimmed and letters lowercased. A blank id falls back to "de", the same rule as
// VPNProfileCache::normalized.
TEST(DeviceChoice, LocationIdsAreNormalizedLikeTheCache) {
    EXPECT_EQ(VPNProfileService::normalizeLocationId(QStringLiteral(" NL\n")), QStringLiteral("nl"));
    EXPECT_EQ(VPNProfileService::normalizeLocationId(QStringLiteral("  ")), QStringLiteral("de"));
}
