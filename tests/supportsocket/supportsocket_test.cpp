/*
 * Tests drive SupportSocketClient against a local ServiceEmulator, and in the last test against a
 * ScriptedHttpServer, with every client delay run on a manual scheduler that only the test
 * advances. Connecting first fetches a ticket from /v1/support-ws-ticket with the session token,
 * then upgrades /v1/support-ws with that ticket. Snapshots and single-ticket events come back
 * through the two callbacks, which the fixture records in lists. The tests check frame shapes,
 * decoding of incoming frames, the event size bound, close codes, reopen timing, races with
 * pending tickets, and the handshake time-out.
 */
#include "EventLoopWait.h"
#include "ManualScheduler.h"
#include "ScriptedHttpServer.h"
#include "ServiceEmulator.h"

#include "Services/SupportSocket/SupportSocketClient.h"


#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using kivemu::Json;
using namespace std::chrono_literals;

// A client of the service at `base` whose waits run on `time`.
KIVAPIClient clientOf(const QUrl& base, const std::shared_ptr<KIVManualScheduler>& time) {
    // The shared scheduler goes into the settings, so each delay the client arms fires only when
    // the test calls time->advance.
    return KIVAPIClient(base, KIVClock::system(), KIVAPIClientSettings{std::chrono::seconds(12), {}, time});
}

// One complete ticket object, spliced into snapshot and ticket frames; tests recognise it after
// decoding by its id, tkt_x.
const char* kTicket = R"({"id":"tkt_x","subject":"S","message":"M","status":"open","source":"macos-native",
                          "created_at":"2026-03-01T12:00:00Z","updated_at":"2026-03-01T12:00:00Z"})";

// Each test gets a freshly listening emulator, a minted session token and a new client; snapshots
// and tickets collect what the client publishes, in arrival order.
class SupportSocketTest : public ::testing::Test {
protected:
    // Timings follow the client's own default, so a changed default changes every wait here with
    // it.
    static constexpr auto kDelay = SupportSocketClient::defaultReconnectDelay;

    void SetUp() override {
        ASSERT_TRUE(emulator.listen(0));
        token = emulator.mintSession().accessToken;
        client = std::make_unique<SupportSocketClient>(clientOf(emulator.baseUrl(), time));
    }

    // Time passes with nothing on its way.
    void pass(std::chrono::milliseconds span) {
        ASSERT_TRUE(waitForQuiet());
        time->advance(span);
        ASSERT_TRUE(waitForQuiet());
    }

    void connectClient() {
        client->connectSocket(
            token, [this](QList<SupportTicket> tickets) { snapshots.append(tickets); },
            [this](SupportTicket ticket) { tickets.append(ticket); });
    }
    // Connected and the server's first snapshot seen.
    void connectAndWait() {
        // Taking the count first lets a second connect in the same test wait for a new snapshot
        // rather than one already recorded.
        const auto before = snapshots.size();
        connectClient();
        // The socket count of 1 also makes the test wait until a replaced socket has gone on the
        // server side.
        ASSERT_TRUE(waitUntil([&] { return snapshots.size() > before && emulator.socketCount() == 1; }));
    }
    // Each connect attempt raises the ticket count by one and each upgrade raises the open count
    // by one, so the tests count reopen attempts with these two.
    qsizetype ticketRequests() const { return emulator.requestsTo("/v1/support-ws-ticket").size(); }
    qsizetype socketOpens() const { return emulator.requestsTo("/v1/support-ws").size(); }

    // Declared before client, so it is destroyed after it and outlives every timer the client
    // arms.
    std::shared_ptr<KIVManualScheduler> time = std::make_shared<KIVManualScheduler>();
    kivemu::ServiceEmulator emulator;
    QString token;
    std::unique_ptr<SupportSocketClient> client;
    QList<QList<SupportTicket>> snapshots;
    QList<SupportTicket> tickets;
};

