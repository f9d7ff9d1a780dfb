// The control surface: each fault kind, held replies, the request log, and the program.

#include "EmulatorTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>

using namespace emutest;

namespace {

// Each test gets its own emulator on its own port with one minted session in token.
class Control : public EmulatorFixture {};

TEST_F(Control, StatusFaultsReplaceTheReplyForTheirCount) {
    struct Case {
        Json fault;
        int status;
        QByteArray body;
        QByteArray contentType;
    };
    // Each case pairs a fault with the status, body and Content-Type the client should see;
    // without content_type the reply stays application/json, even for an empty body.
    const Case cases[] = {
        {{{"path", "/v1/locations"}, {"status", 500}, {"json", {{"message", "boom"}}}},
         500, R"({"message":"boom"})", "application/json"},
        {{{"path", "/v1/locations"}, {"status", 502}, {"body", "<html>bad gateway</html>"},
          {"content_type", "text/html"}},
         502, "<html>bad gateway</html>", "text/html"},
        {{{"path", "/v1/locations"}, {"status", 429}, {"body", ""}}, 429, "", "application/json"},
        {{{"path", "/v1/locations"}, {"status", 200}, {"body", "not json"}}, 200, "not json", "application/json"},
        {{{"path", "/v1/locations"}, {"status", 500}, {"body_base64", "/w=="}}, 500, "\xff", "application/json"},
    };
    for (const Case& c : cases) {
        Json fault = c.fault;
        // times 2 makes the fault answer the next two matching requests; the check after the inner
        // loop shows the third is served normally.
        fault["times"] = 2;
        ASSERT_EQ(control("POST", "/__control/faults", fault).status, 201) << c.fault.dump();
        for (int i = 0; i < 2; ++i) {
            const Reply r = get("/v1/locations");
            EXPECT_EQ(r.status, c.status) << c.fault.dump();
            EXPECT_EQ(r.body, c.body) << c.fault.dump();
            EXPECT_EQ(r.header("Content-Type"), c.contentType) << c.fault.dump();
        }
        EXPECT_EQ(get("/v1/locations").status, 200) << "spent after its count: " << c.fault.dump();
    }
}

TEST_F(Control, FaultsMatchMethodAndPathAndClear) {
    // The fault names its method in lower case yet matches the POST below, so method matching
    // ignores case.
    ASSERT_EQ(control("POST", "/__control/faults",
                      {{"method", "post"}, {"path", "/v1/support-tickets"}, {"status", 503}})
                  .status,
              201);
    EXPECT_EQ(get("/v1/support-tickets").status, 200) << "GET is not the faulted method";
    EXPECT_EQ(post("/v1/support-tickets", {{"subject", "s"}, {"message", "m"}, {"source", "x"}}, "k").status,
              503);
    EXPECT_EQ(control("GET", "/__control/faults").json().size(), 1u);
    EXPECT_EQ(control("DELETE", "/__control/faults").status, 200);
    EXPECT_EQ(control("GET", "/__control/faults").json().size(), 0u);

    // A fault needs a path and something to do; a status of 99, a negative delay and a non-boolean
    // drop are each refused with 400.
    for (const Json& bad : {Json{{"status", 500}}, Json{{"path", "/v1/x"}},
                            Json{{"path", "/v1/x"}, {"status", 99}},
                            Json{{"path", "/v1/x"}, {"delay_ms", -1}},
                            Json{{"path", "/v1/x"}, {"drop", 1}}}) {
        EXPECT_EQ(control("POST", "/__control/faults", bad).status, 400) << bad.dump();
    }
}

TEST_F(Control, DelayedReplyPastTheClientTimeOut) {
    ASSERT_EQ(control("POST", "/__control/faults", {{"path", "/v1/auth/me"}, {"delay_ms", 1500}}).status, 201);
    QElapsedTimer clock;
    clock.start();
    // A 200 ms transfer time-out against a 1500 ms delay makes Qt abort the reply; either error
    // code counts.
    const Reply late = send("GET", "/v1/auth/me", {}, bearer(token), 200);
    EXPECT_TRUE(late.error == QNetworkReply::OperationCanceledError ||
                late.error == QNetworkReply::TimeoutError)
        << "the client's time-out fired: " << late.error;

    clock.restart();
    // The fault has no count, so it applies again; without a client time-out the reply arrives
    // after at least 1500 ms.
    const Reply waited = get("/v1/auth/me");
    EXPECT_EQ(waited.status, 200);
    EXPECT_GE(clock.elapsed(), 1500) << "the reply waits for its delay";
    EXPECT_EQ(waited.json()["id"], "usr_demo_0001") << "a delay keeps the route's own reply";
}

TEST_F(Control, DroppedConnectionGetsNoReply) {
    ASSERT_EQ(control("POST", "/__control/faults", {{"path", "/v1/locations"}, {"drop", true}}).status, 201);
    // A raw socket shows that the connection closes without a single byte of reply.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, emulator.port());
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write("GET /v1/locations HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(socket.readAll().isEmpty());

    // Through Qt's client the drop shows up as a network error with no HTTP status.
    const Reply r = get("/v1/locations");
    EXPECT_NE(r.error, QNetworkReply::NoError);
    EXPECT_EQ(r.status, 0);
}

TEST_F(Control, HeldReplyIsReleasedLater) {
    ASSERT_EQ(control("POST", "/__control/faults",
                      {{"path", "/v1/billing/entitlement"}, {"hold", true}, {"times", 1}})
                  .status,
              201);
    QNetworkReply* pending = start("GET", "/v1/billing/entitlement", {}, bearer(token));
    // The wait pumps the event loop so the request can reach the emulator and be held.
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    const Json held = control("GET", "/__control/held").json();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]["path"], "/v1/billing/entitlement");
    EXPECT_FALSE(pending->isFinished());

