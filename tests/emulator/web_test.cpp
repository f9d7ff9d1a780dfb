// The browser pages (sign-in, checkout, payment return) and the support WebSocket.

#include "EmulatorTestSupport.h"

#include "Models/BillingRecords.h"
#include "Models/SupportRecords.h"

#include <QUrlQuery>
#include <QWebSocket>

using namespace emutest;

namespace {

// Same verifier as the routes tests, so pkceChallenge yields the same known challenge.
const QString kVerifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");

// Builds a fully percent-encoded query, so a state with reserved characters reaches the page
// intact. mode defaults to login; the auto-approve test also passes register.
QByteArray signInQuery(const QString& state, const QString& challenge, const QString& mode = "login") {
    QUrlQuery q;
    q.setQueryItems({{"client_id", "kiv_app"}, {"code_challenge", challenge}, {"state", state},
                     {"device_id", "inst-1"}, {"device_name", "Mac"}, {"platform", "macos"}, {"mode", mode}});
    return q.query(QUrl::FullyEncoded).toUtf8();
}

class Pages : public EmulatorFixture {
protected:
    // The callback a redirect leads to, checked for scheme, host and path; its query items.
    static QUrlQuery callback(const Reply& r, const QString& scheme = "tarnholm") {
        // EXPECT rather than ASSERT, so the query items are still returned after a failed check.
        // The scheme defaults to tarnholm and follows setCallbackScheme.
        EXPECT_EQ(r.status, 302) << r.body.toStdString();
        const QUrl location = QUrl::fromEncoded(r.header("Location"));
        EXPECT_EQ(location.scheme(), scheme);
        EXPECT_EQ(location.host(), QStringLiteral("auth"));
        EXPECT_EQ(location.path(), QStringLiteral("/callback"));
        return QUrlQuery(location);
    }

