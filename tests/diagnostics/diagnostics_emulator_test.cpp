// The uploader against the service emulator: delivery, a 429 pause and the flush after it.

#include "TaskRunner.h"
#include "WaitUntil.h"

#include "ServiceEmulator.h"

#include "Services/Diagnostics/DiagnosticsService.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Only the reason differs between calls; it is what identifies each delivery in the emulator's
// request log.
ClientDiagnosticsReport report(const QString& reason) {
    ClientDiagnosticsReport r;
    r.platform = QStringLiteral("macos");
    r.reason = reason;
    r.status = QStringLiteral("failed");
    r.vpnState = QStringLiteral("connecting");
    r.endpoint = QStringLiteral("de1.example.test:51820");
    r.samples.insert(QStringLiteral("handshake"), QStringLiteral("stale"));
    return r;
}

// Parses every request body logged for the diagnostics path and collects its "reason", refused
// attempts included, in the order the emulator received them.
QStringList deliveredReasons(const kivemu::ServiceEmulator& emulator) {
    QStringList out;
    for (const auto& r : emulator.requestsTo("/v1/diagnostics/client")) {
        out.append(QString::fromStdString(kivemu::Json::parse(r.body.toStdString())["reason"].get<std::string>()));
    }
    return out;
}

TEST(DiagnosticsEmulator, DeliversPausesOn429AndFlushesLater) {
    kivemu::ServiceEmulator emulator;
    // Port 0 lets the system choose a free port; baseUrl() then tells the client where to connect.
    ASSERT_TRUE(emulator.listen(0));
    const QString token = emulator.mintSession().accessToken;
    QTemporaryDir dir;
    // A manual clock starts at a fixed time, so the pause is passed only by advancing it
    // explicitly.
    KIVManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
    DiagnosticsService service(KIVAPIClient(emulator.baseUrl(), clock), KIVAppLocations{.applicationSupport = dir.path()}, clock);

    runTask(service.upload(QStringLiteral("usr_1"), token, report(QStringLiteral("first"))));
    // The first report is delivered at once, so no queue file is written.
    EXPECT_FALSE(QFile::exists(service.queueURL(QStringLiteral("usr_1"))));

    kivemu::Fault limit;
    limit.path = "/v1/diagnostics/client";
    limit.status = 429;
    limit.body = R"({"message":"Too many reports"})";
    // With times = 1 only the next request is refused; later ones go through.
    limit.times = 1;
    emulator.addFault(limit);
    // The "limited" report gets the 429, which starts the pause. "paused" is only queued, and the
    // flush sends nothing, so two reports wait and the emulator has seen two requests.
    runTask(service.upload(QStringLiteral("usr_1"), token, report(QStringLiteral("limited"))));
    runTask(service.upload(QStringLiteral("usr_1"), token, report(QStringLiteral("paused"))));
    runTask(service.flush(QStringLiteral("usr_1"), token));
    EXPECT_EQ(service.loadQueue(QStringLiteral("usr_1")).size(), 2);
    EXPECT_EQ(emulator.requestsTo("/v1/diagnostics/client").size(), 2);

    // 60 seconds later the pause is over, and the flush sends both queued reports and removes the
    // file.
    clock.advance(60'000);
    runTask(service.flush(QStringLiteral("usr_1"), token));
    EXPECT_FALSE(QFile::exists(service.queueURL(QStringLiteral("usr_1"))));
    // The emulator logs the refused attempt too; each report reached it, in order.
    EXPECT_EQ(deliveredReasons(emulator), QStringList({"first", "limited", "limited", "paused"}));
}

// A flush that its refresh called off: the report on its way is the last one sent, the rest
// stay queued in order; one called off before its turn sends nothing.
TEST(DiagnosticsEmulator, AFlushCalledOffSendsNothingMore) {
    kivemu::ServiceEmulator emulator;
    ASSERT_TRUE(emulator.listen(0));
    const QString token = emulator.mintSession().accessToken;
    const QString account = QStringLiteral("usr_1");
    QTemporaryDir dir;
    KIVManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
    DiagnosticsService service(KIVAPIClient(emulator.baseUrl(), clock), KIVAppLocations{.applicationSupport = dir.path()}, clock);

    kivemu::Fault refused;
    refused.path = "/v1/diagnostics/client";
    refused.status = 500;
    // Without a times limit the fault refuses every request until clearFaults(), so all three
    // uploads end in the queue.
    emulator.addFault(refused);
    for (const char* reason : {"q1", "q2", "q3"}) runTask(service.upload(account, token, report(QString::fromLatin1(reason))));
    ASSERT_EQ(service.loadQueue(account).size(), 3);
    emulator.clearFaults();
    // Counting earlier requests lets the checks below look only at what this part sends.
    const qsizetype sentBefore = emulator.requestsTo("/v1/diagnostics/client").size();

    const auto calledOff = std::make_shared<Cancellation>();
    // A flush cancelled before it starts makes no request and keeps all three reports.
    calledOff->cancel();
    runTask(service.flush(account, token, calledOff));
    EXPECT_EQ(emulator.requestsTo("/v1/diagnostics/client").size(), sentBefore);
    EXPECT_EQ(service.loadQueue(account).size(), 3);

    kivemu::Fault held;
    held.path = "/v1/diagnostics/client";
    // hold keeps the next request open in the emulator until releaseHeld(). The flush task is made
    // but not awaited, so waitUntil waits for q1 to be held.
    held.hold = true;
    held.times = 1;
    emulator.addFault(held);
    const auto cancellation = std::make_shared<Cancellation>();
    auto flush = service.flush(account, token, cancellation);
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    // Cancelling while q1 is in flight and then releasing it lets q1 be delivered, while q2 and q3
    // are never sent.
    cancellation->cancel();
    emulator.releaseHeld();
    runTask(std::move(flush));

    EXPECT_EQ(deliveredReasons(emulator).mid(sentBefore), QStringList{"q1"});
    QStringList queued;
    for (const auto& r : service.loadQueue(account)) queued << r.reason;
    EXPECT_EQ(queued, QStringList({"q2", "q3"}));
}

}  // namespace
