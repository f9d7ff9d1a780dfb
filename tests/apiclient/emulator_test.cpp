// Every operation against the service emulator in-process: the requests it logs, the
// replies the client makes of them, and the emulator's injected faults.
#include "TaskRunner.h"

#include "ServiceEmulator.h"
#include "Services/APIClient/KIVAPIClient.h"
#include "Services/APIClient/URLError.h"
#include "Support/Clock.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The client headers in the order the client is expected to write them. The first six go on every
// request; the last three appear only when a token, an idempotency key or a body is sent.
const QList<QByteArray> kClientHeaders = {
    "Accept",          "X-Kiv-Platform",  "X-Kiv-App-Version", "X-Kiv-Build-Number",
    "X-Kiv-Channel",   "X-Kiv-API-Client-Version", "Authorization", "Idempotency-Key",
    "Content-Type",
};

// Each test gets its own emulator on a port the system picks, a manual clock fixed at one instant,
// and a client bound to both. Idempotency keys and client_time values derived from that clock are
// therefore the same on every run.
class EmulatorApiTest : public ::testing::Test {
protected:
    // The member initializer built the client with an empty URL, so it is rebuilt here once
    // listen() has given the emulator an address. The access token minted here is the bearer that
    // every test and expectLast use unless a test replaces it.
    EmulatorApiTest() {
        // qFatal ends the whole test binary rather than failing one test, since nothing in the
        // fixture works without a listening emulator.
        if (!emulator.listen(0)) qFatal("emulator cannot listen");
        client = KIVAPIClient(emulator.baseUrl(), clock);
        token = emulator.mintSession().accessToken;
    }

    // The last logged request, checked for its route and for the client headers: those the
    // request should carry, in their order, with the client's values.
    kivemu::RecordedRequest expectLast(const QByteArray& method, const QByteArray& path,
                                       bool bearer, bool key, bool body) {
        const auto log = emulator.requests();
        // With an empty log, expectLast records a non-fatal failure and returns a default request,
        // so a caller's follow-up checks on .query or .header run against empty fields instead of
        // crashing.
        if (log.isEmpty()) {
            ADD_FAILURE() << "nothing logged";
            return {};
        }
        const auto r = log.back();
        EXPECT_EQ(r.method, method);
        EXPECT_EQ(r.path, path);
        // Headers are collected in the order the request carried them, each mapped to its
        // canonical spelling. Comparing two lists rather than sets makes a missing header, an
        // extra one, a repeated one or a reordering all fail. Headers outside kClientHeaders are
        // ignored.
        QList<QByteArray> seen;
        for (const auto& [name, value] : r.headers) {
            for (const auto& known : kClientHeaders) {
                if (name.compare(known, Qt::CaseInsensitive) == 0) seen.append(known);
            }
        }
        // The first six entries, Accept through X-Kiv-API-Client-Version, are expected on every
        // request. For example, bearer=true, key=false and body=true expect those six plus
        // Authorization, then Content-Type.
        QList<QByteArray> expected = kClientHeaders.mid(0, 6);
        if (bearer) expected.append("Authorization");
        if (key) expected.append("Idempotency-Key");
        if (body) expected.append("Content-Type");
        EXPECT_EQ(seen, expected) << path.toStdString();
        // Every request carries these fixed client facts, so a change to any of them fails every
        // operation's check at once.
        EXPECT_EQ(r.header("X-Kiv-Platform"), "macos");
        EXPECT_EQ(r.header("X-Kiv-App-Version"), "0.1.0");
        EXPECT_EQ(r.header("X-Kiv-Build-Number"), "1");
        EXPECT_EQ(r.header("X-Kiv-Channel"), "stable");
        EXPECT_EQ(r.header("X-Kiv-API-Client-Version"), "native-macos-1");
        if (bearer) {
            // The check uses the fixture's current token, so a test that replaces token keeps this
            // check accurate. SessionOperations does this after the code exchange.
            EXPECT_EQ(r.header("Authorization"), "Bearer " + token.toUtf8());
        }
        // A request has a body exactly when `body` is true. Refresh and cancel are POSTs that must
        // arrive empty, while GETs never carry a body.
        EXPECT_EQ(r.body.isEmpty(), !body);
        return r;
    }