    // Posts the code and verifier as JSON with no bearer header, as the routes tests do.
    Reply exchange(const QString& code, const QString& verifier) {
        return send("POST", "/v1/auth/token",
                    QByteArray::fromStdString(
                        Json{{"code", code.toStdString()}, {"code_verifier", verifier.toStdString()}}.dump()));
    }
};

TEST_F(Pages, SignInFormLeadsToTheCallbackAndTheCodeExchange) {
    const QString challenge = kivemu::ServiceEmulator::pkceChallenge(kVerifier);
    // The state mixes HTML-special characters, a quote, a plus, a blank and "=", to test both
    // escaping on the page and the round trip through form and redirect.
    const QString state = QStringLiteral("st<&>\"+ =");
    const Reply shown = send("GET", "/auth/app?" + signInQuery(state, challenge));
    ASSERT_EQ(shown.status, 200);
    EXPECT_TRUE(shown.body.contains("<form"));
    // The raw sequence being absent shows the state was HTML-escaped on the page.
    EXPECT_FALSE(shown.body.contains("st<&>")) << "echoed values are escaped";

    // Encoded as a browser encodes a form: "+" for a blank.
    const auto form = [&](const QString& email) {
        QByteArray out;
        const QList<QPair<QString, QString>> fields = {
            {"client_id", "kiv_app"}, {"code_challenge", challenge}, {"state", state},
            {"mode", "login"}, {"email", email}, {"password", "x y"}};
        for (const auto& [n, v] : fields) {
            // The blank is left raw by toPercentEncoding and then turned into "+", while a literal
            // "+" is percent-encoded. So the server must read "+" as a blank but "%2B" as a plus;
            // the password "x y" exercises this too.
            out += (out.isEmpty() ? "" : "&") + n.toUtf8() + '=' + QUrl::toPercentEncoding(v, " ").replace(' ', '+');
        }
        return out;
    };
    const QList<QPair<QByteArray, QByteArray>> formType = {
        {"Content-Type", "application/x-www-form-urlencoded"}};
    // An unknown email is refused with 401 and gets no redirect.
    EXPECT_EQ(send("POST", "/auth/app", form("other@kiv.example"), formType).status, 401);

    const Reply approved = send("POST", "/auth/app", form("demo@kiv.example"), formType);
    const QUrlQuery back = callback(approved);
    // The state comes back fully decoded and equal to the original, special characters included.
    EXPECT_EQ(back.queryItemValue("state", QUrl::FullyDecoded), state);
    const QString code = back.queryItemValue("code", QUrl::FullyDecoded);
    ASSERT_FALSE(code.isEmpty());
    EXPECT_EQ(exchange(code, kVerifier).status, 200);
}

TEST_F(Pages, AutoApproveRedirectsAtOnceAndChecksTheVerifier) {
    // With auto-approve on, the GET itself redirects at once, to the "kiv" scheme set next.
    emulator.setAutoApprove(true);
    emulator.setCallbackScheme("kiv");
    const QString challenge = kivemu::ServiceEmulator::pkceChallenge(kVerifier);
    const QUrlQuery first = callback(send("GET", "/auth/app?" + signInQuery("s1", challenge, "register")), "kiv");
    EXPECT_EQ(first.queryItemValue("state"), QStringLiteral("s1"));
    // The wrong verifier spends the first code, so a second sign-in supplies the code for the good
    // exchange.
    EXPECT_EQ(exchange(first.queryItemValue("code"), QStringLiteral("wrong-verifier")).status, 400);

    const QUrlQuery second = callback(send("GET", "/auth/app?" + signInQuery("s2", challenge)), "kiv");
    const Reply session = exchange(second.queryItemValue("code"), kVerifier);
    ASSERT_EQ(session.status, 200);
    EXPECT_TRUE(session.json()["session"]["access_token"].is_string());

    struct Case {
        const char* name;
        QByteArray query;
    };
    // Each query is built raw and breaks one rule. The 42-character cut is one short of the
    // 43-character challenge pkceChallenge returns.
    const Case bad[] = {
        {"client", "client_id=other&code_challenge=" + challenge.toUtf8() + "&state=s&mode=login"},
        {"short challenge", "client_id=kiv_app&code_challenge=" + challenge.left(42).toUtf8() + "&state=s&mode=login"},
        {"empty state", "client_id=kiv_app&code_challenge=" + challenge.toUtf8() + "&state=&mode=login"},
        {"mode", "client_id=kiv_app&code_challenge=" + challenge.toUtf8() + "&state=s&mode=admin"},
    };
    for (const Case& c : bad) EXPECT_EQ(send("GET", "/auth/app?" + c.query).status, 400) << c.name;
}

TEST_F(Pages, CheckoutPaysOrFailsAndReturns) {
    // Each call opens a checkout session under its own key, so no reply is replayed.
    const auto open = [&](const char* plan, const char* key) {
        const Json body = {{"plan_id", plan}, {"provider", "yookassa"},
                           {"return_url", "http://back/v1/billing/mobile-return?status=success"},
                           {"failed_url", "http://back/v1/billing/mobile-return?status=failed"}};
        return decodeJson<CheckoutSession>(post("/v1/billing/checkout-session", body, key).body);
    };
    const QList<QPair<QByteArray, QByteArray>> formType = {
        {"Content-Type", "application/x-www-form-urlencoded"}};
    // Requests go to the emulator through send, so only the path of the session URL is kept.
    const auto pagePath = [&](const CheckoutSession& s) {
        return QUrl(s.url).path(QUrl::FullyEncoded).toUtf8();
    };

    const CheckoutSession team = open("team-yearly", "k1");
    EXPECT_EQ(send("GET", pagePath(team)).status, 200);
    // Paying redirects to the return_url given at creation and moves the entitlement to the paid
    // plan. A second payment on the same page is refused with 409.
    const Reply paid = send("POST", pagePath(team), "outcome=success", formType);
    EXPECT_EQ(paid.status, 302);
    EXPECT_EQ(paid.header("Location"), "http://back/v1/billing/mobile-return?status=success");
    EXPECT_EQ(send("POST", pagePath(team), "outcome=success", formType).status, 409) << "paid once";
    EXPECT_EQ(decodeJson<Entitlement>(get("/v1/billing/entitlement").body).planId, QStringLiteral("team-yearly"));
    // The newest payment comes first, so the head of the list is this session's succeeded payment.
    const auto payments = decodeJson<QList<BillingPayment>>(get("/v1/billing/payments?limit=100").body);
    EXPECT_EQ(payments.first().status, QStringLiteral("succeeded"));
    EXPECT_EQ(payments.first().checkoutSessionId, team.id);

    const CheckoutSession basic = open("basic-monthly", "k2");
    // A failed outcome redirects to failed_url and records a failed payment, seen at the head of
    // the list with limit=1.
    const Reply declined = send("POST", pagePath(basic), "outcome=failed", formType);
    EXPECT_EQ(declined.header("Location"), "http://back/v1/billing/mobile-return?status=failed");
    EXPECT_EQ(decodeJson<QList<BillingPayment>>(get("/v1/billing/payments?limit=1").body).first().status,
              QStringLiteral("failed"));
    EXPECT_EQ(send("GET", "/checkout/cs_9999").status, 404);

    // The return page accepts only the success and failed statuses.
    EXPECT_EQ(send("GET", "/v1/billing/mobile-return?status=success").status, 200);
    EXPECT_EQ(send("GET", "/v1/billing/mobile-return?status=failed").status, 200);
    EXPECT_EQ(send("GET", "/v1/billing/mobile-return?status=other").status, 400);
}

// A WebSocket client that keeps what arrives.
struct SocketProbe {
    QWebSocket socket;
    QList<QByteArray> texts;
    QList<QByteArray> binaries;
    // closed is set on disconnect and failed on any socket error. open waits on either flag, so a
    // refused upgrade ends the wait at once instead of timing out.
    bool closed = false;
    bool failed = false;

