/*
 * Tests the helper link's socket exchange and its client against a fake daemon listening in a
 * private temporary folder. The `exchange` helper calls `sendUnixSocketCommand` directly on this
 * thread, while `awaitStatus` runs the client's status coroutine through `await`, which spins this
 * thread's event loop until the task ends. Both fold a thrown `KIVHelperError` into an `Outcome`,
 * so a test checks either the reply or the error kind. The cases cover the error texts, reply
 * framing, the bytes each command puts on the wire, socket path length, connect and write
 * failures, off-thread sending, abandoned exchanges and the status retries.
 */
#include "Platform/KIVAppLocations.h"
#include "FakeHelperDaemon.h"
#include "Services/HelperLink/KIVHelperClient.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

using namespace std::chrono_literals;
using Kind = KIVHelperError::Kind;

namespace {

// Exactly one field is set by the two helpers below: the reply on success, the caught error
// otherwise.
struct Outcome {
    std::optional<QString> reply;
    std::optional<KIVHelperError> error;
};

// Only `KIVHelperError` is caught; any other exception escapes and fails the test. Empty `timings`
// means the struct's defaults.
Outcome exchange(const KIVHelperCommand& command, const QString& socketPath,
                 const KIVHelperTimings& timings = {}) {
    try {
        return {sendUnixSocketCommand(command, socketPath, timings), {}};
    } catch (const KIVHelperError& error) {
        return {{}, error};
    }
}

// The status retries happen inside `sendStatus`, so the outcome is what remains after the last
// attempt.
Outcome awaitStatus(const KIVHelperClient& client) {
    try {
        return {await(client.sendStatus()), {}};
    } catch (const KIVHelperError& error) {
        return {{}, error};
    }
}

}  // namespace

// `payload()` keeps only the system text given to `connectFailed`, while a `commandFailed`
// description is the daemon's text unchanged, trailing newline included.
TEST(HelperErrorTest, DescriptionsAreTheFixedEnglishTexts) {
    EXPECT_EQ(KIVHelperError::connectFailed("Connection refused").description(),
              "could not connect to helper socket (Connection refused)");
    EXPECT_EQ(KIVHelperError::connectFailed("Connection refused").payload(), "Connection refused");
    EXPECT_EQ(KIVHelperError::commandFailed("error: busy\n").description(), "error: busy\n");
    EXPECT_EQ(KIVHelperError::socketCreateFailed().description(), "could not create Unix socket");
    EXPECT_EQ(KIVHelperError::writeFailed().description(), "could not write helper command");
    EXPECT_EQ(KIVHelperError::readFailed().description(), "could not read helper response");
    EXPECT_EQ(KIVHelperError::invalidPath().description(), "invalid helper socket path");
    EXPECT_STREQ(KIVHelperError::readFailed().what(), "could not read helper response");
}

// One row: what the daemon does, what the exchange returns.
struct FramingCase {
    const char* name;
    KIVHelperCommand command;
    FakeReply reply;
    std::optional<QString> expectedReply;  // absent: readFailed expected
};

