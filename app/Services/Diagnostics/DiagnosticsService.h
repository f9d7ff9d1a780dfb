#pragma once

#include "Models/SupportRecords.h"
#include "Platform/KIVAppLocations.h"
#include "Services/APIClient/KIVAPIClient.h"
#include "Support/Cancellation.h"
#include "Support/Clock.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

// Delivers client diagnostics reports, keeping the ones that could not be sent in a small
// queue file and sending them again later, oldest first. After an HTTP 429 it only queues
// for a pause. Nothing here fails towards the caller.
//
// Each account has its own queue ("client-diagnostics-queue-<account key>.json" in "KIV
// Native", a JSON array of reports, written atomically, 0600): a report carries its account's
// device and endpoint, so it only ever goes out with that account's token.
//
// Operations run one at a time as a whole, across their network waits, in the order they
// were called: a report is never sent twice and a newer queue is never overwritten by an
// older one. Main thread only; calls may overlap freely.
class DiagnosticsService {
public:
    static constexpr qsizetype maxQueuedReports = 10;
    static constexpr std::chrono::milliseconds defaultRateLimitPause{60000};

    // `clock` must outlive the service.
    explicit DiagnosticsService(KIVAPIClient api, const KIVAppLocations& locations,
                                const KIVClock& clock = KIVClock::system(),
                                std::chrono::milliseconds rateLimitPause = defaultRateLimitPause);
    ~DiagnosticsService();

    DiagnosticsService(const DiagnosticsService&) = delete;
    DiagnosticsService& operator=(const DiagnosticsService&) = delete;

    // `account` is the signed-in user's id; `accessToken` is that account's.
    // Sends the account's queued reports and then this one, or queues it (only while paused,
    // or when it fails). `cancellation` is called off when the account ends: a report whose
    // turn comes after that is dropped, neither sent nor queued, and the queued ones stay.
    QCoro::Task<> upload(QString account, QString accessToken, ClientDiagnosticsReport report,
                         std::shared_ptr<const Cancellation> cancellation = {});
    // Sends the account's queued reports unless paused. Once `cancellation` is called off it
    // sends nothing more; what was not sent stays queued.
    QCoro::Task<> flush(QString account, QString accessToken, std::shared_ptr<const Cancellation> cancellation = {});

    // The end of the current pause, if one was started and not yet found over.
    std::optional<QDateTime> rateLimitedUntil() const;

    // The account's queue as stored (empty for a missing or unreadable file), at most the
    // last 10.
    QList<ClientDiagnosticsReport> loadQueue(const QString& account) const;
    QString queueURL(const QString& account) const;

private:
    struct Core;
    // Both operations hold the core, not the service: one that outlives its service still
    // ends cleanly, and the next in line still gets its turn.
    static QCoro::Task<> runUpload(std::shared_ptr<Core> core, QString queuePath, QString accessToken,
                                   ClientDiagnosticsReport report, std::shared_ptr<const Cancellation> cancellation);
    static QCoro::Task<> runFlush(std::shared_ptr<Core> core, QString queuePath, QString accessToken,
                                  std::shared_ptr<const Cancellation> cancellation);

    std::shared_ptr<Core> core_;
};
