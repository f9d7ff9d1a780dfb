// What device provisioning meets: registration proofs checked against the submitted key,
// challenges bound to their installation and purpose and good once, profile versions that
// follow the device's key, and per-device profile replies set from the control surface.

#include "EmulatorTestSupport.h"
#include "TestIdentityKey.h"

#include "Models/VpnRecords.h"

using namespace emutest;

namespace {

// Used as both device_id and installation_id in registrations, and as the installation each
// challenge is bound to.
constexpr char kInstallation[] = "kivd_3f2a9c4e-1b7d-4e8a-9c0f-5d6e7f8a9b0c";
// The tunnel key is the last line of the signed payload, so sending any other key after signing
// makes the proof fail.
constexpr char kTunnelKey[] = "q2VtdWxhdG9yLXR1bm5lbC1wdWJsaWMta2V5LTAwMDE=";

// Helpers for registration: challenge asks the service for one, signedRegistration builds a body
// with a proof over it, and registerWith posts it under a fresh idempotency key.
class Provisioning : public EmulatorFixture {
protected:
    // Defaults ask for a register challenge for kInstallation; a non-200 records a failure but
    // still returns the parsed body.
    Json challenge(const char* installation = kInstallation, const char* purpose = "register") {
        const Reply r = post("/v1/devices/identity-challenge",
                             {{"installation_id", installation}, {"purpose", purpose}});
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return r.json();
    }

    static Json baseRegistration(const char* installation = kInstallation,
                                 const char* tunnelKey = kTunnelKey) {
        // A registration with no identity proof fields; device_id equals installation_id and
        // key_epoch is 1.
        return {{"device_id", installation},
                {"installation_id", installation},
                {"device_name", "Mac"},
                {"platform", "macos"},
                {"app_version", "0.1.0"},
                {"protocol", "amneziawg"},
                {"location", "de"},
                {"public_key", tunnelKey},
                {"key_epoch", 1}};
    }

    // The seven lines the client signs, built here independently of the emulator.
    static QByteArray payload(const Json& challenge, const QString& installation,
                              const QString& jwk, const QString& tunnelKey) {
        // Order: format tag, challenge id, nonce, purpose, installation, JWK text, tunnel key;
        // joined by newlines with none at the end, so the bytes match only if every line does.
        return QStringList{QStringLiteral("kiv-device-binding-v1"),
                           QString::fromStdString(challenge["id"].get<std::string>()),
                           QString::fromStdString(challenge["nonce"].get<std::string>()),
                           QString::fromStdString(challenge["purpose"].get<std::string>()),
                           installation,
                           jwk,
                           tunnelKey}
            .join(u'\n')
            .toUtf8();
    }

    // A registration with a proof signed by `key` over the challenge's payload.
    Json signedRegistration(const TestIdentityKey& key, const Json& challenge,
                            const char* installation = kInstallation) {
        Json body = baseRegistration(installation);
        const QString jwk = key.jwk();
        body["identity_public_key"] = jwk.toStdString();
        body["identity_key_type"] = "p256_jwk";
        // The challenge id is copied as the JSON value the service gave, keeping its type.
        body["identity_challenge_id"] = challenge["id"];
        // The signed tunnel key is always kTunnelKey, even when a case later changes public_key;
        // the case signed for another tunnel key relies on this.
        body["identity_signature"] = key.sign(payload(challenge, QString::fromLatin1(installation),
                                                      jwk, QString::fromLatin1(kTunnelKey)))
                                         .toStdString();
        return body;
    }

    Reply registerWith(const Json& body) {
        // ++attempt gives each call its own idempotency key, so sending the same body twice is two
        // separate requests.
        return post("/v1/devices/register", body,
                    "native-register-" + QByteArray::number(++attempt));
    }

    // The device list is decoded with the client's own model type.
    QList<VpnDevice> devices() { return decodeJson<QList<VpnDevice>>(get("/v1/devices").body); }