TEST(SocketExchangeTest, ReplyFramingTable) {
    // Longer than the 8192-byte reply cap, so the capped rows expect exactly the first 8192 bytes,
    // even when a newline follows past the cap.
    const std::string tenThousand(10000, 'x');
    const FramingCase cases[] = {
        {"one line", KIVHelperCommand::status(), {"ok\n"}, QStringLiteral("ok\n")},
        {"no newline, then close", KIVHelperCommand::status(), {"ok"}, QStringLiteral("ok")},
        {"close without a byte", KIVHelperCommand::status(), {""}, std::nullopt},
        {"partial line, then close", KIVHelperCommand::up(true, 42), {"error: half"}, QStringLiteral("error: half")},
        {"partial line, then silence", KIVHelperCommand::status(), {"state=conn", 0ms, 3000ms}, std::nullopt},
        {"silence", KIVHelperCommand::status(), {"", 0ms, 3000ms}, std::nullopt},
        {"cap at 8192 bytes", KIVHelperCommand::status(), {tenThousand}, QString::fromStdString(tenThousand.substr(0, 8192))},
        {"invalid UTF-8", KIVHelperCommand::status(), {"a\xff\xfe" "b\n"}, QStringLiteral("a\uFFFD\uFFFDb\n")},
        {"status keeps the first line only", KIVHelperCommand::status(), {"first=1\nsecond=2\n"},
         QStringLiteral("first=1\n")},
        {"diagnostics keeps every line", KIVHelperCommand::diagnostics(),
         {"operation_in_progress=false\niface=utun4\nrx=5\n"},
         QStringLiteral("operation_in_progress=false\niface=utun4\nrx=5\n")},
        {"diagnostics stops at the cap", KIVHelperCommand::diagnostics(), {tenThousand + "\n"},
         QString::fromStdString(tenThousand.substr(0, 8192))},
        {"Cyrillic", KIVHelperCommand::status(), {"ошибка\n"}, QStringLiteral("ошибка\n")},
    };

    SocketFolder folder;
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a daemon that falls silent is to outlast the client's wait.
        KIVHelperTimings timings;
        // Example: the "silence" row holds its connection open for 3000 ms, so the client gives up
        // after 400 ms and reports `readFailed`. Every other row waits up to the hang limit, so a
        // slow machine cannot turn a good reply into a timeout.
        timings.receiveTimeout = c.reply.holdOpen > 0ms ? 400ms : kivtest::hangLimit;
        // The daemon is destroyed at the end of each iteration, so every case starts with a fresh
        // listener at the same path.
        FakeHelperDaemon daemon(folder.path("h.sock"),
                                [&](const std::string&) { return c.reply; });
        const Outcome outcome = exchange(c.command, folder.qpath("h.sock"), timings);
        if (c.expectedReply) {
            // When the reply is missing, `exchange` has set the error, so its text can be streamed
            // safely.
            ASSERT_TRUE(outcome.reply) << outcome.error->what();
            EXPECT_EQ(*outcome.reply, *c.expectedReply);
        } else {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->kind(), Kind::readFailed);
        }
    }
}

TEST(SocketExchangeTest, EachCommandGoesOutAsItsLineAndOneNewline) {
    SocketFolder folder;
    FakeHelperDaemon daemon(folder.path("h.sock"), [](const std::string&) { return FakeReply{"ok\n"}; });
    const std::pair<KIVHelperCommand, std::string> table[] = {
        {KIVHelperCommand::status(), "status\n"},
        {KIVHelperCommand::up(true, 42), "up owner_pid=42\n"},
        {KIVHelperCommand::up(false, 42), "up-no-antileak owner_pid=42\n"},
        {KIVHelperCommand::down(false), "down\n"},
        {KIVHelperCommand::down(true), "down-keep-antileak\n"},
        {KIVHelperCommand::downKeepAntiLeak(), "down-keep-antileak\n"},
        {KIVHelperCommand::detachOwner(), "detach-owner\n"},
        {KIVHelperCommand::diagnostics(), "diagnostics\n"},
    };
    std::vector<std::string> expected;
    for (const auto& [command, raw] : table) {
        // The reply is ignored here. Only the raw bytes the daemon received are compared, and both
        // `down(true)` and `downKeepAntiLeak()` must produce the same line.
        exchange(command, folder.qpath("h.sock"));
        expected.push_back(raw);
    }
    EXPECT_EQ(daemon.rawRequests(), expected);
}

TEST(SocketExchangeTest, PathOf103BytesIsUsedAnd104IsRefusedBeforeConnecting) {
    SocketFolder folder;
    const QString base = folder.root() + u'/';
    // Pads with 'p' by character count. The byte-count asserts below confirm that this equals the
    // UTF-8 length for this temporary path.
    auto pathOfLength = [&](int length) {
        return base + QString(length - base.size(), u'p');
    };
    const QString path103 = pathOfLength(103);
    const QString path104 = pathOfLength(104);
    ASSERT_EQ(path103.toUtf8().size(), 103);
    ASSERT_EQ(path104.toUtf8().size(), 104);

    auto script = [](const std::string&) { return FakeReply{"ok\n"}; };
    FakeHelperDaemon daemon103(path103.toStdString(), script);
    FakeHelperDaemon daemon104(path104.toStdString(), script);  // the kernel allows it here

    const Outcome ok = exchange(KIVHelperCommand::status(), path103);
    ASSERT_TRUE(ok.reply);
    EXPECT_EQ(*ok.reply, "ok\n");

    const Outcome refused = exchange(KIVHelperCommand::status(), path104);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind(), Kind::invalidPath);
    // No connection reached the daemon, which shows the 104-byte path was refused before any
    // connect.
    EXPECT_EQ(daemon104.connectionCount(), 0u);

    // Multi-byte characters count in bytes: 104 bytes in fewer than 104 characters.
    QString cyrillic = base + QString((104 - base.size()) / 2, u'ж');
    if (cyrillic.toUtf8().size() == 103) cyrillic += u'p';
    ASSERT_EQ(cyrillic.toUtf8().size(), 104);
    ASSERT_LT(cyrillic.size(), 104);
    const Outcome wide = exchange(KIVHelperCommand::status(), cyrillic);
    ASSERT_TRUE(wide.error);
    EXPECT_EQ(wide.error->kind(), Kind::invalidPath);
}

