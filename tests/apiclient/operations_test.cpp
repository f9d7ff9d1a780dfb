// Every operation's exact request (method, path, query, token, body, idempotency key) and
// what it makes of the reply, against the scripted server.
#include "RefusingPort.h"
#include "ApiTestSupport.h"

#include <QRegularExpression>

namespace {

// A minimal user reply, reused both alone and inside the auth replies built by auth().
const QByteArray kUser = R"({"id":"u1","email":"a@example.test","status":"active"})";
// The device replies wrap the device in a "device" member; a reply without it fails to decode, as
// the end of RegistrationBodyAndKey shows.
const QByteArray kDevice = R"({"device":{"id":"dev-1","status":"active","protocol":"amneziawg"}})";
const QByteArray kTicket =
    R"({"id":"t1","subject":"S","message":"M","status":"open","source":"macos-native",)"
    R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"})";

// Returns an object's member names sorted, so a body's exact member set can be compared whatever
// order the members were written in.
QStringList memberNames(const Json& object) {
    QStringList names;
    for (auto it = object.begin(); it != object.end(); ++it) names << QString::fromStdString(it.key());
    names.sort();
    return names;
}

// Builds the auth reply by plain concatenation, so both parts must already be valid JSON text.
QByteArray auth(const QByteArray& user, const QByteArray& session) {
    return R"({"user":)" + user + R"(,"session":)" + session + "}";
}

// ------------------------------------------------------------------ session

TEST_F(ApiTest, CodeExchangeSendsCodeAndVerifierWithoutToken) {
    // Scripted replies are served one per request, in the order they were scripted.
    server.script(ScriptedReply::json(200, auth(kUser, R"({"access_token":"A1","expires_at":"2026-03-01T13:00:00Z"})")));
    // The code keeps its surrounding spaces, and the verifier's '/', '+' and '=' must reach the
    // body unchanged. The exchange sends no Authorization header.
    const auto out = runTask(client.exchangeAppAuthCode(" code ", "verifier/+="));
    ASSERT_TRUE(out.ok());
    const auto& r = only();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/auth/token");
    EXPECT_FALSE(r.header("Authorization"));
    EXPECT_EQ(bodyJson(r), (Json{{"code", " code "}, {"code_verifier", "verifier/+="}}));
    // The session the exchange should yield: the user, the token, the expiry as sent, and no
    // refresh token.
    const AuthSession expected{KIVUser{"u1", "a@example.test", "active"}, "A1",
                               QStringLiteral("2026-03-01T13:00:00Z"), std::nullopt};
    EXPECT_EQ(*out.value, expected);
}

TEST_F(ApiTest, RefreshSendsTheCurrentTokenAndNoBody) {
    // The reply has no expires_at, so the session's expiry must come out absent.
    server.script(ScriptedReply::json(200, auth(kUser, R"({"access_token":"A2"})")));
    const auto out = runTask(client.refreshSession("A1"));
    ASSERT_TRUE(out.ok());
    const auto& r = only();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/auth/refresh");
    EXPECT_EQ(r.header("Authorization"), "Bearer A1");
    EXPECT_FALSE(r.header("Content-Type"));
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_EQ(out.value->accessToken, "A2");
    EXPECT_FALSE(out.value->expiresAt);
    EXPECT_FALSE(out.value->refreshToken);
}

// The rows set which replies decode. A null expiry is taken as absent, and an empty access token
// still decodes. A missing session, a missing access_token, or a user carrying only an id fails
// with JsonDecodeError.
TEST_F(ApiTest, SessionReplyShapes) {
    struct Row {
        QByteArray reply;
        bool ok;
        std::optional<QString> expiresAt;
    } rows[] = {
        {auth(kUser, R"({"access_token":"A","expires_at":null})"), true, std::nullopt},
        {auth(kUser, R"({"access_token":"","expires_at":"x","refresh_token":"R"})"), true, "x"},
        {R"({"user":)" + kUser + "}", false, std::nullopt},
        {auth(kUser, R"({"expires_at":"x"})"), false, std::nullopt},
        {auth(R"({"id":"u1"})", R"({"access_token":"A"})"), false, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply.toStdString());
        server.script(ScriptedReply::json(200, row.reply));
        const auto out = runTask(client.refreshSession("A"));
        if (!row.ok) {
            EXPECT_TRUE(out.errorAs<JsonDecodeError>());
            continue;
        }
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.value->expiresAt, row.expiresAt);
        EXPECT_FALSE(out.value->refreshToken);  // never, whatever the service sends
    }
}