    kivemu::ServiceEmulator emulator;
    // The manual clock moves only when a test calls advance(), so two calls made without advancing
    // fall in the same millisecond.
    KIVManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0), Qt::UTC)};
    KIVAPIClient client{QUrl(), clock};
    QString token;
};

// Walks the auth flow in order: code exchange, current user, refresh. It then checks that a spent
// code is refused with 400 and that an expired token is refused with 401.
TEST_F(EmulatorApiTest, SessionOperations) {
    const QString verifier = QStringLiteral("verifier-0123456789-abcdefghijklmnopqrstuvwxyz");
    // The emulator is given only the challenge derived from the verifier. The exchange then sends
    // the verifier itself, which must match that challenge.
    const QString code = emulator.mintAuthCode(kivemu::ServiceEmulator::pkceChallenge(verifier));
    const auto session = runTask(client.exchangeAppAuthCode(code, verifier));
    ASSERT_TRUE(session.ok());
    EXPECT_FALSE(session.value->accessToken.isEmpty());
    EXPECT_TRUE(session.value->expiresAt);
    EXPECT_FALSE(session.value->refreshToken);
    EXPECT_EQ(session.value->user.id, "usr_demo_0001");
    expectLast("POST", "/v1/auth/token", false, false, true);

    // From here on the exchanged token is the bearer, and expectLast checks Authorization against
    // it rather than against the one minted by the fixture.
    token = session.value->accessToken;
    const auto user = runTask(client.currentUser(token));
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user.value->email, "demo@kiv.example");
    expectLast("GET", "/v1/auth/me", true, false, false);

    const auto renewed = runTask(client.refreshSession(token));
    ASSERT_TRUE(renewed.ok());
    // The refreshed token differs from the old one, but token is not updated. Later calls keep
    // using the old token until expireToken invalidates it.
    EXPECT_NE(renewed.value->accessToken, token);
    expectLast("POST", "/v1/auth/refresh", true, false, false);

    // A code is good once; a token the service does not know is a 401.
    const auto reused = runTask(client.exchangeAppAuthCode(code, verifier)).errorAs<KIVAPIError>();
    // errorAs yields an empty result unless the error is a KIVAPIError, and ASSERT stops the test
    // before it is dereferenced.
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->status(), 400);
    // Once the emulator treats this token as expired, the client reports an unauthorized API error
    // whose description carries the service's message.
    emulator.expireToken(token);
    const auto expired = runTask(client.currentUser(token));
    EXPECT_TRUE(isUnauthorizedAPIError(expired.error));
    EXPECT_EQ(expired.errorAs<KIVAPIError>()->description(), "HTTP 401: Access token expired");
}