TEST_F(SupportSocketTest, ConnectsWithATicketAndPublishesEvents) {
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->send(QStringLiteral("too early")));  // no socket yet
    connectAndWait();
    EXPECT_TRUE(client->isConnected());
    EXPECT_FALSE(client->isReconnecting());
    EXPECT_FALSE(client->lastError());
    // The ticket request carries the session token as a bearer header; the upgrade carries only
    // the ticket, in its query.
    const auto ticketRequest = emulator.requestsTo("/v1/support-ws-ticket").front();
    EXPECT_EQ(ticketRequest.header("Authorization"), "Bearer " + token.toUtf8());
    EXPECT_TRUE(emulator.requestsTo("/v1/support-ws").front().query.startsWith("ticket="));

    // A message becomes a ticket that comes back as a "support.ticket" event.
    ASSERT_TRUE(client->send(QStringLiteral("Привет"), QStringLiteral("Тема")));
    ASSERT_TRUE(waitUntil([&] { return tickets.size() == 1; }));
    EXPECT_EQ(tickets.front().subject, QStringLiteral("Тема"));
    EXPECT_EQ(tickets.front().message, QStringLiteral("Привет"));
}

TEST_F(SupportSocketTest, OutgoingFramesCarryOnlyWhatIsGiven) {
    connectAndWait();
    struct Row {
        std::optional<QString> subject, ticketId;
        Json expected;
    };
    // The second row shows that empty strings are left out of the frame just as absent values are.
    const Row rows[] = {
        {std::nullopt, std::nullopt, {{"type", "support.message"}, {"body", "b"}}},
        {QString(), QString(), {{"type", "support.message"}, {"body", "b"}}},
        {QStringLiteral("s"), std::nullopt, {{"type", "support.message"}, {"body", "b"}, {"subject", "s"}}},
        {std::nullopt, QStringLiteral("tkt_1"), {{"type", "support.message"}, {"body", "b"}, {"ticket_id", "tkt_1"}}},
    };
    for (const Row& row : rows) {
        const auto frame = SupportSocketClient::messageFrame(QStringLiteral("b"), row.subject, row.ticketId);
        ASSERT_TRUE(frame);
        // Comparing parsed JSON makes key order irrelevant; the space check then rules out
        // pretty-printed output.
        EXPECT_EQ(Json::parse(frame->toStdString()), row.expected);
        EXPECT_FALSE(frame->contains(' '));  // compact
    }
    // The socket carries the frame exactly as built.
    ASSERT_TRUE(client->send(QStringLiteral("b"), QStringLiteral("s")));
    // What the server receives must match messageFrame's output byte for byte.
    ASSERT_TRUE(waitUntil([&] { return emulator.receivedFrames().size() == 1; }));
    EXPECT_EQ(emulator.receivedFrames().front(),
              *SupportSocketClient::messageFrame(QStringLiteral("b"), QStringLiteral("s"), std::nullopt));
}

TEST_F(SupportSocketTest, FramesGoOnlyOverAnOpenSocket) {
    // isConnected turns true at once, before the server has answered the upgrade; a frame
    // offered right then is refused, so the caller can take the HTTPS way, and it is not
    // sent later either.
    std::optional<bool> accepted;
    // The slot runs inside the signal's emission, so send is tried at the very moment the client
    // reports itself connected.
    QObject::connect(client.get(), &SupportSocketClient::isConnectedChanged, [&](bool connected) {
        if (connected) accepted = client->send(QStringLiteral("early"));
    });
    connectAndWait();
    // A value here proves the signal fired with true before the first snapshot arrived.
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(*accepted);

    ASSERT_TRUE(client->send(QStringLiteral("open")));
    ASSERT_TRUE(waitUntil([&] { return emulator.receivedFrames().size() == 1; }));
    // Comparing the whole list shows that only the later frame arrived, so the refused early frame
    // was never queued.
    EXPECT_EQ(emulator.receivedFrames(),
              QList<QByteArray>{*SupportSocketClient::messageFrame(QStringLiteral("open"), std::nullopt, std::nullopt)});
}