TEST_F(ApiTest, CurrentUserAndItsRejection) {
    server.script(ScriptedReply::json(200, kUser));
    const auto user = runTask(client.currentUser("T"));
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user.value->email, "a@example.test");
    // received() logs requests in arrival order, and back() is the one just made.
    EXPECT_EQ(server.received().back().method, "GET");
    EXPECT_EQ(server.received().back().path, "/v1/auth/me");
    EXPECT_EQ(server.received().back().header("Authorization"), "Bearer T");

    server.script(ScriptedReply::json(401, R"({"message":"bad token"})"));
    const auto rejected = runTask(client.currentUser("T"));
    // A 401 is unauthorized and not rate limited. Its description joins the status with the
    // reply's message.
    EXPECT_TRUE(isUnauthorizedAPIError(rejected.error));
    EXPECT_FALSE(isRateLimitedAPIError(rejected.error));
    EXPECT_EQ(rejected.errorAs<KIVAPIError>()->description(), "HTTP 401: bad token");
}

// ------------------------------------------------------------------ billing

TEST_F(ApiTest, EntitlementAndPlans) {
    // The two replies are consumed in order: entitlement takes the first, and plans takes the
    // second.
    server.script(ScriptedReply::json(200, kEntitlement));
    server.script(ScriptedReply::json(200, R"([{"id":"p1","amount_cents":500,"currency":"RUB","interval":"month","device_limit":5,"tier":"pro","status":"active"}])"));
    const auto ent = runTask(client.entitlement("T"));
    ASSERT_TRUE(ent.ok());
    EXPECT_TRUE(ent.value->hasAccess());
    const auto plans = runTask(client.billingPlans());
    ASSERT_TRUE(plans.ok());
    ASSERT_EQ(plans.value->size(), 1);
    EXPECT_EQ(plans.value->front().amountCents, 500);

    const auto& e = server.received()[0];
    EXPECT_EQ(e.method, "GET");
    EXPECT_EQ(e.path, "/v1/billing/entitlement");
    EXPECT_EQ(e.header("Authorization"), "Bearer T");
    const auto& p = server.received()[1];
    EXPECT_EQ(p.path, "/v1/billing/plans");
    // Plans are fetched without a token.
    EXPECT_FALSE(p.header("Authorization"));
}

TEST_F(ApiTest, PaymentLimitIsBounded) {
    // Any limit up to 1 becomes 1 and any above 100 becomes 100; values in between are sent as is.
    // The qint64 maximum must also come out as limit=100.
    const std::pair<qint64, const char*> rows[] = {
        {0, "limit=1"}, {-7, "limit=1"}, {1, "limit=1"}, {24, "limit=24"},
        {100, "limit=100"}, {500, "limit=100"}, {std::numeric_limits<qint64>::max(), "limit=100"},
    };
    for (const auto& [limit, query] : rows) {
        SCOPED_TRACE(limit);
        server.script(ScriptedReply::json(200, "[]"));
        ASSERT_TRUE(runTask(client.billingPayments("T", limit)).ok());
        const auto& r = server.received().back();
        EXPECT_EQ(r.path, "/v1/billing/payments");
        EXPECT_EQ(r.query, query);
        EXPECT_EQ(r.header("Authorization"), "Bearer T");
    }
}