// Checks entitlement and payments with a token and plans without one. It then shows checkout keys
// replay within one millisecond and change after it, and that cancellation carries a key but no
// body.
TEST_F(EmulatorApiTest, BillingOperations) {
    const auto entitlement = runTask(client.entitlement(token));
    ASSERT_TRUE(entitlement.ok());
    EXPECT_TRUE(entitlement.value->hasAccess());
    expectLast("GET", "/v1/billing/entitlement", true, false, false);

    const auto plans = runTask(client.billingPlans());
    ASSERT_TRUE(plans.ok());
    EXPECT_EQ(plans.value->size(), 4);
    expectLast("GET", "/v1/billing/plans", false, false, false);

    // Each row gives the requested limit, the query the client must send, and the number of
    // payments returned. The client clamps the limit into 1..100: 0 becomes limit=1 and 500
    // becomes limit=100. The emulator returns at most the requested number, and three at most
    // here.
    for (const auto& [limit, query, count] :
         {std::tuple{qint64(0), "limit=1", 1}, {24, "limit=24", 3}, {500, "limit=100", 3}}) {
        const auto payments = runTask(client.billingPayments(token, limit));
        ASSERT_TRUE(payments.ok()) << limit;
        EXPECT_EQ(payments.value->size(), count);
        EXPECT_EQ(expectLast("GET", "/v1/billing/payments", true, false, false).query, query);
    }

    // The same millisecond gives the same key, which the service replays.
    const BillingPlanOption plan{"pro-monthly", "yookassa", "KIV Pro", "", "", true, false};
    const auto first = runTask(client.checkoutSession(token, plan));
    ASSERT_TRUE(first.ok());
    const auto sent = expectLast("POST", "/v1/billing/checkout-session", true, true, true);
    // The key is the plan id followed by the clock's milliseconds since the epoch. Same plan plus
    // same instant therefore always gives the same key.
    EXPECT_EQ(sent.header("Idempotency-Key"),
              "native-macos-checkout-pro-monthly-" + QByteArray::number(clock.now().toMSecsSinceEpoch()));
    const auto body = Json::parse(sent.body.toStdString());
    // Both addresses are built from the client's base URL plus a fixed mobile-return path, with a
    // status query of success or failed.
    EXPECT_EQ(body["return_url"], emulator.baseUrl().toString().toStdString() + "/v1/billing/mobile-return?status=success");
    EXPECT_EQ(body["failed_url"], emulator.baseUrl().toString().toStdString() + "/v1/billing/mobile-return?status=failed");
    // Same plan at the same millisecond gives the same key, so the emulator replays the stored
    // session and the id matches the first one.
    const auto replay = runTask(client.checkoutSession(token, plan));
    ASSERT_TRUE(replay.ok());
    EXPECT_EQ(replay.value->id, first.value->id);
    // Advancing by a single millisecond is enough to change the key, and with it the emulator
    // creates a new checkout session.
    clock.advance(1);
    const auto fresh = runTask(client.checkoutSession(token, plan));
    ASSERT_TRUE(fresh.ok());
    EXPECT_NE(fresh.value->id, first.value->id);

    const auto cancelled = runTask(client.cancelSubscription(token));
    ASSERT_TRUE(cancelled.ok());
    EXPECT_EQ(cancelled.value->status, QStringLiteral("canceled"));
    // Cancellation sends an idempotency key but no body. Only the prefix is checked here, since
    // the rest of the key depends on the clock.
    const auto cancel = expectLast("POST", "/v1/billing/subscription/cancel", true, true, false);
    EXPECT_TRUE(cancel.header("Idempotency-Key").startsWith("native-macos-subscription-cancel-"));
}