TEST(SocketExchangeTest, ConnectFailuresCarryTheSystemText) {
    SocketFolder folder;
    // Leaves a socket file whose connect is refused, unlike the path that does not exist at all.
    makeRefusingSocket(folder.path("refusing.sock"));

    const Outcome missing = exchange(KIVHelperCommand::status(), folder.qpath("missing.sock"));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->kind(), Kind::connectFailed);
    // The payload is the system text alone, without the description's wrapper.
    EXPECT_EQ(missing.error->payload(), "No such file or directory");

    const Outcome refused = exchange(KIVHelperCommand::status(), folder.qpath("refusing.sock"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind(), Kind::connectFailed);
    EXPECT_EQ(refused.error->description(), "could not connect to helper socket (Connection refused)");
}

// `main` keeps SIGPIPE's default action, so a write to a closed peer that raised the signal would
// end the whole run instead of yielding `writeFailed`.
TEST(SocketExchangeTest, PeerThatClosedGivesWriteFailedNotASignal) {
    SocketFolder folder;
    FakeHelperDaemon daemon(folder.path("h.sock"), nullptr);
    daemon.setCloseAtOnce(true);
    // Far more than the socket buffer holds, so the write cannot complete whether the
    // peer closes before or during it.
    const QByteArray huge(4 * 1024 * 1024, 'a');
    KIVHelperTimings quick;
    quick.sendTimeout = 2000ms;
    // Three rounds, so the closing race between the peer and the write is hit more than once.
    for (int i = 0; i < 3; ++i) {
        try {
            sendUnixSocketLine(huge, false, quick.receiveTimeout, folder.qpath("h.sock"), quick);
            ADD_FAILURE() << "the write went through";
        } catch (const KIVHelperError& error) {
            EXPECT_EQ(error.kind(), Kind::writeFailed);
        }
    }
}

// The daemon delays its reply by 400 ms. A 20 ms ticker that fires during that wait shows the
// exchange ran on a worker while this thread's loop kept turning.
TEST(HelperClientTest, SendRunsOffTheMainThreadAndReturnsTheReply) {
    SocketFolder folder;
    FakeHelperDaemon daemon(folder.path("h.sock"),
                            [](const std::string&) { return FakeReply{"ok\n", 400ms}; });
    KIVHelperClient client(folder.qpath("h.sock"));

    // While the exchange waits for the daemon, this thread's events keep flowing.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    EXPECT_EQ(await(client.send(KIVHelperCommand::down(false))), "ok\n");
    EXPECT_GT(ticks, 0);
    // The daemon records the request without its newline.
    EXPECT_EQ(daemon.requests(), std::vector<std::string>{"down"});

    // No socket exists at this path, so the connect error is thrown back through `await`.
    KIVHelperClient missing(folder.qpath("none.sock"));
    try {
        await(missing.send(KIVHelperCommand::down(false)));
        ADD_FAILURE() << "no error";
    } catch (const KIVHelperError& error) {
        EXPECT_EQ(error.kind(), Kind::connectFailed);
    }
}

TEST(HelperClientTest, ExchangeRunsToItsEndWhenNobodyAwaitsIt) {
    SocketFolder folder;
    FakeHelperDaemon daemon(folder.path("h.sock"),
                            [](const std::string&) { return FakeReply{"ok\n", 300ms}; });
    KIVHelperClient client(folder.qpath("h.sock"));
    { auto abandoned = client.send(KIVHelperCommand::up(true, 42)); }  // the task is dropped at once
    ASSERT_TRUE(daemon.waitForRequests(1));
    // `peerOpenAtReply` records, for each reply, whether the client's end was still open when the
    // daemon wrote it.
    ASSERT_TRUE(runUntil([&] { return !daemon.peerOpenAtReply().empty(); }));
    EXPECT_EQ(daemon.peerOpenAtReply(), std::vector<bool>{true});  // still waiting for the reply

    // The probe tells the difference: a client that gave up has closed by then.
    KIVHelperTimings impatient;
    impatient.receiveTimeout = 50ms;
    impatient.upReceiveTimeout = 50ms;
    // Its 50 ms limits are shorter than the daemon's 300 ms delay, so this client throws and has
    // closed its end before the reply, which gives the `false` checked below.
    EXPECT_THROW(await(KIVHelperClient(folder.qpath("h.sock"), impatient).send(KIVHelperCommand::up(true, 42))),
                 KIVHelperError);
    ASSERT_TRUE(runUntil([&] { return daemon.peerOpenAtReply().size() == 2; }));
    EXPECT_FALSE(daemon.peerOpenAtReply()[1]);
    // Waits for worker exchanges still running so none outlives this test.
    drainExchanges();
}