TEST_F(ApiTest, CheckoutBodyReturnAddressesAndKey) {
    // The base ends in "/api/". Requests still get the /api prefix exactly once, and the return
    // addresses use the base without its trailing slash.
    const KIVAPIClient prefixed{server.url("/api/"), clock};
    server.script(ScriptedReply::json(200, R"({"id":"c1","plan_id":"pro","provider":"yookassa","url":"https://pay.example.test/c1","status":"open"})"));
    const BillingPlanOption plan{"pro", "yookassa", "Pro", "", "", false, false};
    const auto out = runTask(prefixed.checkoutSession("T", plan));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value->url, "https://pay.example.test/c1");
    const auto& r = only();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/billing/checkout-session");
    const QString base = server.url("/api").toString();
    EXPECT_EQ(bodyJson(r),
              (Json{{"plan_id", "pro"},
                    {"provider", "yookassa"},
                    {"return_url", (base + "/v1/billing/mobile-return?status=success").toStdString()},
                    {"failed_url", (base + "/v1/billing/mobile-return?status=failed").toStdString()}}));
    // The clock has not moved since the request, so the key's millisecond suffix equals the
    // clock's current value.
    const qint64 ms = clock.now().toMSecsSinceEpoch();
    EXPECT_EQ(r.header("Idempotency-Key"), "native-macos-checkout-pro-" + QByteArray::number(ms));
}

TEST_F(ApiTest, CancellationKeysChangeWithTimeAndCarryNoBody) {
    server.script(ScriptedReply::json(200, R"({"active":false,"vpn_access":false,"status":"canceled"})"));
    const auto first = runTask(client.cancelSubscription("T"));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value->status, QStringLiteral("canceled"));
    // The clock moves 1000 ms between the two cancellations, so the second must carry a new key.
    clock.advance(1000);
    // The second reply has a different shape from the first, and the call must still succeed.
    server.script(ScriptedReply::json(200, kEntitlement));
    ASSERT_TRUE(runTask(client.cancelSubscription("T")).ok());

    ASSERT_EQ(server.received().size(), 2);
    QSet<QByteArray> keys;
    for (const auto& r : server.received()) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/billing/subscription/cancel");
        EXPECT_FALSE(r.header("Content-Type"));
        EXPECT_TRUE(r.body.isEmpty());
        // value_or("") turns a missing header into a failed prefix check rather than a crash.
        const QByteArray key = r.header("Idempotency-Key").value_or("");
        EXPECT_TRUE(key.startsWith("native-macos-subscription-cancel-")) << key.toStdString();
        keys.insert(key);
    }
    // Two distinct keys were sent, and one of them ends in the clock's current milliseconds, the
    // value after advancing.
    EXPECT_EQ(keys.size(), 2);
    EXPECT_TRUE(keys.contains("native-macos-subscription-cancel-" +
                              QByteArray::number(clock.now().toMSecsSinceEpoch())));
}

// ------------------------------------------------------------------ devices and VPN

TEST_F(ApiTest, LocationsKeepHealthyNonRetiredInOrder) {
    // Rows kept: "a" with 2 healthy nodes, "b" though limited and degraded, and "Old", whose
    // capitalized "Retired" is not treated as retired. Rows dropped: zero healthy nodes, negative
    // healthy nodes, and "retired".
    server.script(ScriptedReply::json(200, R"([
        {"id":"a","country_code":"NL","city":"A","availability":"available","status":"ok","healthy_nodes":2},
        {"id":"none","country_code":"DE","city":"N","availability":"available","status":"ok","healthy_nodes":0},
        {"id":"old","country_code":"FI","city":"O","availability":"retired","status":"ok","healthy_nodes":3},
        {"id":"Old","country_code":"FI","city":"O","availability":"Retired","status":"ok","healthy_nodes":3},
        {"id":"neg","country_code":"FI","city":"O","availability":"available","status":"ok","healthy_nodes":-1},
        {"id":"b","country_code":"SE","city":"B","availability":"limited","status":"degraded","healthy_nodes":1}
    ])"));
    const auto out = runTask(client.vpnLocations("T"));
    ASSERT_TRUE(out.ok());
    QStringList ids;
    for (const auto& l : *out.value) ids << l.id;
    // The kept locations stay in the order the reply listed them.
    EXPECT_EQ(ids, (QStringList{"a", "Old", "b"}));
    EXPECT_EQ(only().path, "/v1/locations");
    EXPECT_EQ(only().header("Authorization"), "Bearer T");
}