// Registers a device and lists devices, then rotates the key and fetches profiles. It finishes by
// reporting a connect and a disconnect, all using the device id that registration returned.
TEST_F(EmulatorApiTest, DeviceAndVpnOperations) {
    const auto locations = runTask(client.vpnLocations(token));
    ASSERT_TRUE(locations.ok());
    QStringList ids;
    for (const auto& l : *locations.value) ids << l.id;
    EXPECT_EQ(ids, (QStringList{"de", "nl", "fi"}));  // no healthy nodes, retired: dropped
    expectLast("GET", "/v1/locations", true, false, false);

    // The challenge id returned here goes into the identity map of the registration that follows.
    const auto challenge = runTask(client.deviceIdentityChallenge(token, "inst-7", "register"));
    ASSERT_TRUE(challenge.ok());
    EXPECT_EQ(challenge.value->purpose, "register");
    expectLast("POST", "/v1/devices/identity-challenge", true, false, true);

    // Made-up proof values: what is checked here is what the client sends, not the proof.
    emulator.setIdentityProofVerified(false);
    // These entries travel as extra members of the registration body, alongside the fields the
    // client writes itself.
    const QMap<QString, QString> identity{{"identity_public_key", "IPK"},
                                          {"identity_key_type", "p256"},
                                          {"identity_challenge_id", challenge.value->id},
                                          {"identity_signature", "SIG"}};
    const auto device = runTask(client.registerNativeDevice(token, "inst-7", "pub+/=", 1, "nl", identity));
    ASSERT_TRUE(device.ok());
    EXPECT_EQ(device.value->externalDeviceId, QStringLiteral("inst-7"));
    // The registration key comes from the installation id alone, so registering the same
    // installation again reuses the same key.
    EXPECT_EQ(expectLast("POST", "/v1/devices/register", true, true, true).header("Idempotency-Key"),
              "native-register-inst-7");
    const QString deviceId = device.value->id;

    const auto devices = runTask(client.vpnDevices(token));
    ASSERT_TRUE(devices.ok());
    EXPECT_TRUE(std::any_of(devices.value->begin(), devices.value->end(),
                            [&](const VpnDevice& d) { return d.id == deviceId; }));
    expectLast("GET", "/v1/devices", true, false, false);

    // The rotation key is built by the caller, not the client. The client must pass it on byte for
    // byte, as the next check confirms.
    const QString rotationKey = "native-rotate-key-" + deviceId + "-2-newpub+/=";
    const auto rotated = runTask(client.rotateVpnKey(token, deviceId, "newpub+/=", 2, rotationKey));
    ASSERT_TRUE(rotated.ok());
    // The new public key comes back exactly as sent, with its '+', '/' and '=' characters intact
    // through the JSON body.
    EXPECT_EQ(rotated.value->publicKey, QStringLiteral("newpub+/="));
    EXPECT_EQ(expectLast("POST", "/v1/vpn/rotate-key", true, true, true).header("Idempotency-Key"),
              rotationKey.toUtf8());

    // allExceptRu adds bypass_region=ru to the query, and the emulator's reply then carries bypass
    // ranges.
    const auto smart = runTask(client.vpnProfile(token, deviceId, "nl", VpnRoutingMode::allExceptRu, std::nullopt));
    ASSERT_TRUE(smart.ok());
    EXPECT_TRUE(smart.value->bypassRanges);
    EXPECT_EQ(expectLast("GET", "/v1/vpn/profile", true, false, false).query,
              "device_id=" + deviceId.toUtf8() + "&location=nl&routing_mode=all_except_ru&bypass_region=ru");
    // Passing the version just received as known_version makes the emulator answer that nothing
    // changed. In fullTunnel mode no bypass_region is sent.
    const auto unchanged = runTask(client.vpnProfile(token, deviceId, "nl", VpnRoutingMode::fullTunnel,
                                                     smart.value->version));
    ASSERT_TRUE(unchanged.ok());
    EXPECT_EQ(unchanged.value->unchanged, true);
    EXPECT_EQ(expectLast("GET", "/v1/vpn/profile", true, false, false).query,
              "device_id=" + deviceId.toUtf8() + "&location=nl&routing_mode=full_tunnel&known_version=" +
                  QByteArray::number(*smart.value->version));

    // Only the device and profile version are filled in; the reports take their device id from the
    // tunnel.
    PreparedTunnel tunnel;
    tunnel.device = *device.value;
    tunnel.profileVersion = smart.value->version;
    ASSERT_TRUE(runTask(client.reportVpnConnect(token, tunnel)).ok());
    const auto connect = Json::parse(expectLast("POST", "/v1/vpn/connect", true, false, true).body.toStdString());
    // client_time comes from the manual clock, written in UTC with a Z suffix, which is why the
    // fixture fixes the clock's instant.
    EXPECT_EQ(connect["client_time"], "2026-12-14T10:00:00Z");

    const auto usage = runTask(client.deviceUsage(token));
    ASSERT_TRUE(usage.ok());
    expectLast("GET", "/v1/devices/usage", true, false, false);
    bool connected = false;
    // usage may be absent. value_or with an empty list turns that case into connected staying
    // false and a failed expectation, not a crash.
    for (const auto& u : usage.value->usage.value_or(QList<VpnDeviceUsage>{})) {
        if (u.deviceId == deviceId) connected = u.connected.value_or(false);
    }
    EXPECT_TRUE(connected);

    ASSERT_TRUE(runTask(client.reportVpnDisconnect(token, tunnel, "user")).ok());
    expectLast("POST", "/v1/vpn/disconnect", true, false, true);
}

