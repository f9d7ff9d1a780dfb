/*
 * Checks the diagnostics uploader against a scripted HTTP server and a port that refuses
 * connections. An upload first sends the account's queued reports oldest first and then its own. A
 * report that fails is kept in a per-account JSON queue of at most ten, and other reports go on
 * being sent. A 429 stops the run and starts a 60-second pause, during which uploads only queue
 * and flushes send nothing. Each test gets its own temporary folder, server and manual clock, and
 * reads the queue file directly to compare it with loadQueue. The tests also cover overlapping
 * calls running in call order, cancelled calls, unreadable queues, and an operation outliving its
 * service.
 */
#include "RefusingPort.h"
#include "ScriptedHttpServer.h"
#include "TaskRunner.h"

#include "Services/Diagnostics/DiagnosticsService.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace {

const QString kAccount = QStringLiteral("usr_1");

// The queue file of an account: its key is the first half of the SHA-256 of the user id.
QString queueFileOf(const QString& account) {
    return QStringLiteral("client-diagnostics-queue-") +
           QString::fromLatin1(QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha256).left(16).toHex()) +
           QStringLiteral(".json");
}

ClientDiagnosticsReport report(const QString& reason) {
    ClientDiagnosticsReport r;
    r.platform = QStringLiteral("macos");
    r.reason = reason;
    r.status = QStringLiteral("failed");
    r.vpnState = QStringLiteral("disconnected");
    r.samples.insert(QStringLiteral("k"), QStringLiteral("v"));
    return r;
}

QStringList reasons(const QList<ClientDiagnosticsReport>& reports) {
    QStringList out;
    for (const auto& r : reports) out.append(r.reason);
    return out;
}

// Awaits the tasks one after another in vector order. The vector is passed by pointer, so the
// caller keeps owning the tasks while this runs.
QCoro::Task<> all(std::vector<QCoro::Task<>>* tasks) {
    for (auto& task : *tasks) co_await std::move(task);
}

class DiagnosticsTest : public ::testing::Test {
protected:
    // Each service made here shares the fixture's clock and temporary folder, so its pause and
    // queue file are visible to the test.
    DiagnosticsService makeService(QUrl base) {
        return DiagnosticsService(KIVAPIClient(std::move(base), clock), KIVAppLocations{.applicationSupport = dir.path()}, clock);
    }

    // The reasons of the reports the server received, in order.
    QStringList sent() const {
        // Checks each received request's path and bearer token while collecting its reason, so a
        // report sent elsewhere or with another token fails here.
        QStringList out;
        for (const auto& r : server.received()) {
            EXPECT_EQ(r.path, QByteArray("/v1/diagnostics/client"));
            EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer tok"));
            out.append(QString::fromStdString(Json::parse(r.body.toStdString())["reason"].get<std::string>()));
        }
        return out;
    }

    QString queuePath(const QString& account = kAccount) const {
        // The queue lives in a "KIV Native" folder under the application-support path given to the
        // service.
        return dir.path() + QStringLiteral("/KIV Native/") + queueFileOf(account);
    }

    void writeQueue(const QStringList& items) {
        QList<ClientDiagnosticsReport> list;
        for (const auto& reason : items) list.append(report(reason));
        writeRaw(encodeJson(list));
    }
    // Writes bytes as they are, so a test can plant a queue that is not valid JSON.
    void writeRaw(const QByteArray& bytes) {
        QDir().mkpath(dir.path() + QStringLiteral("/KIV Native"));
        QFile f(queuePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QStringList storedQueue() const {
        QFile f(queuePath());
        // "<no file>" makes a missing file differ from an existing empty queue.
        if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("<no file>")};
        return reasons(decodeJson<QList<ClientDiagnosticsReport>>(f.readAll()));
    }

    // A loopback port with nobody listening.
    QUrl unreachable() const { return refusing.url(); }

    QTemporaryDir dir;
    ScriptedHttpServer server;
    RefusingPort refusing;
    KIVManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)};
};

TEST_F(DiagnosticsTest, DeliveredReportLeavesNoFile) {
    auto service = makeService(server.url());
    runTask(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("a"))));
    EXPECT_EQ(sent(), QStringList{"a"});
    EXPECT_FALSE(QFile::exists(queuePath()));
    EXPECT_EQ(service.queueURL(kAccount), queuePath());
}

