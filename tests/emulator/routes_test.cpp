// The REST routes: record shapes the app's decoders accept, bearer rules, idempotency
// replay, the sign-in code exchange and the profile's query rules.

#include "EmulatorTestSupport.h"

#include "Models/AccountRecords.h"
#include "Models/BillingRecords.h"
#include "Models/SupportRecords.h"
#include "Models/VpnRecords.h"

#include "SplitRoutes.h"

#include <QHostAddress>
#include <QSet>

#include <algorithm>

using namespace emutest;

namespace {

// Fails the test on a non-2xx status and prints the body, so a refused route shows the server's
// message. EXPECT does not stop the test, so the decode still runs on an error reply.
template <class T>
T decoded(const Reply& reply) {
    EXPECT_GE(reply.status, 200);
    EXPECT_LT(reply.status, 300) << reply.body.toStdString();
    return decodeJson<T>(reply.body);
}

// Client facts sent as the body of both signed-out app routes. The keys are camelCase, while the
// other request bodies in this file use snake_case.
const Json kClientFacts = {{"platform", "macos"}, {"appVersion", "0.1.0"}, {"buildNumber", 1},
                           {"channel", "stable"}, {"coreVersion", "0.1.0"}, {"osVersion", "Debian 12"},
                           {"arch", "arm64"}, {"apiClientVersion", "native-macos-1"},
                           {"configSchemaVersion", 1}};

// Every TEST_F below uses get, post, send, token and emulator unqualified, all taken from
// EmulatorFixture.
class Routes : public EmulatorFixture {};

// Copies the emulator's range lists, in order, into the QList<QString> form the profile record
// holds, so EXPECT_EQ can compare them element by element.
QList<QString> toQList(const std::vector<std::string>& list) {
    QList<QString> out;
    for (const auto& s : list) out.append(QString::fromStdString(s));
    return out;
}

// Routes needing the session go through get and post, while the plan list is fetched with send and
// no bearer header.
TEST_F(Routes, AccountAndBillingRecordsDecode) {
    const auto user = decoded<KIVUser>(get("/v1/auth/me"));
    EXPECT_EQ(user.email, QStringLiteral("demo@kiv.example"));

    const auto entitlement = decoded<Entitlement>(get("/v1/billing/entitlement"));
    EXPECT_TRUE(entitlement.active && entitlement.vpnAccess);

    // The plan list needs no token.
    const auto plans = decoded<QList<BillingPlan>>(send("GET", "/v1/billing/plans"));
    ASSERT_FALSE(plans.isEmpty());
    // The active entitlement's planId must be one of the listed plans, so the two records agree.
    EXPECT_TRUE(std::any_of(plans.begin(), plans.end(),
                            [&](const BillingPlan& p) { return p.id == entitlement.planId; }));

    // There are three seeded payments: limit=24 returns all three and limit=2 cuts the list to
    // two, so the limit trims the list rather than being ignored.
    EXPECT_EQ(decoded<QList<BillingPayment>>(get("/v1/billing/payments?limit=24")).size(), 3);
    EXPECT_EQ(decoded<QList<BillingPayment>>(get("/v1/billing/payments?limit=2")).size(), 2);
    // Zero and 101 fail on either side of the accepted range, while limit=100 succeeds in the page
    // tests. A non-number and an empty value are also refused with 400.
    for (const char* bad : {"0", "101", "x", ""}) {
        EXPECT_EQ(get(QByteArray("/v1/billing/payments?limit=") + bad).status, 400) << bad;
    }

    // The return and failure URLs differ only in their status query, which is where the checkout
    // page later redirects.
    const Json checkout = {{"plan_id", "basic-monthly"}, {"provider", "yookassa"},
                           {"return_url", "http://x/v1/billing/mobile-return?status=success"},
                           {"failed_url", "http://x/v1/billing/mobile-return?status=failed"}};
    // This route needs an idempotency key. The session URL must point back at the emulator's base
    // URL, so the checkout page is served by the same server.
    const auto session = decoded<CheckoutSession>(
        post("/v1/billing/checkout-session", checkout, "native-macos-checkout-basic-monthly-1"));
    EXPECT_EQ(session.planId, QStringLiteral("basic-monthly"));
    EXPECT_TRUE(session.url.startsWith(emulator.baseUrl().toString() + "/"));
    // Only plan_id changes from the valid body, so the 422 can only come from the unknown plan. A
    // fresh key avoids replaying the stored reply of the first key.
    Json unknownPlan = checkout;
    unknownPlan["plan_id"] = "nope";
    EXPECT_EQ(post("/v1/billing/checkout-session", unknownPlan, "k-unknown").status, 422);

    // Cancel takes a null body but still needs a key. Reading the entitlement back equal to the
    // cancel reply shows the cancellation is stored, not only reported.
    const auto cancelled = decoded<Entitlement>(
        post("/v1/billing/subscription/cancel", nullptr, "native-macos-subscription-cancel-1"));
    EXPECT_EQ(cancelled.status, QStringLiteral("canceled"));
    EXPECT_EQ(decoded<Entitlement>(get("/v1/billing/entitlement")), cancelled);
}

// A retired location counts as retired whatever its node count, and one with zero healthy nodes
// counts as empty. The seed must hold exactly one of each filtered case and at least two usable
// locations.
TEST_F(Routes, LocationsCarryTheCasesTheClientFilters) {
    const auto locations = decoded<QList<VpnLocation>>(get("/v1/locations"));
    int usable = 0, retired = 0, empty = 0;
    for (const auto& l : locations) {
        retired += l.availability == QLatin1String("retired");
        empty += l.healthyNodes == 0;
        usable += l.availability != QLatin1String("retired") && l.healthyNodes > 0;
    }
    EXPECT_EQ(retired, 1);
    EXPECT_EQ(empty, 1);
    EXPECT_GE(usable, 2);
}

// Registration wraps the device under a "device" member. So it is decoded from that member with
// decodeJsonValue, which skips decoded's 2xx check.
TEST_F(Routes, DeviceAndVpnRecordsDecode) {
    const auto devices = decoded<QList<VpnDevice>>(get("/v1/devices"));
    ASSERT_GE(devices.size(), 1);
    EXPECT_EQ(devices.first().status, QStringLiteral("active"));
    const auto usage = decoded<VpnDeviceUsageResponse>(get("/v1/devices/usage"));
    ASSERT_TRUE(usage.usage.has_value());
    // The usage list holds one entry per listed device.
    EXPECT_EQ(usage.usage->size(), devices.size());

    const auto challenge = decoded<DeviceIdentityChallenge>(post(
        "/v1/devices/identity-challenge", {{"installation_id", "inst-1"}, {"purpose", "register"}}));
    EXPECT_EQ(challenge.purpose, QStringLiteral("register"));

    Json registration = {{"device_id", "inst-1"}, {"installation_id", "inst-1"}, {"device_name", "Mac"},
                         {"platform", "macos"}, {"app_version", "0.1.0"}, {"protocol", "amneziawg"},
                         {"location", "nl"}, {"public_key", "cHVibGljLWtleS0x"}, {"key_epoch", 1}};
    const Reply registered = post("/v1/devices/register", registration, "native-register-inst-1");
    const auto device = decodeJsonValue<VpnDevice>(registered.json()["device"]);
    EXPECT_EQ(device.externalDeviceId, QStringLiteral("inst-1"));
    EXPECT_EQ(device.publicKey, QStringLiteral("cHVibGljLWtleS0x"));

    // This path is reused after rotation with known_version appended.
    const QByteArray profilePath = "/v1/vpn/profile?device_id=" + device.id.toUtf8() +
                                   "&location=nl&routing_mode=full_tunnel";
    const auto profile = decoded<ManagedVpnProfile>(get(profilePath));
    EXPECT_EQ(profile.deviceId, device.id);
    // A full-tunnel profile carries no bypass ranges; those only come with all_except_ru, as
    // ProfileQueryRules shows.
    EXPECT_TRUE(profile.server && profile.port && profile.serverPublicKey && profile.assignedIpv4);
    EXPECT_FALSE(profile.bypassRanges.has_value());

    // The key embeds the device id, epoch and new public key, so each distinct rotation gets its
    // own key and is not replayed.
    const auto rotated = decodeJsonValue<VpnDevice>(
        post("/v1/vpn/rotate-key",
             {{"device_id", device.id.toStdString()}, {"public_key", "bmV3LWtleQ=="}, {"key_epoch", 2}},
             "native-rotate-key-" + device.id.toUtf8() + "-2-bmV3LWtleQ==")
            .json()["device"]);
    EXPECT_EQ(rotated.publicKey, QStringLiteral("bmV3LWtleQ=="));
    // Sending the pre-rotation version as known_version must return a full profile one version
    // higher, for example 1 before and 2 after, not the unchanged answer.
    const auto after = decoded<ManagedVpnProfile>(get(profilePath + "&known_version=" +
                                                      QByteArray::number(*profile.version)));
    EXPECT_EQ(after.version, *profile.version + 1) << "rotation gives a new profile version";

    const Json connect = {{"device_id", device.id.toStdString()}, {"client_time", "2026-12-14T10:00:00Z"}};
    // After connect, the usage list must show this device as connected. Disconnect is checked only
    // for its 200 status.
    EXPECT_EQ(post("/v1/vpn/connect", connect).status, 200);
    const auto usageAfter = decoded<VpnDeviceUsageResponse>(get("/v1/devices/usage"));
    EXPECT_TRUE(std::any_of(usageAfter.usage->begin(), usageAfter.usage->end(), [&](const VpnDeviceUsage& u) {
        return u.deviceId == device.id && u.connected == true;
    }));
    EXPECT_EQ(post("/v1/vpn/disconnect", {{"device_id", device.id.toStdString()}, {"reason", "user"}}).status,
              200);
}

// dev_0001 is queried throughout. bypass_region is required exactly when routing_mode is
// all_except_ru, only full_tunnel and all_except_ru are accepted, known_version=0 is refused while
// 1 passes, and a known but unusable location gives 409 where an unknown one gives 404.
TEST_F(Routes, ProfileQueryRules) {
    const QByteArray base = "/v1/vpn/profile?device_id=dev_0001&location=";
    struct Case {
        QByteArray query;
        int status;
    };
    const Case cases[] = {
        {"de&routing_mode=full_tunnel", 200},
        {"de&routing_mode=all_except_ru&bypass_region=ru", 200},
        {"de&routing_mode=all_except_ru&bypass_region=ru&known_version=1", 200},
        {"de&routing_mode=all_except_ru", 400},                     // region missing
        {"de&routing_mode=full_tunnel&bypass_region=ru", 400},      // region not wanted
        {"de&routing_mode=split", 400},
        {"de&routing_mode=full_tunnel&known_version=0", 400},
        {"us&routing_mode=full_tunnel", 409},                       // retired
        {"pl&routing_mode=full_tunnel", 409},                       // no healthy node
        {"zz&routing_mode=full_tunnel", 404},
    };
    for (const Case& c : cases) {
        const Reply r = get(base + c.query);
        // Each failure names the query and the server's body, so the failing case is clear.
        EXPECT_EQ(r.status, c.status) << c.query.toStdString() << " " << r.body.toStdString();
    }

    // The smart profile tunnels exactly the list the partition test below checks, and hands the
    // region's list back as bypass ranges.
    const auto smart = decoded<ManagedVpnProfile>(get(base + "de&routing_mode=all_except_ru&bypass_region=ru"));
    EXPECT_EQ(smart.allowedIps, toQList(kivemu::outsideBypassRegion()));
    EXPECT_EQ(smart.bypassRanges, toQList(kivemu::bypassRegionRanges()));
    EXPECT_EQ(decoded<ManagedVpnProfile>(get(base + "de&routing_mode=full_tunnel")).allowedIps,
              QList<QString>{QStringLiteral("0.0.0.0/0")});
    // The smart profile's version sent with a full_tunnel request still yields unchanged=true, so
    // the version check does not depend on the routing mode.
    const auto same = decoded<ManagedVpnProfile>(
        get(base + "de&routing_mode=full_tunnel&known_version=" + QByteArray::number(*smart.version)));
    EXPECT_EQ(same.unchanged, true);

    // Emulator state persists through the test. With the subscription off, profiles answer 402 and
    // the entitlement loses vpnAccess, so it is switched back on before the next profile request.
    emulator.setSubscriptionActive(false);
    EXPECT_EQ(get(base + "de&routing_mode=full_tunnel").status, 402);
    EXPECT_FALSE(decoded<Entitlement>(get("/v1/billing/entitlement")).vpnAccess);

    emulator.setSubscriptionActive(true);
    // The overridden address shows up in the server field of later profiles.
    emulator.setVpnServerAddress(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(decoded<ManagedVpnProfile>(get(base + "nl&routing_mode=full_tunnel")).server, QStringLiteral("127.0.0.1"));

    // A revoked device gets the revoked answer.
    const auto revoked = decoded<ManagedVpnProfile>(
        get("/v1/vpn/profile?device_id=dev_0002&location=de&routing_mode=full_tunnel"));
    // A revoked device still gets a 2xx profile record, flagged revoked, rather than an error
    // status.
    EXPECT_EQ(revoked.revoked, true);
}

// The smart profile's ranges: thousands of prefixes, the bypass region and the rest of the
// IPv4 space between them covering every address exactly once.
TEST(SplitProfile, TunnelAndBypassRangesPartitionTheAddressSpace) {
    // These are the emulator's own range lists, called directly rather than over HTTP, so this
    // test needs no fixture.
    const auto& tunnel = kivemu::outsideBypassRegion();
    const auto& bypass = kivemu::bypassRegionRanges();
    EXPECT_EQ(tunnel.size(), 3926u);  // the size the benchmarks and the README quote
    struct Block {
        quint64 first, end;
        bool tunnel;
    };
    std::vector<Block> blocks;
    // Each CIDR becomes a half-open block [first, end) with size 2^(32-bits); for a /24 the size
    // is 256, and the start must be a multiple of 256. A failed ASSERT returns only from this
    // lambda, skipping the rest of that list while the test goes on.
    const auto add = [&](const std::vector<std::string>& list, bool inTunnel) {
        for (const std::string& cidr : list) {
            const QStringList parts = QString::fromStdString(cidr).split(u'/');
            ASSERT_EQ(parts.size(), 2) << cidr;
            const QHostAddress address(parts[0]);
            ASSERT_EQ(address.protocol(), QAbstractSocket::IPv4Protocol) << cidr;
            const int bits = parts[1].toInt();
            const quint64 first = address.toIPv4Address(), size = quint64{1} << (32 - bits);
            // A start with bits set below the mask would begin mid-block and break the adjacency
            // walk.
            ASSERT_EQ(first % size, 0u) << cidr << " is not aligned";
            blocks.push_back({first, first + size, inTunnel});
        }
    };
    add(tunnel, true);
    add(bypass, false);
    // Sorting by start lets the walk check neighbours only.
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.first < b.first; });
    // Each block must begin exactly where the previous one ended: a higher start is a gap and a
    // lower one an overlap. Ending at 2^32 proves all IPv4 space is covered once.
    quint64 next = 0;
    for (const Block& b : blocks) {
        ASSERT_EQ(b.first, next) << "a gap or an overlap before " << b.first;
        next = b.end;
    }
    EXPECT_EQ(next, quint64{1} << 32);
    // A linear lookup returning the tunnel flag of the block holding the address. False for an
    // address in no block, which the walk above already rules out.
    const auto inTunnel = [&](const char* ip) {
        const quint64 a = QHostAddress(QString::fromLatin1(ip)).toIPv4Address();
        for (const Block& b : blocks) {
            if (a >= b.first && a < b.end) return b.tunnel;
        }
        return false;
    };
    // The resolvers the tunnel's DNS and probes use go through it; the region's well-known
    // networks do not.
    for (const char* ip : {"1.1.1.1", "9.9.9.9", "8.8.8.8"}) EXPECT_TRUE(inTunnel(ip)) << ip;
    for (const char* ip : {"77.88.55.88", "87.250.250.242", "95.163.32.1"}) EXPECT_FALSE(inTunnel(ip)) << ip;
}