TEST_F(EmulatorApiTest, SupportUpdateAndConfigurationOperations) {
    const auto tickets = runTask(client.supportTickets(token));
    ASSERT_TRUE(tickets.ok());
    EXPECT_EQ(tickets.value->size(), 1);
    expectLast("GET", "/v1/support-tickets", true, false, false);

    // Non-ASCII subject and message text checks that the body survives UTF-8 encoding end to end.
    const auto created = runTask(client.createSupportTicket(token, "Тема", "Сообщение"));
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created.value->source, "macos-native");
    // The key is a fixed prefix plus an uppercase hexadecimal 8-4-4-4-12 identifier, so it cannot
    // be predicted from the ticket's content.
    const QRegularExpression keyForm("^native-support-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$");
    const auto key = expectLast("POST", "/v1/support-tickets", true, true, true).header("Idempotency-Key");
    EXPECT_TRUE(keyForm.match(QString::fromLatin1(key)).hasMatch()) << key.toStdString();

    const auto socket = runTask(client.supportWebSocketURL(token));
    ASSERT_TRUE(socket.ok());
    expectLast("GET", "/v1/support-ws-ticket", true, false, false);
    // The socket URL is derived from the client's base: scheme ws, the same host and port, a fixed
    // path, and the ticket in the query.
    EXPECT_EQ(socket.value->scheme(), "ws");
    EXPECT_EQ(socket.value->host(), "127.0.0.1");
    EXPECT_EQ(socket.value->port(), emulator.port());
    EXPECT_EQ(socket.value->path(), "/v1/support-ws");
    EXPECT_TRUE(socket.value->query().startsWith("ticket="));

    ClientDiagnosticsReport report;
    report.platform = "macos";
    report.reason = "vpn_connect_failed";
    report.status = "failed";
    report.vpnState = "disconnected";
    ASSERT_TRUE(runTask(client.submitClientDiagnostics(token, report)).ok());
    expectLast("POST", "/v1/diagnostics/client", true, false, true);

    const auto update = runTask(client.appUpdateCheck());
    ASSERT_TRUE(update.ok());
    // The reply's download address is relative and is resolved against the client's base URL,
    // while signatureUrl is returned as sent.
    EXPECT_EQ(update.value->downloadUrl,
              emulator.baseUrl().toString() + "/downloads/KIVNativeMac-0.2.0.zip");
    EXPECT_EQ(update.value->signatureUrl, QStringLiteral("/downloads/KIVNativeMac-0.2.0.zip.sig"));
    // Update check and remote config are POSTs with a body but no token.
    expectLast("POST", "/v1/app/update/check", false, false, true);

    const auto config = runTask(client.appRemoteConfig());
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config.value->platform, QStringLiteral("macos"));
    expectLast("POST", "/v1/app/remote-config", false, false, true);
}

// With the base ending in a path prefix, with and without a trailing slash, every REST path must
// carry that prefix exactly once.
TEST_F(EmulatorApiTest, BaseWithPathPrefix) {
    emulator.setPathPrefix("/api/v2");
    const QString prefixed = emulator.baseUrl().toString();  // ".../api/v2"
    for (const QString& base : {prefixed, prefixed + "/"}) {
        SCOPED_TRACE(base.toStdString());
        // Each pass starts with an empty log, so requests from the previous base form cannot
        // satisfy this pass's checks.
        emulator.clearRequests();
        // This shadows the fixture's client for one pass. It is given the fixture's token, so
        // expectLast's bearer check still holds.
        const KIVAPIClient client{QUrl(base), clock};

        ASSERT_TRUE(runTask(client.vpnLocations(token)).ok());
        expectLast("GET", "/api/v2/v1/locations", true, false, false);

        ASSERT_TRUE(runTask(client.billingPayments(token, 2)).ok());
        EXPECT_EQ(expectLast("GET", "/api/v2/v1/billing/payments", true, false, false).query, "limit=2");

        // Advancing the clock gives this pass's checkout a different key from the previous pass's,
        // so the emulator cannot replay the earlier session.
        clock.advance(1);
        const BillingPlanOption plan{"basic-monthly", "yookassa", "KIV Basic", "", "", false, false};
        ASSERT_TRUE(runTask(client.checkoutSession(token, plan)).ok());
        const auto body = Json::parse(
            expectLast("POST", "/api/v2/v1/billing/checkout-session", true, true, true).body.toStdString());
        // The return address uses the prefixed base without its trailing slash, even on the pass
        // whose base had one.
        EXPECT_EQ(body["return_url"], prefixed.toStdString() + "/v1/billing/mobile-return?status=success");

        const auto update = runTask(client.appUpdateCheck());
        ASSERT_TRUE(update.ok());
        EXPECT_EQ(update.value->downloadUrl, prefixed + "/downloads/KIVNativeMac-0.2.0.zip");

        // The socket drops the prefix that the REST requests keep.
        const auto socket = runTask(client.supportWebSocketURL(token));
        ASSERT_TRUE(socket.ok());
        expectLast("GET", "/api/v2/v1/support-ws-ticket", true, false, false);
        EXPECT_EQ(socket.value->path(), "/v1/support-ws");
    }
}