TEST_F(DiagnosticsTest, UnreachableServiceKeepsTheLastTenPrivately) {
    auto service = makeService(unreachable());
    // Twelve failed uploads keep only the newest ten: reports 1 and 2 are dropped.
    for (int i = 1; i <= 12; ++i) runTask(service.upload(kAccount, QStringLiteral("tok"), report(QString::number(i))));
    EXPECT_EQ(storedQueue(), QStringList({"3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
    EXPECT_EQ(reasons(service.loadQueue(kAccount)), storedQueue());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(queuePath()).constData(), &st), 0);
    // Only the owner may read or write the queue file (mode 0600).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(service.rateLimitedUntil());  // transport failures start no pause
}

TEST_F(DiagnosticsTest, RateLimitPausesInOrderAndFlushResumesAfterwards) {
    auto service = makeService(server.url());
    writeQueue({"q1", "q2", "q3"});
    // Replies are used in order: q1 gets 200 and q2 gets 429, so q3 and the new report are never
    // sent.
    server.script(ScriptedReply::json(200, "{}"));
    server.script(ScriptedReply::json(429, R"({"message":"slow down"})"));
    runTask(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("new"))));
    EXPECT_EQ(sent(), QStringList({"q1", "q2"}));  // the new report is not sent
    EXPECT_EQ(storedQueue(), QStringList({"q2", "q3", "new"}));
    ASSERT_TRUE(service.rateLimitedUntil());
    // The pause ends 60 seconds after the 429.
    EXPECT_EQ(*service.rateLimitedUntil(), clock.now().addSecs(60));

    // During the pause uploads only queue and flushes do nothing.
    clock.advance(59'000);
    runTask(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("later"))));
    runTask(service.flush(kAccount, QStringLiteral("tok")));
    EXPECT_EQ(server.received().size(), 2);
    EXPECT_EQ(storedQueue(), QStringList({"q2", "q3", "new", "later"}));

    // Once it is over, a flush sends everything in order and removes the file.
    clock.advance(1'000);
    runTask(service.flush(kAccount, QStringLiteral("tok")));
    EXPECT_FALSE(service.rateLimitedUntil());
    // q2 appears twice: once refused with 429 and once delivered.
    EXPECT_EQ(sent(), QStringList({"q1", "q2", "q2", "q3", "new", "later"}));
    EXPECT_FALSE(QFile::exists(queuePath()));
}

TEST_F(DiagnosticsTest, FlushStopsAt429AndKeepsTheRestInOrder) {
    auto service = makeService(server.url());
    writeQueue({"q1", "q2", "q3", "q4"});
    // q1 fails with 500 and stays, q2 is delivered, and q3's 429 stops the flush before q4.
    server.script(ScriptedReply::json(500, "{}"));
    server.script(ScriptedReply::json(200, "{}"));
    server.script(ScriptedReply::json(429, "{}"));
    runTask(service.flush(kAccount, QStringLiteral("tok")));
    EXPECT_EQ(sent(), QStringList({"q1", "q2", "q3"}));
    EXPECT_EQ(storedQueue(), QStringList({"q1", "q3", "q4"}));
    EXPECT_TRUE(service.rateLimitedUntil());
}

TEST_F(DiagnosticsTest, OtherFailuresQueueBehindEarlierOnesWithoutPause) {
    auto service = makeService(server.url());
    writeQueue({"q1", "q2"});
    server.script(ScriptedReply::json(500, "{}"));
    server.script(ScriptedReply::json(200, "{}"));
    server.script(ScriptedReply::json(503, "{}"));
    runTask(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("new"))));
    // The 500 and 503 keep q1 and the new report, without a pause, while q2 is sent between them.
    EXPECT_EQ(sent(), QStringList({"q1", "q2", "new"}));
    EXPECT_EQ(storedQueue(), QStringList({"q1", "new"}));
    EXPECT_FALSE(service.rateLimitedUntil());

    // The new report itself answered 429: the pause starts, it is queued last.
    server.script(ScriptedReply::json(200, "{}"));
    // q1 and "new" are delivered, and only "third" is left, queued last.
    server.script(ScriptedReply::json(200, "{}"));
    server.script(ScriptedReply::json(429, "{}"));
    runTask(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("third"))));
    EXPECT_EQ(storedQueue(), QStringList({"third"}));
    EXPECT_TRUE(service.rateLimitedUntil());
}

TEST_F(DiagnosticsTest, EachAccountsReportsGoOutOnlyWithItsOwnToken) {
    auto service = makeService(server.url());
    const QString other = QStringLiteral("usr_2");
    // The first account's report fails and waits in its queue.
    server.script(ScriptedReply::json(500, "{}"));
    runTask(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("first's"))));
    ASSERT_EQ(storedQueue(), QStringList{"first's"});

    // The other account's flush and upload send only its own report, with its token.
    runTask(service.flush(other, QStringLiteral("other-tok")));
    runTask(service.upload(other, QStringLiteral("other-tok"), report(QStringLiteral("other's"))));
    EXPECT_EQ(storedQueue(), QStringList{"first's"});
    EXPECT_FALSE(QFile::exists(queuePath(other)));

    // Back on the first account, its report goes out with its token.
    runTask(service.flush(kAccount, QStringLiteral("tok")));
    EXPECT_FALSE(QFile::exists(queuePath()));

    QStringList sentWith;
    for (const auto& r : server.received()) {
        sentWith << QString::fromStdString(Json::parse(r.body.toStdString())["reason"].get<std::string>()) + " " +
                        QString::fromUtf8(r.header("Authorization").value_or(QByteArray()));
    }
    EXPECT_EQ(sentWith, QStringList({"first's Bearer tok", "other's Bearer other-tok", "first's Bearer tok"}));
}