TEST(HelperClientTest, DefaultSocketPathAndTimings) {
    const KIVHelperClient client(KIVAppLocations{}.helperSocket);
    EXPECT_EQ(client.socketPath(), "/var/run/kiv-helper.sock");
    EXPECT_EQ(client.timings().sendTimeout, 5000ms);
    EXPECT_EQ(client.timings().receiveTimeout, 5000ms);
    EXPECT_EQ(client.timings().statusRetryDelay, 120ms);
}

TEST(HelperClientTest, StatusMakesThreeAttemptsAboutRetryDelayApart) {
    SocketFolder folder;
    FakeHelperDaemon daemon(folder.path("h.sock"),
                            [](const std::string&) { return FakeReply{""}; });  // no reply
    KIVHelperClient client(folder.qpath("h.sock"));

    const Outcome outcome = awaitStatus(client);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), Kind::readFailed);
    ASSERT_TRUE(daemon.waitForRequests(3));
    const auto times = daemon.acceptTimes();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(daemon.requests(), (std::vector<std::string>{"status", "status", "status"}));
    for (size_t i = 1; i < times.size(); ++i) {
        // The bound is 110 ms against the 120 ms default delay, leaving room for timers that fire
        // slightly early.
        EXPECT_GE(times[i] - times[i - 1], 110ms);  // the pause between attempts
    }
}

TEST(HelperClientTest, StatusStopsRetryingOnceTheDaemonAnswers) {
    SocketFolder folder;
    std::atomic<int> served{0};
    FakeHelperDaemon daemon(folder.path("h.sock"), [&](const std::string&) {
        // The first two requests get no reply and the third gets a status line. The counter is
        // atomic because the script keeps it across requests.
        return ++served < 3 ? FakeReply{""} : FakeReply{"state=connected rx=1\n"};
    });
    KIVHelperClient client(folder.qpath("h.sock"));
    const Outcome outcome = awaitStatus(client);
    ASSERT_TRUE(outcome.reply);
    EXPECT_EQ(*outcome.reply, "state=connected rx=1\n");
    // Three connections in all: the client stopped retrying as soon as the third attempt answered.
    EXPECT_EQ(daemon.connectionCount(), 3u);
}

TEST(HelperClientTest, StatusRetriesAMissingSocketButNotARefusingOne) {
    SocketFolder folder;
    makeRefusingSocket(folder.path("refusing.sock"));

    // Long pauses make the attempt count visible in the elapsed time without tight bounds.
    KIVHelperTimings slowRetry;
    // With pauses this long, a single attempt finishes in well under 1500 ms, while three attempts
    // take at least two pauses, about 3000 ms.
    slowRetry.statusRetryDelay = 1500ms;

    QElapsedTimer clock;
    clock.start();
    const Outcome refused =
        awaitStatus(KIVHelperClient(folder.qpath("refusing.sock"), slowRetry));
    const auto refusedElapsed = std::chrono::milliseconds(clock.elapsed());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind(), Kind::connectFailed);
    // A refused connect is not retried, so there is no pause.
    EXPECT_LT(refusedElapsed, 1500ms);  // no pause, so a single attempt

    clock.restart();
    const Outcome missing =
        awaitStatus(KIVHelperClient(folder.qpath("missing.sock"), slowRetry));
    const auto missingElapsed = std::chrono::milliseconds(clock.elapsed());
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->kind(), Kind::connectFailed);
    EXPECT_EQ(missing.error->payload(), "No such file or directory");
    // A missing socket is retried, giving three attempts and two 1500 ms pauses. The 2700 ms bound
    // allows for timers that fire early.
    EXPECT_GE(missingElapsed, 2700ms);  // two pauses (timers may fire a little early)
}