// Each row injects one fault on the entitlement route. It then checks the error's description and
// the three classifiers for time-out, unauthorized and rate limited.
TEST_F(EmulatorApiTest, InjectedFaults) {
    struct Row {
        kivemu::Fault fault;
        QString description;
        bool timeout, unauthorized, rateLimited;
    };
    // A fault with a status and a body answers one matching request with exactly that reply.
    const auto fault = [](std::optional<int> status, QByteArray body) {
        kivemu::Fault f;
        f.path = "/v1/billing/entitlement";
        f.status = status;
        f.body = std::move(body);
        f.times = 1;
        return f;
    };
    // The late fault delays the reply by 5000 ms, well past the 1000 ms client time-out its row
    // sets.
    kivemu::Fault late;
    late.path = "/v1/billing/entitlement";
    late.delayMs = 5000;
    late.times = 1;
    kivemu::Fault dropped = late;
    dropped.delayMs = 0;
    dropped.drop = true;
    dropped.times = 2;  // the transport re-sends once on a connection closed before any reply
    // The descriptions show how the message is taken. A string "message" is used as is; an empty
    // body leaves nothing after the status; a non-string message shows the raw body; an unreadable
    // body falls back to the generic request-failed text.
    const Row rows[] = {
        {fault(500, R"({"message":"Сервис недоступен"})"), "HTTP 500: Сервис недоступен", false, false, false},
        {fault(503, ""), "HTTP 503: ", false, false, false},
        {fault(502, R"({"message":7})"), R"(HTTP 502: {"message":7})", false, false, false},
        {fault(500, QByteArray("\xff\xfe", 2)), "HTTP 500: HTTP request failed", false, false, false},
        {fault(429, R"({"message":"Too many"})"), "HTTP 429: Too many", false, false, true},
        {fault(401, R"({"message":"nope"})"), "HTTP 401: nope", false, true, false},
        {late, "The request timed out.", true, false, false},
        {dropped, "The network connection was lost.", false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description.toStdString());
        // clearFaults at the end of each pass removes any fault left unused, so one row's fault
        // can never answer the next row's request.
        emulator.addFault(row.fault);
        // Shortened only where the reply is late, so a slow machine cannot turn another row
        // into a time-out.
        const KIVAPIClient timed(emulator.baseUrl(), clock,
                                 KIVAPIClientSettings{std::chrono::milliseconds(row.timeout ? 1000 : 0)});
        const auto out = runTask(timed.entitlement(token));
        ASSERT_FALSE(out.ok());
        // Rethrowing lets a catch by the base class read description() whatever subclass carried
        // the error. Anything else is recorded as a failure.
        try {
            std::rethrow_exception(out.error);
        } catch (const KIVError& e) {
            EXPECT_EQ(e.description(), row.description);
        } catch (...) {
            ADD_FAILURE() << "not a KIVError";
        }
        // Only the late row counts as a time-out, only 401 as unauthorized, and only 429 as rate
        // limited. The dropped connection is none of the three.
        EXPECT_EQ(isTimeout(out.error), row.timeout);
        EXPECT_EQ(isUnauthorizedAPIError(out.error), row.unauthorized);
        EXPECT_EQ(isRateLimitedAPIError(out.error), row.rateLimited);
        emulator.clearFaults();
    }
}