    // Other requests go on while one is held.
    EXPECT_EQ(get("/v1/billing/entitlement").status, 200);
    // Release picks by path: a path with nothing held releases 0, and the held one releases 1.
    EXPECT_EQ(control("POST", "/__control/release", {{"path", "/v1/other"}}).json()["released"], 0);
    EXPECT_EQ(control("POST", "/__control/release", {{"path", "/v1/billing/entitlement"}}).json()["released"], 1);
    const Reply released = finish(pending);
    EXPECT_EQ(released.status, 200);
    EXPECT_EQ(released.json()["active"], true);
    EXPECT_EQ(emulator.heldCount(), 0);
}

// Admission: each request waits, unlogged and unrouted, until it is let in; the test picks the
// order. One whose client has gone is forgotten, and turning admission off lets the rest in.
TEST_F(Control, AdmittedRequestsAreServedInTheOrderLetIn) {
    // Admission stays on until set off below.
    emulator.setAdmission(true);
    const qsizetype logged = emulator.requests().size();
    const QByteArray targets[] = {"/v1/locations", "/v1/billing/entitlement", "/v1/devices"};
    std::vector<QNetworkReply*> replies;
    for (const QByteArray& target : targets) {
        replies.push_back(start("GET", target, {}, bearer(token)));
        const qsizetype arrived = qsizetype(replies.size());
        // Waiting for each arrival before starting the next fixes the waiting order, so waiting[i]
        // matches targets[i].
        ASSERT_TRUE(waitUntil([&] { return emulator.waitingRequests().size() == arrived; }));
    }
    const QList<kivemu::RecordedRequest> waiting = emulator.waitingRequests();
    ASSERT_EQ(waiting.size(), 3);
    for (qsizetype i = 0; i < waiting.size(); ++i) EXPECT_EQ(waiting[i].path, targets[i]);
    // Waiting requests are not yet in the request log.
    EXPECT_EQ(emulator.requests().size(), logged);

    // Admitting the middle request by its seq serves it alone; the first stays unanswered.
    ASSERT_TRUE(emulator.admit(waiting[1].seq));
    EXPECT_EQ(finish(replies[1]).status, 200);
    EXPECT_FALSE(replies[0]->isFinished());

    // Aborting closes the client's connection; the emulator then drops that waiting entry, so
    // admitting its seq returns false.
    replies[2]->abort();
    ASSERT_TRUE(waitUntil([&] { return emulator.waitingRequests().size() == 1; }));
    EXPECT_FALSE(emulator.admit(waiting[2].seq));
    replies[2]->deleteLater();

    // Turning admission off lets the one still waiting in.
    emulator.setAdmission(false);
    EXPECT_EQ(finish(replies[0]).status, 200);
    QList<QByteArray> served;
    for (const auto& r : emulator.requests().mid(logged)) served << r.path;
    // The log holds only what was served, in admission order; the aborted request never appears.
    EXPECT_EQ(served, (QList<QByteArray>{"/v1/billing/entitlement", "/v1/locations"}));
}