TEST_F(ApiTest, RegistrationBodyAndKey) {
    struct Row {
        QMap<QString, QString> identity;
        QStringList extraMembers;
        QString location;
    } rows[] = {
        {{}, {}, "de"},
        {{{"identity_public_key", "PK"}, {"identity_signature", "SIG"}, {"location", "nl"}},
         {"identity_public_key", "identity_signature"}, "nl"},
    };
    for (const auto& row : rows) {
        server.script(ScriptedReply::json(200, kDevice));
        const auto out = runTask(client.registerNativeDevice("T", "ext-1", "pub+/=", 3, "de", row.identity));
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.value->id, "dev-1");
        const auto& r = server.received().back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/devices/register");
        // The key comes from the external device id alone, so it is the same for both rows.
        EXPECT_EQ(r.header("Idempotency-Key"), "native-register-ext-1");
        const Json body = bodyJson(r);
        // The members every registration carries. device_id and installation_id both take the
        // external id.
        QStringList expectedNames{"app_version", "device_id", "device_name", "installation_id",
                                  "key_epoch", "location", "platform", "protocol", "public_key"};
        expectedNames += row.extraMembers;
        expectedNames.sort();
        EXPECT_EQ(memberNames(body), expectedNames);
        EXPECT_EQ(body["device_id"], "ext-1");
        EXPECT_EQ(body["installation_id"], "ext-1");
        EXPECT_EQ(body["device_name"], "Mac");
        EXPECT_EQ(body["platform"], "macos");
        EXPECT_EQ(body["app_version"], "2.3.4");
        EXPECT_EQ(body["protocol"], "amneziawg");
        EXPECT_EQ(body["public_key"], "pub+/=");
        // key_epoch must be a JSON integer, not a string or a float.
        EXPECT_TRUE(body["key_epoch"].is_number_integer());
        EXPECT_EQ(body["key_epoch"], 3);
        EXPECT_EQ(body["location"], row.location.toStdString());
        for (const auto& name : row.extraMembers) {
            EXPECT_EQ(body[name.toStdString()], row.identity[name].toStdString());
        }
    }
    server.script(ScriptedReply::json(200, R"({"devices":[]})"));
    EXPECT_TRUE(runTask(client.registerNativeDevice("T", "ext-1", "p", 1, "de", {})).errorAs<JsonDecodeError>());
}

TEST_F(ApiTest, IdentityChallengeDevicesAndUsage) {
    server.script(ScriptedReply::json(200, R"({"id":"ch1","nonce":"n","purpose":"register"})"));
    // One device has a non-string name, yet the list still decodes with both devices.
    server.script(ScriptedReply::json(200, R"([{"id":"d1","name":5},{"id":"d2"}])"));
    server.script(ScriptedReply::json(200, R"({"usage":[{"device_id":"d1","rx_bytes":10}]})"));
    const auto challenge = runTask(client.deviceIdentityChallenge("T", "inst-1", "register"));
    ASSERT_TRUE(challenge.ok());
    EXPECT_EQ(challenge.value->id, "ch1");
    const auto devices = runTask(client.vpnDevices("T"));
    ASSERT_TRUE(devices.ok());
    EXPECT_EQ(devices.value->size(), 2);
    const auto usage = runTask(client.deviceUsage("T"));
    ASSERT_TRUE(usage.ok());
    ASSERT_TRUE(usage.value->usage);
    EXPECT_EQ(usage.value->usage->front().rxBytes, 10);

    const auto& rs = server.received();
    ASSERT_EQ(rs.size(), 3);
    EXPECT_EQ(rs[0].method, "POST");
    EXPECT_EQ(rs[0].path, "/v1/devices/identity-challenge");
    EXPECT_EQ(bodyJson(rs[0]), (Json{{"installation_id", "inst-1"}, {"purpose", "register"}}));
    // The identity challenge carries no idempotency key.
    EXPECT_FALSE(rs[0].header("Idempotency-Key"));
    EXPECT_EQ(rs[1].method, "GET");
    EXPECT_EQ(rs[1].path, "/v1/devices");
    EXPECT_EQ(rs[2].method, "GET");
    EXPECT_EQ(rs[2].path, "/v1/devices/usage");
    for (const auto& r : rs) EXPECT_EQ(r.header("Authorization"), "Bearer T");
}

TEST_F(ApiTest, KeyRotationSendsTheCallersKeyUnchanged) {
    server.script(ScriptedReply::json(200, kDevice));
    const QString key = "native-rotate-key-dev-1-4-ab+c/d==";
    const auto out = runTask(client.rotateVpnKey("T", "dev-1", "ab+c/d==", 4, key));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value->id, "dev-1");
    const auto& r = only();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/vpn/rotate-key");
    EXPECT_EQ(r.header("Idempotency-Key"), key.toUtf8());
    // key_epoch is sent as a number beside the device id and the public key.
    EXPECT_EQ(bodyJson(r), (Json{{"device_id", "dev-1"}, {"public_key", "ab+c/d=="}, {"key_epoch", 4}}));
}