// First shows a held reply completing normally once released inside the time-out. Then shows that
// an empty 204 is accepted only where the reply is not decoded.
TEST_F(EmulatorApiTest, HeldReplyReleasedInTimeAndEmptyReplies) {
    kivemu::Fault hold;
    hold.path = "/v1/auth/me";
    hold.hold = true;
    hold.times = 1;
    emulator.addFault(hold);
    // The emulator holds the reply; it is released as soon as it is held, well inside the
    // client's time-out, and the call then completes normally.
    bool held = false;
    // A count of zero is the release itself being reported, so only a rise schedules a release.
    // singleShot(0) defers releaseHeld until this signal handler has returned.
    QObject::connect(&emulator, &kivemu::ServiceEmulator::heldCountChanged, &emulator, [&](int count) {
        if (count == 0) return;
        held = true;
        QTimer::singleShot(0, &emulator, [&] { emulator.releaseHeld(); });
    });
    const auto released = runTask(client.currentUser(token));
    // held proves the reply really was held before it was released, not simply answered at once.
    EXPECT_TRUE(held);
    ASSERT_TRUE(released.ok());
    EXPECT_EQ(released.value->id, "usr_demo_0001");

    // An empty 204 satisfies the unused reply of the diagnostics and nothing else.
    kivemu::Fault empty;
    empty.path = "/v1/diagnostics/client";
    empty.status = 204;
    emulator.addFault(empty);
    // Diagnostics does not use its reply, so a 204 with no body counts as success.
    EXPECT_TRUE(runTask(client.submitClientDiagnostics(token, ClientDiagnosticsReport{})).ok());
    // The same empty reply on a route whose reply must be decoded fails with JsonDecodeError.
    empty.path = "/v1/billing/entitlement";
    emulator.addFault(empty);
    EXPECT_TRUE(runTask(client.entitlement(token)).errorAs<JsonDecodeError>());
}

// Both VPN reports must return success under a server error, a reply later than the time-out, a
// dropped connection, and an unknown token.
TEST_F(EmulatorApiTest, ReportsSwallowFaults) {
    PreparedTunnel tunnel;
    tunnel.device.id = "dev_0001";
    kivemu::Fault f;
    f.times = 1;
    // For each report route, three faults are tried in turn: a 500, a 5000 ms delay against a 1000
    // ms time-out, and a dropped connection.
    for (const QByteArray path : {"/v1/vpn/connect", "/v1/vpn/disconnect"}) {
        f.path = path;
        for (const auto& [status, delay, drop] :
             {std::tuple{std::optional<int>(500), 0, false}, {std::nullopt, 5000, false},
              {std::nullopt, 0, true}}) {
            f.status = status;
            f.delayMs = delay;
            f.drop = drop;
            emulator.addFault(f);
            // Only the delayed fault shortens the time-out; the other faults keep the setting of
            // 0.
            const KIVAPIClient timed(emulator.baseUrl(), clock,
                                     KIVAPIClientSettings{std::chrono::milliseconds(delay > 0 ? 1000 : 0)});
            // Both reports are sent under each fault, though only the route in f.path is faulted,
            // and both must return success.
            EXPECT_TRUE(runTask(timed.reportVpnConnect(token, tunnel)).ok());
            EXPECT_TRUE(runTask(timed.reportVpnDisconnect(token, tunnel, "watchdog_recovery")).ok());
            emulator.clearFaults();
        }
    }
    // Unknown token: the service refuses, the report still returns normally.
    EXPECT_TRUE(runTask(client.reportVpnConnect("unknown", tunnel)).ok());
    // The refused report did reach the emulator, so its success means the failure was swallowed,
    // not that nothing was sent.
    EXPECT_FALSE(emulator.requestsTo("/v1/vpn/connect").isEmpty());
}

}  // namespace