    SocketProbe() {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& t) { texts.append(t.toUtf8()); });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray& b) { binaries.append(b); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        // qOverload picks the error-signal overload taking a SocketError.
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), [this] { failed = true; });
    }
    // True when the socket opened.
    bool open(const QUrl& url) {
        socket.open(url);
        // Waits until connected, closed or failed, and reports only whether the socket got
        // connected. A timed-out wait also fails the test.
        EXPECT_TRUE(waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || closed || failed; }));
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    // Waits for the text frame at this zero-based index, counting every text frame since open. If
    // it never arrives, returns a default envelope, so the caller's checks fail instead of
    // indexing out of range.
    SupportSocketEnvelope next(int index) {
        EXPECT_TRUE(waitUntil([&] { return texts.size() > index; }));
        return texts.size() > index ? decodeJson<SupportSocketEnvelope>(texts[index]) : SupportSocketEnvelope{};
    }
};

class SupportSocket : public EmulatorFixture {
protected:
    // Each call fetches a fresh ticket over HTTP with the fixture's token, then points at the same
    // host and port with the ws scheme.
    QUrl socketUrl() {
        const Json t = get("/v1/support-ws-ticket").json();
        QUrl url = emulator.baseUrl();
        url.setScheme("ws");
        url.setPath("/v1/support-ws");
        url.setQuery("ticket=" + QString::fromStdString(t["ticket"].get<std::string>()));
        return url;
    }
};

TEST_F(SupportSocket, SnapshotMessagesAndDelayedReply) {
    // The reply is queued with a 50 ms delay before the socket opens, so it arrives as frame 2,
    // after the new-ticket frame. setSupportReply({}, 0) clears it afterwards.
    control("POST", "/__control/support-reply", {{"text", "Мы на связи"}, {"delay_ms", 50}});
    SocketProbe probe;
    ASSERT_TRUE(probe.open(socketUrl()));
    const auto snapshot = probe.next(0);
    EXPECT_EQ(snapshot.type, QStringLiteral("support.snapshot"));
    ASSERT_TRUE(snapshot.tickets.has_value());
    // One ticket exists before any socket message.
    EXPECT_EQ(snapshot.tickets->size(), 1);

    const QString frame = R"({"type":"support.message","body":"Привет","subject":"Тема"})";
    probe.socket.sendTextMessage(frame);
    const auto created = probe.next(1);
    EXPECT_EQ(created.type, QStringLiteral("support.ticket"));
    ASSERT_TRUE(created.ticket.has_value());
    EXPECT_EQ(created.ticket->subject, QStringLiteral("Тема"));
    EXPECT_EQ(created.ticket->messages->last().body, QStringLiteral("Привет"));
    // receivedFrames holds the raw client frames, and exactly one has been sent so far.
    ASSERT_TRUE(waitUntil([&] { return emulator.receivedFrames().size() == 1; }));
    EXPECT_EQ(emulator.receivedFrames().first(), frame.toUtf8()) << "frames are kept as sent";

    const auto answered = probe.next(2);
    ASSERT_TRUE(answered.ticket.has_value());
    EXPECT_EQ(answered.ticket->id, created.ticket->id);
    EXPECT_EQ(answered.ticket->messages->last().sender, QStringLiteral("admin"));
    emulator.setSupportReply({}, 0);

    // A message into an existing ticket, then frames the service refuses: the socket stays.
    probe.socket.sendTextMessage(QString::fromStdString(
        Json{{"type", "support.message"}, {"body", "Ещё"}, {"ticket_id", created.ticket->id.toStdString()}}.dump()));
    const auto appended = probe.next(3);
    // Three messages: the user's first, the admin reply and the appended one.
    EXPECT_EQ(appended.ticket->messages->size(), 3);
    probe.socket.sendTextMessage("not json");
    // Invalid JSON and an unknown ticket id each get a support.error frame while the socket stays
    // open.
    EXPECT_EQ(probe.next(4).type, QStringLiteral("support.error"));
    probe.socket.sendTextMessage(R"({"type":"support.message","body":"x","ticket_id":"tkt_9999"})");
    EXPECT_EQ(probe.next(5).type, QStringLiteral("support.error"));
    EXPECT_EQ(probe.socket.state(), QAbstractSocket::ConnectedState);

    // The seeded ticket plus the one created over the socket.
    EXPECT_EQ(get("/v1/support-tickets").json().size(), 2u) << "socket tickets show in the HTTPS list";
    // A ticket created over HTTPS is pushed to the open socket as frame 6.
    post("/v1/support-tickets", {{"subject", "s"}, {"message", "по почте"}, {"source", "macos-native"}}, "k");
    const auto overHttps = probe.next(6);
    ASSERT_TRUE(overHttps.ticket.has_value());
    EXPECT_EQ(overHttps.ticket->message, QStringLiteral("по почте")) << "HTTPS tickets reach open sockets";
}