TEST_F(ApiTest, ProfileQueryForms) {
    struct Row {
        QString device, location;
        VpnRoutingMode mode;
        std::optional<qint64> known;
        QByteArray query;
    } rows[] = {
        {"d1", "de", VpnRoutingMode::fullTunnel, std::nullopt,
         "device_id=d1&location=de&routing_mode=full_tunnel"},
        {"d1", "de", VpnRoutingMode::allExceptRu, 7,
         "device_id=d1&location=de&routing_mode=all_except_ru&bypass_region=ru&known_version=7"},
        {"d1", "de", VpnRoutingMode::fullTunnel, 0,
         "device_id=d1&location=de&routing_mode=full_tunnel"},
        {"d1", "de", VpnRoutingMode::allExceptRu, -3,
         "device_id=d1&location=de&routing_mode=all_except_ru&bypass_region=ru"},
        // Values cannot add or change parameters.
        {"a&b=c#d+e", "x y/ü", VpnRoutingMode::fullTunnel, 1,
         "device_id=a%26b%3Dc%23d%2Be&location=x%20y%2F%C3%BC&routing_mode=full_tunnel&known_version=1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query.toStdString());
        server.script(ScriptedReply::json(200, R"({"version":3,"server":"s.example.test","port":443})"));
        const auto out = runTask(client.vpnProfile("T", row.device, row.location, row.mode, row.known));
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.value->version, 3);
        const auto& r = server.received().back();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/v1/vpn/profile");
        EXPECT_EQ(r.query, row.query);
    }
    // An array where an object is expected fails to decode.
    server.script(ScriptedReply::json(200, "[]"));
    EXPECT_TRUE(runTask(client.vpnProfile("T", "d", "de", VpnRoutingMode::fullTunnel, std::nullopt))
                    .errorAs<JsonDecodeError>());
}

// Builds a tunnel with only the fields the reports read: device id, protocol and profile version.
PreparedTunnel tunnel(QString deviceId, std::optional<QString> protocol, std::optional<qint64> version) {
    PreparedTunnel t;
    t.device.id = std::move(deviceId);
    t.device.protocol = std::move(protocol);
    t.profileVersion = version;
    return t;
}