TEST_F(DiagnosticsTest, UnreadableQueueCountsAsEmptyAndIsReplaced) {
    auto service = makeService(server.url());
    // Four unreadable queues: an object instead of an array, an array of numbers, bytes that are
    // not valid UTF-8, and a number outside the double range.
    for (const QByteArray& bytes : {QByteArray("{\"not\":\"an array\"}"), QByteArray("[1,2]"), QByteArray("\xff garbage"),
                                    QByteArray("[9e999]")}) {
        writeRaw(bytes);
        EXPECT_TRUE(service.loadQueue(kAccount).isEmpty());
        // Replaced by the next save ...
        server.script(ScriptedReply::json(500, "{}"));
        runTask(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("x"))));
        EXPECT_EQ(storedQueue(), QStringList{"x"});
        // ... or deleted by a flush that leaves nothing.
        writeRaw(bytes);
        // With nothing readable to send, the flush deletes the file.
        runTask(service.flush(kAccount, QStringLiteral("tok")));
        EXPECT_FALSE(QFile::exists(queuePath()));
    }
    // A longer array than the cap: only the last ten are read.
    QStringList many;
    // Thirteen reports are written; loadQueue keeps the last ten, "3" to "12".
    for (int i = 0; i < 13; ++i) many.append(QString::number(i));
    writeQueue(many);
    EXPECT_EQ(reasons(service.loadQueue(kAccount)), many.mid(3));
}

TEST_F(DiagnosticsTest, OverlappingCallsRunOneAfterAnother) {
    auto service = makeService(server.url());
    writeQueue({"q1", "q2"});
    // All three calls are made before any is awaited; they still run one after another.
    std::vector<QCoro::Task<>> tasks;
    tasks.push_back(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("r1"))));
    tasks.push_back(service.flush(kAccount, QStringLiteral("tok")));
    tasks.push_back(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("r2"))));
    runTask(all(&tasks));
    // Each report exactly once, in the order the calls were made.
    EXPECT_EQ(sent(), QStringList({"q1", "q2", "r1", "r2"}));
    EXPECT_FALSE(QFile::exists(queuePath()));
}

TEST_F(DiagnosticsTest, OverlappingFailuresNeverLoseAReport) {
    auto service = makeService(unreachable());
    std::vector<QCoro::Task<>> tasks;
    // Four failing uploads and a flush overlap; none of them may overwrite another's save, so all
    // four remain, in order and under the cap.
    for (int i = 1; i <= 4; ++i) tasks.push_back(service.upload(kAccount, QStringLiteral("tok"), report(QString::number(i))));
    tasks.push_back(service.flush(kAccount, QStringLiteral("tok")));
    runTask(all(&tasks));
    EXPECT_EQ(storedQueue(), QStringList({"1", "2", "3", "4"}));
}

// The account of a report ends while the report waits for its turn: when the turn comes the
// report is neither sent nor kept, and the account's queued reports stay for a later flush.
TEST_F(DiagnosticsTest, AReportCalledOffBeforeItsTurnIsDropped) {
    auto service = makeService(server.url());
    auto ended = std::make_shared<Cancellation>();
    std::vector<QCoro::Task<>> tasks;
    tasks.push_back(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("first"))));
    // The cancellation comes after the call is made but before its turn.
    tasks.push_back(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("late")), ended));
    ended->cancel();
    runTask(all(&tasks));
    EXPECT_EQ(sent(), QStringList{"first"});
    EXPECT_FALSE(QFile::exists(queuePath()));

    writeQueue({"q1"});
    // An upload already cancelled sends nothing, not even the queued q1, and leaves the queue as
    // it was.
    runTask(service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("later")), ended));
    EXPECT_EQ(sent(), QStringList{"first"});
    EXPECT_EQ(storedQueue(), QStringList{"q1"});
}

TEST_F(DiagnosticsTest, AnOperationOutlivesItsService) {
    writeQueue({"q1"});
    // The service is destroyed when the lambda returns, before the task is run.
    QCoro::Task<> task = [&] {
        auto service = makeService(server.url());
        return service.upload(kAccount, QStringLiteral("tok"), report(QStringLiteral("r")));
    }();
    runTask(std::move(task));
    EXPECT_EQ(sent(), QStringList({"q1", "r"}));
    EXPECT_FALSE(QFile::exists(queuePath()));
}

}  // namespace