    QByteArray profilePath(const QString& deviceId, const QByteArray& extra = {}) {
        // device_id goes into the query unescaped; extra is appended as raw query text such as
        // &known_version=N.
        return "/v1/vpn/profile?device_id=" + deviceId.toUtf8() +
               "&location=de&routing_mode=full_tunnel" + extra;
    }
    Json profile(const QString& deviceId, const QByteArray& extra = {}) {
        const Reply r = get(profilePath(deviceId, extra));
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return r.json();
    }

    // Starts at 0, so the first idempotency key ends in 1.
    int attempt = 0;
};

TEST_F(Provisioning, ValidProofRegistersOnceForItsChallenge) {
    const TestIdentityKey key;
    const Json issued = challenge();
    EXPECT_EQ(issued["purpose"], "register");
    const Json body = signedRegistration(key, issued);
    const Reply r = registerWith(body);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const auto device = decodeJsonValue<VpnDevice>(r.json()["device"]);
    EXPECT_EQ(device.externalDeviceId, QString::fromLatin1(kInstallation));
    EXPECT_EQ(device.publicKey, QString::fromLatin1(kTunnelKey));
    EXPECT_EQ(device.status, QStringLiteral("active"));

    // The same proof again, under a new idempotency key: the challenge is spent.
    const Reply again = registerWith(body);
    // A spent challenge is a bad request (400), not a failed proof (403), and still carries a
    // message.
    EXPECT_EQ(again.status, 400);
    EXPECT_TRUE(again.json()["message"].is_string());

    // Surrounding white space in the key text and the tunnel key is not part of what is signed.
    const Json second = challenge();
    // Signed over the bare texts while the sent fields carry extra white space, and the
    // registration still passes.
    Json spaced = signedRegistration(key, second);
    spaced["identity_public_key"] = " " + key.jwk().toStdString() + "\n";
    spaced["public_key"] = std::string(kTunnelKey) + " ";
    EXPECT_EQ(registerWith(spaced).status, 200);
}

TEST_F(Provisioning, BadProofsAreRefusedAndRegisterNothing) {
    const TestIdentityKey key;
    const TestIdentityKey otherKey;
    // Sets the character to A, or to B if it already is A, so the string always changes.
    const auto flipped = [](std::string s, size_t at) {
        s[at] = s[at] == 'A' ? 'B' : 'A';
        return s;
    };
    // 400: the proof is malformed or its challenge unusable; 403: it does not prove the key.
    struct Case {
        const char* name;
        int status;
        std::function<Json()> body;
    };
    const Case cases[] = {
        {"tampered signature", 403,
         [&] {
             Json b = signedRegistration(key, challenge());
             b["identity_signature"] = flipped(b["identity_signature"].get<std::string>(), 10);
             return b;
         }},
        {"signature by another key", 403,
         [&] {
             Json b = signedRegistration(otherKey, challenge());
             b["identity_public_key"] = key.jwk().toStdString();
             return b;
         }},
        {"signed for another tunnel key", 403,
         [&] {
             Json b = signedRegistration(key, challenge());
             // The tunnel key sent differs from the one signed, so the signature no longer covers
             // the sent fields.
             b["public_key"] = "b3RoZXItdHVubmVsLWtleS1vdGhlci10dW5uZWwta2V5LQ==";
             return b;
         }},
        {"challenge of another installation", 400,
         [&] { return signedRegistration(key, challenge("kivd_other-installation")); }},
        {"challenge of another purpose", 400,
         [&] { return signedRegistration(key, challenge(kInstallation, "login")); }},
        {"unknown challenge", 400,
         [&] {
             Json c = challenge();
             c["id"] = "chl_9999";
             return signedRegistration(key, c);
         }},
        {"signature missing", 400,
         [&] {
             Json b = signedRegistration(key, challenge());
             b.erase("identity_signature");
             return b;
         }},
        {"empty signature", 400,
         [&] {
             Json b = signedRegistration(key, challenge());
             b["identity_signature"] = "";
             return b;
         }},
        {"padded signature", 403,
         [&] {
             Json b = signedRegistration(key, challenge());
             // Padding makes the text no longer unpadded Base64URL; that counts as a failed proof
             // (403), not a malformed request.
             b["identity_signature"] = b["identity_signature"].get<std::string>() + "==";
             return b;
         }},
        {"standard Base64 signature", 403,
         [&] {
             Json b = signedRegistration(key, challenge());
             std::string s = b["identity_signature"].get<std::string>();
             // + belongs to standard Base64, not the URL-safe alphabet.
             s[0] = '+';
             b["identity_signature"] = s;
             return b;
         }},
        {"other key type", 400,
         [&] {
             Json b = signedRegistration(key, challenge());
             b["identity_key_type"] = "p384_jwk";
             return b;
         }},
        {"key off the curve", 403,
         [&] {
             Json b = signedRegistration(key, challenge());
             Json jwk = Json::parse(b["identity_public_key"].get<std::string>());
             // One changed character in x leaves the stated coordinates no longer a point of the
             // signing key.
             jwk["x"] = flipped(jwk["x"].get<std::string>(), 5);
             b["identity_public_key"] = jwk.dump();
             return b;
         }},
        {"key of another curve", 403,
         [&] {
             Json b = signedRegistration(key, challenge());
             Json jwk = Json::parse(b["identity_public_key"].get<std::string>());
             jwk["crv"] = "P-384";
             b["identity_public_key"] = jwk.dump();
             return b;
         }},
        {"key not JSON", 403,
         [&] {
             Json b = signedRegistration(key, challenge());
             b["identity_public_key"] = "pk";
             return b;
         }},
    };
    // Counting before and after shows no case registered a device, the 403 cases included.
    const qsizetype before = devices().size();
    for (const Case& c : cases) {
        // Each case builds its body only when called, so each uses a challenge issued just then.
        const Reply r = registerWith(c.body());
        EXPECT_EQ(r.status, c.status) << c.name;
        const Json j = r.json();
        EXPECT_TRUE(j.is_object() && j["message"].is_string() &&
                    !j["message"].get<std::string>().empty())
            << c.name;
    }
    EXPECT_EQ(devices().size(), before);

    // A refused proof spends its challenge too.
    const Json issued = challenge();
    Json tampered = signedRegistration(key, issued);
    tampered["identity_signature"] = flipped(tampered["identity_signature"].get<std::string>(), 3);
    EXPECT_EQ(registerWith(tampered).status, 403);
    // The refused tampered attempt spent issued, so a correct proof over it now gets 400.
    EXPECT_EQ(registerWith(signedRegistration(key, issued)).status, 400);
}

TEST_F(Provisioning, ChallengeExpiryAndProofPolicy) {
    const TestIdentityKey key;
    // Lifetime 0 makes each challenge stale as soon as it is issued.
    ASSERT_EQ(control("POST", "/__control/identity", {{"challenge_lifetime_seconds", 0}}).status,
              200);
    const Json stale = challenge();
    EXPECT_EQ(registerWith(signedRegistration(key, stale)).status, 400);
    // The C++ setter has the same effect as the control route.
    emulator.setIdentityChallengeLifetime(300);
    EXPECT_EQ(registerWith(signedRegistration(key, challenge())).status, 200);

    // Without a proof: accepted unless the service requires one.
    EXPECT_EQ(registerWith(baseRegistration("kivd_no-proof-1")).status, 200);
    const Reply policy = control("POST", "/__control/identity", {{"required", true}});
    EXPECT_EQ(policy.json()["required"], true);
    // Once a proof is required, a proofless registration gets 403 while a proper proof still
    // passes.
    EXPECT_EQ(registerWith(baseRegistration("kivd_no-proof-2")).status, 403);
    EXPECT_EQ(
        registerWith(signedRegistration(key, challenge("kivd_proof-3"), "kivd_proof-3")).status,
        200);

    // Verification off: the challenge binding still holds, the signature is not looked at.
    emulator.setIdentityProofVerified(false);
    Json madeUp = signedRegistration(key, challenge("kivd_plumbing"), "kivd_plumbing");
    madeUp["identity_signature"] = "SIG";
    EXPECT_EQ(registerWith(madeUp).status, 200);
    EXPECT_EQ(registerWith(signedRegistration(key, challenge("kivd_x"), "kivd_y")).status, 400);

    // Each policy field is type-checked: a number for required, a string for verify, a string for
    // the lifetime are each refused.
    for (const Json& bad : {Json{{"required", 1}}, Json{{"verify", "no"}},
                            Json{{"challenge_lifetime_seconds", "5"}}}) {
        EXPECT_EQ(control("POST", "/__control/identity", bad).status, 400) << bad.dump();
    }
    control("POST", "/__control/reset");
    // An empty object changes nothing and returns the current policy, which after reset is the
    // default: not required, verified, 300-second lifetime.
    EXPECT_EQ(control("POST", "/__control/identity", Json::object()).json(),
              (Json{{"required", false}, {"verify", true}, {"challenge_lifetime_seconds", 300}}));
}

TEST_F(Provisioning, ProfileVersionFollowsTheRegisteredKey) {
    // Registering without a proof works because proofs are not required by default.
    const Reply first = registerWith(baseRegistration());
    ASSERT_EQ(first.status, 200);
    const QString id = QString::fromStdString(first.json()["device"]["id"].get<std::string>());
    const qint64 v1 = emulator.profileVersion(id);
    ASSERT_GE(v1, 1);

    // Re-registering with the same tunnel key leaves the version at v1.
    EXPECT_EQ(registerWith(baseRegistration()).status, 200);
    EXPECT_EQ(emulator.profileVersion(id), v1) << "the same key keeps the version";

    // A new tunnel key for the same installation raises the version by exactly one, say from 1 to
    // 2.
    const Reply rekeyed = registerWith(baseRegistration(kInstallation, "bmV3LXR1bm5lbC1rZXk="));
    ASSERT_EQ(rekeyed.status, 200);
    EXPECT_EQ(rekeyed.json()["device"]["id"], id.toStdString())
        << "the same external id is the same device";
    EXPECT_EQ(emulator.profileVersion(id), v1 + 1);
    // A client that knew the old version is sent the new profile, not "unchanged".
    const Json p = profile(id, "&known_version=" + QByteArray::number(v1));
    EXPECT_EQ(p["unchanged"], false);
    EXPECT_EQ(p["version"], v1 + 1);
}

TEST_F(Provisioning, ProfileRepliesSetPerDevice) {
    // dev_0001 is never registered in this test, yet the emulator accepts replies for it, unlike
    // dev_9999.
    const QString device = QStringLiteral("dev_0001");
    const Reply other = registerWith(baseRegistration());
    ASSERT_EQ(other.status, 200);
    const QString otherDevice =
        QString::fromStdString(other.json()["device"]["id"].get<std::string>());
    // The version is read before any override, for the unchanged case to compare against.
    const qint64 version = emulator.profileVersion(device);

    struct Case {
        Json control;
        std::function<void(const ManagedVpnProfile&, const Json&)> check;
    };
    // check gets both the decoded model and the raw JSON, because absent fields can be checked
    // only on the JSON.
    const Case cases[] = {
        {{{"reply", "revoked"}},
         [](const ManagedVpnProfile& p, const Json&) { EXPECT_EQ(p.revoked, true); }},
        {{{"reply", "unchanged"}},
         [&](const ManagedVpnProfile& p, const Json&) {
             EXPECT_EQ(p.unchanged, true);
             EXPECT_EQ(p.version, version);
             EXPECT_FALSE(p.serverPublicKey.has_value());
         }},
        {{{"reply", "rotation_required"}},
         [](const ManagedVpnProfile& p, const Json&) {
             EXPECT_EQ(p.rotationRequired, true);
             EXPECT_EQ(p.revoked, false);
             EXPECT_TRUE(p.server && p.serverPublicKey && p.assignedIpv4);
         }},
        {{{"reply", "incomplete"}},
         [](const ManagedVpnProfile& p, const Json& j) {
             // incomplete by default leaves out server_public_key and config but keeps the server
             // and the assigned address.
             EXPECT_FALSE(j.contains("server_public_key"));
             EXPECT_FALSE(j.contains("config"));
             EXPECT_TRUE(p.server && p.assignedIpv4);
         }},
        {{{"reply", "incomplete"}, {"omit", "assigned_ipv4"}},
         [](const ManagedVpnProfile& p, const Json& j) {
             EXPECT_FALSE(j.contains("assigned_ipv4"));
             EXPECT_TRUE(p.serverPublicKey.has_value());
         }},
    };
    for (const Case& c : cases) {
        Json set = c.control;
        set["device_id"] = device.toStdString();
        // times 2 gives two overridden replies; the check after the inner loop shows the third is
        // normal.
        set["times"] = 2;
        ASSERT_EQ(control("POST", "/__control/profile-reply", set).status, 200) << set.dump();
        for (int i = 0; i < 2; ++i) {
            const Reply r = get(profilePath(device));
            ASSERT_EQ(r.status, 200) << set.dump();
            c.check(decodeJson<ManagedVpnProfile>(r.body), r.json());
            // Another device's replies are untouched.
            const Json untouched = profile(otherDevice);
            EXPECT_TRUE(untouched.contains("server_public_key") &&
                        untouched["rotation_required"] == false && untouched["revoked"] == false)
                << set.dump();
        }
        const Json normal = profile(device);
        EXPECT_TRUE(normal["unchanged"] == false && normal["revoked"] == false &&
                    normal["rotation_required"] == false && normal.contains("server_public_key"))
            << "back to normal after its count: " << set.dump();
    }

    // Without a count it lasts until set back to normal; the C++ control does the same.
    ASSERT_TRUE(emulator.setProfileReply(device, kivemu::ProfileReply::revoked));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(profile(device)["revoked"], true);
    ASSERT_TRUE(emulator.setProfileReply(device, kivemu::ProfileReply::normal));
    EXPECT_EQ(profile(device)["revoked"], false);

    // The setter returns false for an unknown device and for an omit field it does not accept.
    EXPECT_FALSE(
        emulator.setProfileReply(QStringLiteral("dev_9999"), kivemu::ProfileReply::revoked));
    EXPECT_FALSE(emulator.setProfileReply(device, kivemu::ProfileReply::incomplete, -1,
                                          QStringLiteral("version")));
    struct Bad {
        Json body;
        int status;
    };
    // 404 only for an unknown device; an unknown reply, a missing device_id, times 0 or an omit
    // field not accepted each give 400.
    const Bad bad[] = {
        {{{"device_id", "dev_9999"}, {"reply", "revoked"}}, 404},
        {{{"device_id", "dev_0001"}, {"reply", "gone"}}, 400},
        {{{"reply", "revoked"}}, 400},
        {{{"device_id", "dev_0001"}, {"reply", "revoked"}, {"times", 0}}, 400},
        {{{"device_id", "dev_0001"}, {"reply", "incomplete"}, {"omit", "nothing"}}, 400},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(control("POST", "/__control/profile-reply", b.body).status, b.status)
            << b.body.dump();

    emulator.setProfileReply(device, kivemu::ProfileReply::unchanged);
    // An override set just before reset no longer applies afterwards; reset also forgets sessions,
    // so a new token is minted.
    emulator.reset();
    token = emulator.mintSession().accessToken.toUtf8();
    EXPECT_EQ(profile(device)["unchanged"], false) << "reset clears the replies";
}

}  // namespace