TEST_F(Routes, SupportAndAppRecordsDecode) {
    const auto tickets = decoded<QList<SupportTicket>>(get("/v1/support-tickets"));
    // The message mixes non-ASCII text with &, =, # and +, which would be mangled by form or query
    // encoding, so it must survive the JSON body unchanged.
    const auto created = decoded<SupportTicket>(post(
        "/v1/support-tickets",
        {{"subject", "Вопрос"}, {"message", "Привет & = # +"}, {"source", "macos-native"}},
        "native-support-1"));
    EXPECT_EQ(created.message, QStringLiteral("Привет & = # +"));
    ASSERT_TRUE(created.messages && created.messages->size() == 1);
    EXPECT_EQ(created.messages->first().sender, QStringLiteral("user"));
    // The list grows by exactly the one created ticket.
    EXPECT_EQ(decoded<QList<SupportTicket>>(get("/v1/support-tickets")).size(), tickets.size() + 1);

    // The same route supplies the ticket the WebSocket tests open with. Here only a non-empty
    // string is required.
    const Json ticket = get("/v1/support-ws-ticket").json();
    ASSERT_TRUE(ticket.contains("ticket") && ticket["ticket"].is_string());
    EXPECT_FALSE(ticket["ticket"].get<std::string>().empty());

    // The body is built from the client's own record and encoder, so this checks the route accepts
    // what the app sends. A body with only the platform is refused with 400.
    ClientDiagnosticsReport report;
    report.platform = QStringLiteral("macos");
    report.reason = QStringLiteral("vpn_connect_failed");
    report.status = QStringLiteral("warning");
    report.vpnState = QStringLiteral("disconnected");
    report.samples = {{QStringLiteral("app"), QStringLiteral("KIVNativeMac")}};
    const Reply accepted = send("POST", "/v1/diagnostics/client", encodeJson(report), bearer(token));
    // Any 2xx status counts as accepted.
    EXPECT_EQ(accepted.status / 100, 2);
    EXPECT_EQ(send("POST", "/v1/diagnostics/client", R"({"platform":"macos"})", bearer(token)).status, 400);

    // Both app routes work signed out.
    const auto update = decoded<AppUpdateCheckResult>(
        send("POST", "/v1/app/update/check", QByteArray::fromStdString(kClientFacts.dump())));
    EXPECT_TRUE(update.updateAvailable);
    EXPECT_TRUE(update.downloadUrl.startsWith('/')) << "a relative address exercises absolutize";
    const auto config = decoded<AppRemoteConfig>(
        send("POST", "/v1/app/remote-config", QByteArray::fromStdString(kClientFacts.dump())));
    EXPECT_TRUE(config.routingPolicyVersion.has_value());
}