TEST_F(ApiTest, ConnectReportBodies) {
    struct Row {
        PreparedTunnel tunnel;
        bool sent;
        Json body;
    } rows[] = {
        {tunnel("", "amneziawg", 3), false, {}},
        {tunnel("dev-1", std::nullopt, std::nullopt), true,
         {{"device_id", "dev-1"}, {"client_time", "2026-03-01T12:30:45Z"}}},
        {tunnel("dev-1", "amneziawg", 9), true,
         {{"device_id", "dev-1"}, {"client_time", "2026-03-01T12:30:45Z"}, {"profile_version", 9},
          {"protocol", "amneziawg"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body.dump());
        // Comparing the request count before and after shows whether a request was sent at all.
        const auto before = server.received().size();
        ASSERT_TRUE(runTask(client.reportVpnConnect("T", row.tunnel)).ok());
        ASSERT_EQ(server.received().size(), before + (row.sent ? 1 : 0));
        if (!row.sent) continue;
        const auto& r = server.received().back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/vpn/connect");
        EXPECT_EQ(r.header("Authorization"), "Bearer T");
        EXPECT_EQ(bodyJson(r), row.body);
    }
}

TEST_F(ApiTest, DisconnectReportBodies) {
    struct Row {
        std::optional<PreparedTunnel> tunnel;
        bool sent;
        Json body;
    } rows[] = {
        {std::nullopt, false, {}},
        {tunnel("", std::nullopt, 1), false, {}},
        {tunnel("dev-1", "amneziawg", std::nullopt), true, {{"device_id", "dev-1"}, {"reason", "user"}}},
        {tunnel("dev-1", "amneziawg", 5), true,
         {{"device_id", "dev-1"}, {"reason", "user"}, {"profile_version", 5}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body.dump());
        const auto before = server.received().size();
        ASSERT_TRUE(runTask(client.reportVpnDisconnect("T", row.tunnel, "user")).ok());
        ASSERT_EQ(server.received().size(), before + (row.sent ? 1 : 0));
        if (!row.sent) continue;
        const auto& r = server.received().back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/vpn/disconnect");
        EXPECT_EQ(bodyJson(r), row.body);
    }
}

TEST_F(ApiTest, ReportsSwallowEveryFailure) {
    const auto t = tunnel("dev-1", "amneziawg", 2);
    // Each failure on a server of its own, so a request that never arrives cannot shift
    // the script of the next one.
    struct Row {
        QList<ScriptedReply> replies;
        bool timesOut;
    };
    const QList<Row> rows = {
        {{ScriptedReply::json(500, R"({"message":"boom"})")}, false},
        {{ScriptedReply::json(500, "boom")}, false},
        {{ScriptedReply::json(200, "not json")}, false},
        {{ScriptedReply::json(401, "")}, false},
        {{ScriptedReply::hold()}, true},
        {{ScriptedReply::drop(), ScriptedReply::drop()}, false},
    };
    // report 0 sends the connect report and report 1 the disconnect report, each under every
    // failure row.
    for (int report = 0; report < 2; ++report) {
        for (const auto& row : rows) {
            SCOPED_TRACE(report);
            ScriptedHttpServer failing;
            for (const auto& reply : row.replies) failing.script(reply);
            const KIVAPIClient failingClient{failing.url(), clock,
                                             settingsWithTimeout(std::chrono::milliseconds(row.timesOut ? 500 : 0))};
            const auto out = report == 0 ? runTask(failingClient.reportVpnConnect("T", t))
                                         : runTask(failingClient.reportVpnDisconnect("T", t, "user"));
            EXPECT_TRUE(out.ok());
            // For every row but the held one, the request must actually have arrived, so success
            // means the failure was swallowed.
            if (!row.timesOut) {
                EXPECT_GE(failing.received().size(), 1);
            }
        }
    }
    // No server at all.
    const RefusingPort closed;
    const KIVAPIClient nowhere{closed.url(), clock};
    EXPECT_TRUE(runTask(nowhere.reportVpnConnect("T", t)).ok());
    EXPECT_TRUE(runTask(nowhere.reportVpnDisconnect("T", t, "user")).ok());
}

// ------------------------------------------------------------------ support, update, configuration

TEST_F(ApiTest, TicketsListAndCreation) {
    // Three replies: one for the list, then one for each of the two creations.
    server.script(ScriptedReply::json(200, "[" + kTicket + "]"));
    server.script(ScriptedReply::json(200, kTicket));
    server.script(ScriptedReply::json(200, kTicket));
    const auto list = runTask(client.supportTickets("T"));
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list.value->size(), 1);
    // The same untrimmed subject and message are sent twice.
    ASSERT_TRUE(runTask(client.createSupportTicket("T", " Subject ", "Body\n")).ok());
    ASSERT_TRUE(runTask(client.createSupportTicket("T", " Subject ", "Body\n")).ok());

    const auto& rs = server.received();
    ASSERT_EQ(rs.size(), 3);
    EXPECT_EQ(rs[0].method, "GET");
    EXPECT_EQ(rs[0].path, "/v1/support-tickets");
    EXPECT_EQ(rs[0].header("Authorization"), "Bearer T");
    const QRegularExpression keyForm("^native-support-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    for (int i : {1, 2}) {
        EXPECT_EQ(rs[i].method, "POST");
        EXPECT_EQ(rs[i].path, "/v1/support-tickets");
        EXPECT_EQ(bodyJson(rs[i]), (Json{{"subject", " Subject "}, {"message", "Body\n"}, {"source", "macos-native"}}));
        const QString key = QString::fromUtf8(rs[i].header("Idempotency-Key").value_or(""));
        EXPECT_TRUE(keyForm.match(key).hasMatch()) << key.toStdString();
    }
    // Identical content gets different keys, so the key is fresh on each call and not derived from
    // the ticket.
    EXPECT_NE(rs[1].header("Idempotency-Key"), rs[2].header("Idempotency-Key"));
}

TEST_F(ApiTest, SocketURLFromTheTicket) {
    const KIVAPIClient prefixed{server.url("/api/"), clock};
    struct Row {
        QByteArray reply;
        QString expected;  // empty: invalidResponse
    } rows[] = {
        {R"({"ticket":"  tk-1 \n"})", QStringLiteral("ws://127.0.0.1:%1/v1/support-ws?ticket=tk-1").arg(server.port())},
        {R"({})", {}},
        {R"({"ticket":null})", {}},
        {R"({"ticket":" \t\n"})", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply.toStdString());
        server.script(ScriptedReply::json(200, row.reply));
        const auto out = runTask(prefixed.supportWebSocketURL("T"));
        const auto& r = server.received().back();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/api/v1/support-ws-ticket");
        EXPECT_EQ(r.header("Authorization"), "Bearer T");
        if (row.expected.isEmpty()) {
            const auto error = out.errorAs<KIVAPIError>();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCase(), KIVAPIError::Case::invalidResponse);
        } else {
            ASSERT_TRUE(out.ok());
            // The fully encoded text is compared, including the port and the ticket query.
            EXPECT_EQ(out.value->toString(QUrl::FullyEncoded), row.expected);
        }
    }
}

TEST_F(ApiTest, DiagnosticsBodyIsTheEncodedReport) {
    ClientDiagnosticsReport report;
    report.platform = "macos";
    report.reason = "vpn_connect_failed";
    report.status = "failed";
    report.vpnState = "disconnected";
    report.rxBytes = 12;
    report.samples = {{"probe", "ok"}};
    // A 202 with an empty object counts as success.
    server.script(ScriptedReply::json(202, "{}"));
    ASSERT_TRUE(runTask(client.submitClientDiagnostics("T", report)).ok());
    const auto& r = only();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/diagnostics/client");
    EXPECT_EQ(r.header("Authorization"), "Bearer T");
    EXPECT_FALSE(r.header("Idempotency-Key"));
    // The body must equal the report's own encoding, member for member.
    EXPECT_EQ(bodyJson(r), encodeJsonValue(report));
    EXPECT_FALSE(bodyJson(r).contains("device_id"));  // absent optionals stay out

    // A 429 on diagnostics surfaces as rate limited, unlike the VPN reports, which swallow every
    // failure.
    server.script(ScriptedReply::json(429, R"({"message":"slow down"})"));
    EXPECT_TRUE(isRateLimitedAPIError(runTask(client.submitClientDiagnostics("T", report)).error));
}

TEST_F(ApiTest, UpdateCheckAndRemoteConfigSendClientFactsWithoutToken) {
    const KIVAPIClient prefixed{server.url("/api/"), clock, settingsWithTimeout(std::chrono::milliseconds(12000))};
    const QByteArray update =
        R"({"updateAvailable":true,"required":false,"latestVersion":"2.0","latestBuild":90,)"
        R"("minSupportedBuild":1,"downloadUrl":"/downloads/KIV.dmg","signatureUrl":"/downloads/KIV.sig"})";
    server.script(ScriptedReply::json(200, update));
    server.script(ScriptedReply::json(200, R"({"version":"7","featureFlags":{"a":true}})"));
    const auto check = runTask(prefixed.appUpdateCheck());
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(check.value->downloadUrl, server.url("/api/downloads/KIV.dmg").toString());
    EXPECT_EQ(check.value->signatureUrl, QStringLiteral("/downloads/KIV.sig"));  // as sent
    const auto config = runTask(prefixed.appRemoteConfig());
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config.value->version, QStringLiteral("7"));

    const auto& rs = server.received();
    ASSERT_EQ(rs.size(), 2);
    EXPECT_EQ(rs[0].path, "/api/v1/app/update/check");
    EXPECT_EQ(rs[1].path, "/api/v1/app/remote-config");
    for (const auto& r : rs) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_FALSE(r.header("Authorization"));
        const Json body = bodyJson(r);
        // Exactly these nine client facts make up the body, with no token member.
        EXPECT_EQ(memberNames(body),
                  (QStringList{"apiClientVersion", "appVersion", "arch", "buildNumber", "channel",
                               "configSchemaVersion", "coreVersion", "osVersion", "platform"}));
        EXPECT_EQ(body["platform"], "macos");
        EXPECT_EQ(body["appVersion"], "2.3.4");
        EXPECT_TRUE(body["buildNumber"].is_number_integer());
        EXPECT_EQ(body["buildNumber"], 57);
        EXPECT_EQ(body["channel"], "stable");
        EXPECT_EQ(body["coreVersion"], "0.1.0");
        EXPECT_TRUE(body["osVersion"].is_string());
        EXPECT_EQ(body["arch"], "arm64");
        EXPECT_EQ(body["apiClientVersion"], "native-macos-1");
        EXPECT_TRUE(body["configSchemaVersion"].is_number_integer());
        EXPECT_EQ(body["configSchemaVersion"], 1);
    }

    // Replacing the download address with an empty string checks that empty stays empty rather
    // than being resolved to the base.
    QByteArray emptyAddress = update;
    emptyAddress.replace("/downloads/KIV.dmg", "");
    server.script(ScriptedReply::json(200, emptyAddress));
    const auto empty = runTask(prefixed.appUpdateCheck());
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value->downloadUrl, "");
}

}  // namespace