TEST_F(SupportSocketTest, IncomingFramesAndBadFrames) {
    connectAndWait();
    snapshots.clear();
    const QByteArray snapshot = QByteArray(R"({"type":"support.snapshot","tickets":[)") + kTicket + "]}";

    // A binary frame is handled like a text frame.
    emulator.pushFrame(snapshot, true);
    ASSERT_TRUE(waitUntil([&] { return snapshots.size() == 1; }));
    ASSERT_EQ(snapshots.back().size(), 1);
    EXPECT_EQ(snapshots.back().front().id, QStringLiteral("tkt_x"));

    // Undecodable frames set the error text; the loop goes on.
    for (const auto& [frame, binary] : {std::pair{QByteArray("not json"), false},
                                        {QByteArray("\xff\xfe"), true},
                                        {QByteArray(R"({"ticket":null})"), false}}) {
        // Resetting the error to a known text before each bad frame keeps the next wait from
        // passing on the previous round's value.
        emulator.pushFrame(R"({"type":"support.error","message":"reset"})");
        ASSERT_TRUE(waitUntil([&] { return client->lastError() == QStringLiteral("reset"); }));
        emulator.pushFrame(frame, binary);
        ASSERT_TRUE(waitUntil([&] { return client->lastError() == SupportSocketClient::invalidEventText(); }));
    }
    // None of the undecodable frames closed the socket.
    EXPECT_TRUE(client->isConnected());

    // A snapshot without tickets is an empty list; a ticket event without a ticket, or an
    // event of another type, changes nothing; an error without a message clears the text.
    emulator.pushFrame(R"({"type":"support.unknown","tickets":[]})");
    emulator.pushFrame(R"({"type":"support.ticket"})");
    emulator.pushFrame(R"({"type":"support.snapshot"})");
    // The snapshot is sent last and is the only one of the three frames that gives something to
    // wait for; the two frames before it are checked afterwards.
    ASSERT_TRUE(waitUntil([&] { return snapshots.size() == 2; }));
    EXPECT_TRUE(snapshots.back().isEmpty());
    EXPECT_TRUE(tickets.isEmpty());
    // The text left by the loop is still there, so unknown types and ticket-less events did not
    // touch the error.
    EXPECT_EQ(client->lastError(), SupportSocketClient::invalidEventText());
    emulator.pushFrame(QByteArray(R"({"type":"support.ticket","ticket":)") + kTicket + "}");
    ASSERT_TRUE(waitUntil([&] { return tickets.size() == 1; }));
    emulator.pushFrame(R"({"type":"support.error"})");
    ASSERT_TRUE(waitUntil([&] { return !client->lastError(); }));
    // A cleared error reads as a null QVariant, not as an empty string.
    EXPECT_EQ(client->lastErrorValue(), QVariant());
    // The same single socket lived through every frame in this test.
    EXPECT_EQ(socketOpens(), 1);
}

TEST_F(SupportSocketTest, AnEventOverTheBoundFailsTheSocketWhichIsReopened) {
    connectAndWait();
    snapshots.clear();
    // A snapshot of exactly the bound, its one ticket's message padded out.
    const auto snapshotOf = [](qint64 size) {
        const QByteArray head = R"({"type":"support.snapshot","tickets":[{"id":"tkt_x","subject":"S","message":")";
        const QByteArray tail = R"(","status":"open","source":"macos-native",)"
                                R"("created_at":"2026-03-01T12:00:00Z","updated_at":"2026-03-01T12:00:00Z"}]})";
        // The padding is the size minus head and tail; for a size of 1000 with a 300-byte head and
        // tail, 700 'x' bytes are added.
        return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
    };
    const QByteArray largest = snapshotOf(SupportSocketClient::maxEventBytes);
    // Confirms that the padding arithmetic lands exactly on the bound.
    ASSERT_EQ(largest.size(), SupportSocketClient::maxEventBytes);
    emulator.pushFrame(largest);
    ASSERT_TRUE(waitUntil([&] { return snapshots.size() == 1; }));
    ASSERT_EQ(snapshots.back().size(), 1);
    // The message fills all but at most 1024 bytes of the bound, so the decoded ticket really
    // carries the large payload.
    EXPECT_GT(snapshots.back().front().message.size(), SupportSocketClient::maxEventBytes - 1024);
    EXPECT_FALSE(client->lastError());

    // One byte more is never handed on: the socket fails with the event's error, whatever the
    // server does with the closing handshake, and is reopened after the delay.
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary);
        const qsizetype opensBefore = socketOpens();
        // One byte over the bound, sent as text and then as binary.
        emulator.pushFrame(snapshotOf(SupportSocketClient::maxEventBytes + 1), binary);
        ASSERT_TRUE(waitUntil([&] { return !client->isConnected(); }));
        EXPECT_EQ(client->lastError(), SupportSocketClient::invalidEventText());
        EXPECT_TRUE(client->isReconnecting());
        // The reopen waits on the scheduler; advancing by exactly the delay releases it.
        time->advance(kDelay);
        ASSERT_TRUE(waitUntil([&] { return client->isConnected() && socketOpens() == opensBefore + 1; }));
        ASSERT_TRUE(waitUntil([&] { return emulator.socketCount() == 1; }));
    }
    ASSERT_TRUE(waitForQuiet());
    // Three snapshots: the bound-size one, plus the snapshot each of the two reopened sockets
    // receives on connect; none comes from the oversized frames.
    EXPECT_EQ(snapshots.size(), 3);  // the largest, then each reopened socket's own
}