TEST_F(SupportSocket, UpgradeNeedsAFreshTicketAndCanBeRefused) {
    const QUrl url = socketUrl();
    SocketProbe first;
    // A ticket is good for one socket: reusing it fails, and so does an unknown ticket.
    ASSERT_TRUE(first.open(url));
    SocketProbe reused;
    EXPECT_FALSE(reused.open(url)) << "a ticket opens one socket";
    SocketProbe unknown;
    QUrl bad = url;
    bad.setQuery("ticket=nope");
    EXPECT_FALSE(unknown.open(bad));

    emulator.setRefuseUpgrades(true);
    SocketProbe refused;
    EXPECT_FALSE(refused.open(socketUrl()));
    emulator.setRefuseUpgrades(false);

    // times=1 faults only the next upgrade with 503, so the following open succeeds. socketCount 2
    // counts only the first and healed sockets.
    ASSERT_EQ(control("POST", "/__control/faults", {{"path", "/v1/support-ws"}, {"status", 503}, {"times", 1}}).status,
              201);
    SocketProbe faulted;
    EXPECT_FALSE(faulted.open(socketUrl()));
    SocketProbe healed;
    EXPECT_TRUE(healed.open(socketUrl()));
    EXPECT_EQ(emulator.socketCount(), 2);
}

TEST_F(SupportSocket, ControlsPushCloseAndDrop) {
    SocketProbe probe;
    ASSERT_TRUE(probe.open(socketUrl()));
    // Consumes the snapshot at index 0, so the pushed text lands at index 1.
    probe.next(0);

    const Json snapshot = {{"type", "support.snapshot"}, {"tickets", Json::array()}};
    // binary=true sends the JSON as a binary frame; "sent" counts the sockets reached, here one.
    EXPECT_EQ(control("POST", "/__control/ws/push", {{"json", snapshot}, {"binary", true}}).json()["sent"], 1);
    ASSERT_TRUE(waitUntil([&] { return probe.binaries.size() == 1; }));
    EXPECT_EQ(probe.binaries.first(), QByteArray::fromStdString(snapshot.dump()));
    // Pushed text is not checked as JSON and arrives as sent.
    control("POST", "/__control/ws/push", {{"text", "{broken"}});
    ASSERT_TRUE(waitUntil([&] { return probe.texts.size() == 2; }));
    EXPECT_EQ(probe.texts[1], "{broken");

    // The server-side close code reaches the client, and the emulator's socket count drops to
    // zero.
    EXPECT_EQ(control("POST", "/__control/ws/close", {{"code", 4001}, {"reason", "bye"}}).json()["closed"], 1);
    ASSERT_TRUE(waitUntil([&] { return probe.closed; }));
    EXPECT_EQ(int(probe.socket.closeCode()), 4001);
    ASSERT_TRUE(waitUntil([&] { return emulator.socketCount() == 0; }));

    SocketProbe dropped;
    ASSERT_TRUE(dropped.open(socketUrl()));
    // dropSockets returns how many it dropped. The client sees a disconnect together with an error
    // rather than a clean close.
    EXPECT_EQ(emulator.dropSockets(), 1);
    ASSERT_TRUE(waitUntil([&] { return dropped.closed; }));
    EXPECT_TRUE(dropped.failed) << "a drop is no clean close";

    SocketProbe leaving;
    ASSERT_TRUE(leaving.open(socketUrl()));
    // The client's 1001 close code is recorded both by the emulator and by the control route.
    leaving.socket.close(QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(waitUntil([&] { return emulator.clientCloseCodes().size() == 1; }));
    EXPECT_EQ(emulator.clientCloseCodes().first(), 1001);
    EXPECT_EQ(control("GET", "/__control/ws").json()["client_close_codes"], Json::array({1001}));
}

}  // namespace