TEST_F(Routes, BearerRules) {
    // The session minted with -10 serves as the expired case. A second session is revoked before
    // use as the revoked case.
    const QByteArray expired = emulator.mintSession(-10).accessToken.toUtf8();
    const QByteArray revoked = emulator.mintSession().accessToken.toUtf8();
    ASSERT_TRUE(emulator.revokeToken(QString::fromUtf8(revoked)));
    // Each case gives the expected status for both routes, since refresh treats an expired token
    // differently from me.
    struct Case {
        const char* name;
        QList<QPair<QByteArray, QByteArray>> headers;
        int me;       // GET /v1/auth/me
        int refresh;  // POST /v1/auth/refresh
    };
    const Case cases[] = {
        {"valid", bearer(token), 200, 200},
        {"no header", {}, 401, 401},
        {"unknown", bearer("kiv_at_unknown"), 401, 401},
        {"empty token", bearer(""), 401, 401},
        {"other scheme", {{"Authorization", "Basic " + token}}, 401, 401},
        {"expired", bearer(expired), 401, 200},  // renewal accepts the token it renews
        {"revoked", bearer(revoked), 401, 401},
    };
    for (const Case& c : cases) {
        const Reply me = send("GET", "/v1/auth/me", {}, c.headers);
        EXPECT_EQ(me.status, c.me) << c.name;
        // Every 401 must carry a JSON object with a non-empty message string.
        if (me.status == 401) {
            const Json j = me.json();
            EXPECT_TRUE(j.is_object() && j["message"].is_string() && !j["message"].get<std::string>().empty())
                << c.name;
        }
        EXPECT_EQ(send("POST", "/v1/auth/refresh", {}, c.headers).status, c.refresh) << c.name;
    }

    // Refreshing with the expired token returns a different, working token. Expiring that token
    // then gives 401 on the next request, so expiry is checked per request.
    const Json renewed = send("POST", "/v1/auth/refresh", {}, bearer(expired)).json();
    const QByteArray fresh = QByteArray::fromStdString(renewed["session"]["access_token"].get<std::string>());
    EXPECT_NE(fresh, expired);
    EXPECT_EQ(send("GET", "/v1/auth/me", {}, bearer(fresh)).status, 200);
    EXPECT_TRUE(emulator.expireToken(QString::fromUtf8(fresh)));
    EXPECT_EQ(send("GET", "/v1/auth/me", {}, bearer(fresh)).status, 401);
}