TEST_F(SupportSocketTest, CloseAndReconnectCloseTheOldSocketWithGoingAway) {
    connectAndWait();
    connectAndWait();  // a second connect replaces the socket
    ASSERT_TRUE(waitUntil([&] { return emulator.clientCloseCodes().size() == 1; }));
    // 1001 is the WebSocket close code for going away.
    EXPECT_EQ(emulator.clientCloseCodes(), QList<int>{1001});
    EXPECT_EQ(emulator.socketCount(), 1);

    // State drops at once on close, before the server has even seen the closing handshake.
    client->close();
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->isReconnecting());
    EXPECT_FALSE(client->send(QStringLiteral("after close")));
    ASSERT_TRUE(waitUntil([&] { return emulator.clientCloseCodes().size() == 2; }));
    EXPECT_EQ(emulator.clientCloseCodes(), QList<int>({1001, 1001}));
    pass(10 * kDelay);
    // Two ticket requests, both from the two connects; nothing was requested while ten delays
    // passed.
    EXPECT_EQ(ticketRequests(), 2);  // no reopen after a close
    EXPECT_TRUE(emulator.receivedFrames().isEmpty());
}

TEST_F(SupportSocketTest, ReopensAfterTheDelayOnceForEachFailure) {
    connectAndWait();
    int reconnectingChanges = 0;
    // Counts every isReconnecting flip, whichever way it goes.
    QObject::connect(client.get(), &SupportSocketClient::isReconnectingChanged, [&] { ++reconnectingChanges; });

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const qsizetype ticketsBefore = ticketRequests();
        // Closed by the server, then a dropped connection (error and disconnect both fire).
        if (round == 0) {
            // A server close with an application code; the other round drops the connection
            // without a closing handshake.
            emulator.closeSockets(4000, QStringLiteral("bye"));
        } else {
            emulator.dropSockets();
        }
        ASSERT_TRUE(waitUntil([&] { return !client->isConnected(); }));
        EXPECT_TRUE(client->isReconnecting());
        EXPECT_TRUE(client->lastError());
        EXPECT_FALSE(client->send(QStringLiteral("while down")));

        // Not before the delay, then at once.
        pass(kDelay - 1ms);
        EXPECT_EQ(ticketRequests(), ticketsBefore);
        time->advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return client->isConnected() && emulator.socketCount() == 1; }));
        EXPECT_EQ(ticketRequests(), ticketsBefore + 1);
        EXPECT_FALSE(client->isReconnecting());
        EXPECT_FALSE(client->lastError());
        // One reopen only.
        pass(10 * kDelay);
        EXPECT_EQ(ticketRequests(), ticketsBefore + 1);
    }
    // Four flips: true on the failure and false on the reopen, in each of the two rounds.
    EXPECT_EQ(reconnectingChanges, 4);
    EXPECT_TRUE(emulator.receivedFrames().isEmpty());
}