TEST_F(Control, HeldDropAndStatusCombine) {
    // A held drop closes the connection at release. A raw socket, because Qt's client
    // quietly sends a request again when a reused connection closes without a reply.
    ASSERT_EQ(control("POST", "/__control/faults",
                      {{"path", "/v1/devices"}, {"hold", true}, {"drop", true}, {"times", 1}})
                  .status,
              201);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, emulator.port());
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write("GET /v1/devices HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    // A held drop keeps the connection open until release and only then closes it.
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(emulator.releaseHeld(), 1);
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(socket.readAll().isEmpty());

    // Status and delay combine: the one request waits 50 ms and gets 503, and with times 1 the
    // next is served normally.
    ASSERT_EQ(control("POST", "/__control/faults",
                      {{"path", "/v1/devices"}, {"status", 503}, {"delay_ms", 50}, {"times", 1}})
                  .status,
              201);
    EXPECT_EQ(get("/v1/devices").status, 503);
    EXPECT_EQ(get("/v1/devices").status, 200);
}

TEST_F(Control, RequestLogKeepsWhatArrived) {
    const QList<QPair<QByteArray, QByteArray>> headers = {
        {"Accept", "application/json"}, {"X-Kiv-Platform", "macos"}, {"X-Kiv-App-Version", "0.1.0"},
        {"Authorization", "Bearer " + token}, {"Idempotency-Key", "native-support-Z"},
        {"Content-Type", "application/json"}};
    const QByteArray body = R"({"subject":"s","message":"m","source":"macos-native"})";
    send("POST", "/v1/support-tickets", body, headers);
    // The query carries escaped &, =, # and +, which must stay escaped in the log rather than
    // split into extra parameters.
    send("GET", "/v1/billing/payments?limit=24&x=a%26b%3Dc%23d%2Be", {}, bearer(token));
    control("GET", "/__control/faults");  // control traffic stays out of the log

    const Json log = control("GET", "/__control/requests").json();
    ASSERT_EQ(log.size(), 2u);
    const Json& first = log[0];
    EXPECT_EQ(first["method"], "POST");
    EXPECT_EQ(first["path"], "/v1/support-tickets");
    EXPECT_EQ(first["body"], body.toStdString());
    std::vector<std::string> names;
    // Each logged header is a [name, value] pair; only the names are compared here.
    for (const Json& h : first["headers"]) names.push_back(h[0].get<std::string>());
    std::vector<std::string> sent;
    for (const auto& h : headers) sent.push_back(h.first.toStdString());
    // Ours come in the order set; the client library may add its own after them.
    std::vector<std::string> ours;
    for (const auto& n : names) {
        // Keeping only the names the test sent, in log order, leaves the client's own added
        // headers out.
        if (std::find(sent.begin(), sent.end(), n) != sent.end()) ours.push_back(n);
    }
    EXPECT_EQ(ours, sent);

    const Json& second = log[1];
    EXPECT_EQ(second["path"], "/v1/billing/payments");
    EXPECT_EQ(second["query"], "limit=24&x=a%26b%3Dc%23d%2Be") << "the query stays as encoded";
    EXPECT_EQ(second["target"], "/v1/billing/payments?limit=24&x=a%26b%3Dc%23d%2Be");

    const auto recorded = emulator.requestsTo("/v1/billing/payments");
    ASSERT_EQ(recorded.size(), 1);
    // The recorded request's header lookup takes a lower-case name and still finds Authorization.
    EXPECT_EQ(recorded[0].header("authorization"), "Bearer " + token);

    EXPECT_EQ(control("DELETE", "/__control/requests").status, 200);
    EXPECT_TRUE(control("GET", "/__control/requests").json().empty());
}