TEST_F(Routes, CodeExchangeChecksTheChallengeOnce) {
    // RFC 7636 appendix B.
    const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    // Checking the derivation against the known pair first means a later exchange failure cannot
    // be blamed on pkceChallenge.
    ASSERT_EQ(kivemu::ServiceEmulator::pkceChallenge(verifier),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // Posts the code and verifier as JSON with no bearer header.
    const auto exchange = [&](const QString& code, const QString& v) {
        return send("POST", "/v1/auth/token",
                    QByteArray::fromStdString(
                        Json{{"code", code.toStdString()}, {"code_verifier", v.toStdString()}}.dump()));
    };

    // A wrong verifier spends the code, so even the right verifier is refused on it afterwards.
    const QString wrongOnce = emulator.mintAuthCode(kivemu::ServiceEmulator::pkceChallenge(verifier));
    EXPECT_EQ(exchange(wrongOnce, QStringLiteral("not-the-verifier")).status, 400);
    EXPECT_EQ(exchange(wrongOnce, verifier).status, 400) << "a code is spent by a failed attempt";

    const QString code = emulator.mintAuthCode(kivemu::ServiceEmulator::pkceChallenge(verifier));
    const Reply r = exchange(code, verifier);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const Json j = r.json();
    // Decoding the user only checks its shape; the result is not used.
    decodeJsonValue<KIVUser>(j["user"]);
    ASSERT_TRUE(j["session"]["access_token"].is_string() && j["session"]["expires_at"].is_string());
    const QByteArray t = QByteArray::fromStdString(j["session"]["access_token"].get<std::string>());
    EXPECT_EQ(send("GET", "/v1/auth/me", {}, bearer(t)).status, 200);
    EXPECT_EQ(exchange(code, verifier).status, 400) << "a code is good once";
    // A body without code_verifier is refused.
    EXPECT_EQ(send("POST", "/v1/auth/token", R"({"code":"x"})").status, 400);
}

// The same key twice gives byte-identical bodies, with Idempotent-Replayed set to "true" only on
// the replay. A new key creates a session with a new id.
TEST_F(Routes, IdempotencyKeysReplayTheFirstReply) {
    const Json body = {{"plan_id", "pro-monthly"}, {"provider", "yookassa"},
                       {"return_url", "r"}, {"failed_url", "f"}};
    const Reply first = post("/v1/billing/checkout-session", body, "native-macos-checkout-pro-monthly-7");
    const Reply again = post("/v1/billing/checkout-session", body, "native-macos-checkout-pro-monthly-7");
    const Reply other = post("/v1/billing/checkout-session", body, "native-macos-checkout-pro-monthly-8");
    EXPECT_EQ(first.body, again.body);
    EXPECT_TRUE(first.header("Idempotent-Replayed").isEmpty());
    EXPECT_EQ(again.header("Idempotent-Replayed"), "true");
    EXPECT_NE(first.json()["id"], other.json()["id"]);
    // This route refuses a request with no key at all.
    EXPECT_EQ(post("/v1/billing/checkout-session", body).status, 400) << "the key is required";

    // A replay has no second effect, and keys are per route.
    const Json ticket = {{"subject", "s"}, {"message", "m"}, {"source", "macos-native"}};
    const auto before = decoded<QList<SupportTicket>>(get("/v1/support-tickets")).size();
    // Two posts under one key create one ticket.
    post("/v1/support-tickets", ticket, "native-support-A");
    post("/v1/support-tickets", ticket, "native-support-A");
    EXPECT_EQ(decoded<QList<SupportTicket>>(get("/v1/support-tickets")).size(), before + 1);

    // A failed attempt is not stored: the same key works once the cause is gone.
    const Json rotate = {{"device_id", "dev_0001"}, {"public_key", "k"}, {"key_epoch", 2}};
    // The unknown device gives 404 under the key. The same key with a valid body then gives 200,
    // not a replayed 404.
    Json wrong = rotate;
    wrong["device_id"] = "dev_9999";
    EXPECT_EQ(post("/v1/vpn/rotate-key", wrong, "native-sync-key-x").status, 404);
    EXPECT_EQ(post("/v1/vpn/rotate-key", rotate, "native-sync-key-x").status, 200);
}

// An unknown path gives 404. A known path with an unsupported method gives 405, even with a valid
// token.
TEST_F(Routes, UnknownPathsAndMethods) {
    EXPECT_EQ(get("/v1/nothing").status, 404);
    EXPECT_EQ(send("DELETE", "/v1/locations", {}, bearer(token)).status, 405);
    EXPECT_EQ(send("POST", "/v1/auth/me", "{}", bearer(token)).status, 405);
}

}  // namespace