TEST_F(SupportSocketTest, TicketAndUpgradeFailuresRetryWithoutLimit) {
    kivemu::Fault fault;
    fault.path = "/v1/support-ws-ticket";
    fault.status = 503;
    fault.body = R"({"message":"later"})";
    fault.times = 2;
    // The first two ticket requests get a 503 whose body carries a message; the third is answered
    // normally.
    emulator.addFault(fault);
    connectClient();
    // The error text joins the HTTP status with the body's message.
    ASSERT_TRUE(waitUntil([&] { return client->lastError() == QStringLiteral("HTTP 503: later"); }));
    EXPECT_TRUE(client->isReconnecting());
    EXPECT_FALSE(client->isConnected());
    // The second attempt uses up the fault's last answer, so it also fails and the client keeps
    // reconnecting.
    pass(kDelay);
    EXPECT_EQ(ticketRequests(), 2);
    EXPECT_TRUE(client->isReconnecting());
    time->advance(kDelay);
    ASSERT_TRUE(waitUntil([&] { return client->isConnected() && emulator.socketCount() == 1; }));
    EXPECT_EQ(ticketRequests(), 3);

    // The server refuses the upgrade: the socket fails and is reopened later, again and again.
    emulator.setRefuseUpgrades(true);
    // With upgrades refused, dropping the live socket starts a chain of reopens, each of which
    // fails at the upgrade.
    emulator.dropSockets();
    ASSERT_TRUE(waitUntil([&] { return !client->isConnected(); }));
    // Each delay brings exactly one more ticket request, the fourth and then the fifth.
    for (qsizetype expected = 4; expected <= 5; ++expected) {
        pass(kDelay);
        // The refused upgrade has armed the next reopen.
        ASSERT_TRUE(waitUntil([&] { return ticketRequests() == expected && time->hasCallDueIn(kDelay); }));
    }
    // No socket opened during the refused span.
    EXPECT_EQ(emulator.socketCount(), 0);
    emulator.setRefuseUpgrades(false);
    // The reopen armed by the last refused upgrade now succeeds.
    time->advance(kDelay);
    ASSERT_TRUE(waitUntil([&] { return client->isConnected() && emulator.socketCount() == 1; }));
}

TEST_F(SupportSocketTest, NoSocketAfterCloseOrNewerConnectWhileTheTicketIsPending) {
    kivemu::Fault hold;
    hold.path = "/v1/support-ws-ticket";
    hold.hold = true;
    const int holdId = emulator.addFault(hold);

    // close() while the ticket request is out.
    connectClient();
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    // Closing while the ticket answer is held must keep the late answer from opening a socket.
    client->close();
    emulator.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 0; }));
    pass(10 * kDelay);
    EXPECT_EQ(socketOpens(), 0);
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->isReconnecting());

    // Two connects before either ticket arrives: only the newer one opens a socket.
    connectClient();
    // Both ticket requests are held; after release, only the newer connect's ticket may lead to an
    // upgrade.
    connectClient();
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 2; }));
    // Clearing the faults lets later ticket requests pass; the two already held are released by
    // the next call.
    emulator.clearFaults();
    (void)holdId;
    emulator.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return client->isConnected() && emulator.socketCount() == 1; }));
    pass(10 * kDelay);
    EXPECT_EQ(socketOpens(), 1);
    EXPECT_EQ(emulator.socketCount(), 1);

    // The same during the wait before a reopen.
    emulator.dropSockets();
    ASSERT_TRUE(waitUntil([&] { return client->isReconnecting(); }));
    // Closing during the reopen wait cancels the armed reopen.
    client->close();
    EXPECT_FALSE(client->isReconnecting());
    pass(10 * kDelay);
    EXPECT_EQ(socketOpens(), 1);
    // Three ticket requests: one before the first close and two from the double connect, with none
    // after this close.
    EXPECT_EQ(ticketRequests(), 3);
}