TEST_F(Control, SessionsCodesAndReset) {
    const Json minted = control("POST", "/__control/sessions", Json::object()).json();
    const QByteArray t = QByteArray::fromStdString(minted["access_token"].get<std::string>());
    EXPECT_EQ(send("GET", "/v1/auth/me", {}, bearer(t)).status, 200);
    // After expiry the same token gets 401; revoking a token the emulator does not know gives 404.
    EXPECT_EQ(control("POST", "/__control/sessions/expire", {{"access_token", t.toStdString()}}).status, 200);
    EXPECT_EQ(send("GET", "/v1/auth/me", {}, bearer(t)).status, 401);
    EXPECT_EQ(control("POST", "/__control/sessions/revoke", {{"access_token", "nope"}}).status, 404);

    const QString verifier = QStringLiteral("v");
    // The emulator's own pkceChallenge turns verifier v into the code challenge, so the exchange
    // below with v gives 200.
    const Json code = control("POST", "/__control/auth-codes",
                              {{"code_challenge", kivemu::ServiceEmulator::pkceChallenge(verifier).toStdString()}})
                          .json();
    EXPECT_EQ(send("POST", "/v1/auth/token",
                   QByteArray::fromStdString(Json{{"code", code["code"]}, {"code_verifier", "v"}}.dump()))
                  .status,
              200);

    // The subscription is turned off and a ticket posted; after reset both are back to their
    // starting state, checked below.
    EXPECT_EQ(control("POST", "/__control/subscription", {{"active", false}}).json()["vpn_access"], false);
    post("/v1/support-tickets", {{"subject", "s"}, {"message", "m"}, {"source", "x"}}, "k1");
    EXPECT_EQ(control("POST", "/__control/reset", Json::object()).status, 200);
    // reset also drops the fixture's token, so a new one is minted before the next requests.
    EXPECT_EQ(get("/v1/auth/me").status, 401) << "reset forgets sessions";
    token = emulator.mintSession().accessToken.toUtf8();
    EXPECT_EQ(get("/v1/billing/entitlement").json()["vpn_access"], true);
    EXPECT_EQ(get("/v1/support-tickets").json().size(), 1u);
    // Counted from the reset: the refused auth/me, entitlement and tickets make 3; control
    // requests are never logged.
    EXPECT_EQ(emulator.requests().size(), 3) << "reset empties the log";
}

TEST_F(Control, PathPrefixServesTheSameRoutes) {
    // Given as api/ without a leading slash, the prefix still yields a base URL ending in /api.
    emulator.setPathPrefix("api/");
    EXPECT_TRUE(emulator.baseUrl().toString().endsWith(":" + QString::number(emulator.port()) + "/api"));
    // The fixture's requests now go under /api, control included.
    EXPECT_EQ(get("/v1/auth/me").status, 200);
    ASSERT_EQ(control("POST", "/__control/faults", {{"path", "/v1/auth/me"}, {"status", 418}, {"times", 1}}).status,
              201);
    EXPECT_EQ(get("/v1/auth/me").status, 418) << "faults name the routed path";
    const auto log = emulator.requests();
    // Two entries: the first auth/me and the faulted one; the control request is not logged.
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].path, "/api/v1/auth/me") << "the log keeps the path as received";
}

TEST(EmulatorProgram, PrintsItsUrlAndServes) {
    // KIV_EMULATOR_PROGRAM is a compile-time definition holding the program's path.
    const QString path = QStringLiteral(KIV_EMULATOR_PROGRAM);
    QProcess program;
    program.start(path, {"--port", "0"});
    ASSERT_TRUE(program.waitForStarted(kivtest::hangLimitMsecs));
    // The wait also ends if the program exits, so a failed start is reported rather than waited
    // out.
    ASSERT_TRUE(waitUntil([&] { return program.canReadLine() || program.state() != QProcess::Running; }));
    const QByteArray line = program.readLine().trimmed();
    ASSERT_TRUE(line.startsWith("KIV_EMULATOR_URL=http://127.0.0.1:")) << line.toStdString();
    // sizeof counts the literal's terminator, hence minus one for the prefix length.
    const QUrl base = QUrl::fromEncoded(line.mid(int(sizeof("KIV_EMULATOR_URL=") - 1)));

    QNetworkAccessManager nam;
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(base.toString() + "/v1/billing/plans")));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // This reply came from a local manager with no fixture cleanup, so it is deleted here.
    delete reply;

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(kivtest::hangLimitMsecs));

    QProcess bad;
    // 70000 is above the largest TCP port, 65535, so the program must exit with a non-zero code.
    bad.start(path, {"--port", "70000"});
    ASSERT_TRUE(bad.waitForFinished(kivtest::hangLimitMsecs));
    EXPECT_NE(bad.exitCode(), 0);
}

}  // namespace