TEST_F(SupportSocketTest, ConnectDuringTheReopenWaitOpensExactlyOneSocket) {
    connectAndWait();
    emulator.dropSockets();
    ASSERT_TRUE(waitUntil([&] { return client->isReconnecting(); }));
    // A connect during the wait replaces the armed reopen instead of adding a second socket.
    connectAndWait();
    EXPECT_FALSE(client->isReconnecting());
    pass(10 * kDelay);
    EXPECT_EQ(socketOpens(), 2);
    // Two of each, from the two connects; the armed reopen never fired.
    EXPECT_EQ(ticketRequests(), 2);
}

TEST_F(SupportSocketTest, ClientGoneWhileTheTicketIsPending) {
    kivemu::Fault hold;
    hold.path = "/v1/support-ws-ticket";
    hold.hold = true;
    emulator.addFault(hold);
    connectClient();
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    // The client is destroyed while its ticket answer is held, so the answer that arrives later
    // must not open a socket.
    client.reset();
    emulator.clearFaults();
    emulator.releaseHeld();
    pass(10 * kDelay);
    EXPECT_EQ(socketOpens(), 0);
}

// A server that hands out tickets but never answers the upgrade.
TEST(SupportSocketHandshake, AnUnansweredUpgradeTimesOutAndIsReopened) {
    constexpr auto kHandshake = SupportSocketClient::defaultHandshakeTimeout;
    constexpr auto kReopen = SupportSocketClient::defaultReconnectDelay;
    auto time = std::make_shared<KIVManualScheduler>();
    ScriptedHttpServer server;
    // Replies are served in order: a ticket, an upgrade left unanswered, a second ticket, and a
    // second unanswered upgrade.
    server.script(ScriptedReply::json(200, R"({"ticket":"t-1"})"));
    server.script(ScriptedReply::hold());
    server.script(ScriptedReply::json(200, R"({"ticket":"t-2"})"));
    server.script(ScriptedReply::hold());
    SupportSocketClient client(clientOf(server.url(), time));

    // Every published change, in order, with its moment.
    QList<std::chrono::milliseconds> openedAt, failedAt;
    QList<bool> reconnecting;
    QList<QVariant> errors;
    QObject::connect(&client, &SupportSocketClient::isConnectedChanged,
                     [&](bool connected) { (connected ? openedAt : failedAt).append(time->now()); });
    QObject::connect(&client, &SupportSocketClient::isReconnectingChanged,
                     [&](bool value) { reconnecting.append(value); });
    QObject::connect(&client, &SupportSocketClient::lastErrorChanged,
                     [&] { errors.append(client.lastErrorValue()); });
    // No callbacks are given; only the state signals are observed.
    client.connectSocket(QStringLiteral("token"), {}, {});
    ASSERT_TRUE(waitUntil([&] { return server.received().size() == 2; }));
    EXPECT_EQ(server.received()[1].path, "/v1/support-ws");
    EXPECT_EQ(server.received()[1].query, "ticket=t-1");
    EXPECT_FALSE(client.send(QStringLiteral("during the handshake")));

    // The failure path: not connected, the time-out's text, a reopen after the delay with a
    // new ticket and upgrade.
    time->advance(kHandshake - 1ms);
    EXPECT_TRUE(failedAt.isEmpty());
    time->advance(1ms);
    ASSERT_EQ(failedAt.size(), 1);
    time->advance(kReopen);
    ASSERT_TRUE(waitUntil([&] { return server.received().size() == 4; }));
    EXPECT_EQ(server.received()[2].path, "/v1/support-ws-ticket");
    EXPECT_EQ(server.received()[3].query, "ticket=t-2");
    ASSERT_EQ(openedAt.size(), 2);
    ASSERT_EQ(failedAt.size(), 1);
    // isConnected turned true when the upgrade began, so the gap up to the failure is the whole
    // handshake time-out.
    EXPECT_EQ(failedAt[0] - openedAt[0], kHandshake);
    EXPECT_EQ(openedAt[1] - failedAt[0], kReopen);
    EXPECT_EQ(reconnecting, QList<bool>({true, false}));
    // The time-out's text is set on the failure and cleared when the reopen starts.
    EXPECT_EQ(errors, QList<QVariant>({QStringLiteral("The request timed out."), QVariant()}));
    EXPECT_TRUE(client.isConnected());
}

}  // namespace
