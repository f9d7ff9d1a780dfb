/*
 * Sends diagnostics reports through the API client, one operation at a time for each service.
 * upload() and flush() hand the shared Core to runUpload() or runFlush(), and each of those waits
 * for a turn from SerialTurns and holds it in a Turn until it ends. Each run loads the account's
 * queue file, sends the queued reports oldest first, then (for an upload) the new report, and
 * saves what was not delivered; an empty result removes the file. A rate-limited answer starts a
 * pause in the Core and stops sending. While paused, an upload only appends to the queue and a
 * flush does nothing.
 */
#include "Services/Diagnostics/DiagnosticsService.h"

#include "Support/BoundedFile.h"
#include "Support/PrivateFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <coroutine>
#include <deque>

namespace {

// The account's key in the file name: a digest, so any user id makes a plain, distinct name.
QString queueFileName(const QString& account) {
    // Only the first 16 bytes of the SHA-256 digest are used; as hex they give 32 digits, so every
    // account's file name has the same length and contains only hex digits.
    const QByteArray digest = QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("client-diagnostics-queue-") + QString::fromLatin1(digest.left(16).toHex()) +
           QStringLiteral(".json");
}

}  // namespace

// Not anonymous: the frames of runUpload() and runFlush(), which have external linkage, hold
// these (see ASYNC.md).
namespace DiagnosticsServiceDetail {

// Lets one operation run at a time, across its suspensions; the others wait their turn in
// the order they asked. Main thread only.
class SerialTurns {
public:
    // Owns the turn once the awaiter has let the coroutine through. Destroying it on any co_return
    // or exception releases the turn. A moved-from Turn owns nothing, so a turn is released
    // exactly once.
    class Turn {
    public:
        explicit Turn(SerialTurns* owner) : owner_(owner) {}
        Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (owner_) owner_->release();
        }

    private:
        SerialTurns* owner_;
    };

    struct Awaiter {
        SerialTurns* owner;
        // If the service is free, the caller takes the turn without suspending. If it is busy, the
        // coroutine suspends and await_suspend queues its handle; release() later resumes it with
        // busy_ still true, so it already holds the turn.
        bool await_ready() noexcept {
            if (owner->busy_) return false;
            owner->busy_ = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { owner->waiting_.push_back(handle); }
        void await_resume() noexcept {}
    };

    // Waits for the turn; the caller then holds it in a Turn. (No value comes out of the
    // co_await itself: GCC 12 may destroy such a temporary twice.)
    Awaiter next() { return Awaiter{this}; }

private:
    // Runs inside the previous holder's Turn destructor. The next waiter is resumed right there
    // and runs until its own first suspension before the releasing coroutine finishes ending.
    void release() {
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        // The turn passes straight on; the service stays busy.
        const std::coroutine_handle<> next = waiting_.front();
        waiting_.pop_front();
        next.resume();
    }

    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiting_;
};

enum class Delivery { delivered, rateLimited, failed };

}  // namespace DiagnosticsServiceDetail

namespace {

using DiagnosticsServiceDetail::Delivery;
using DiagnosticsServiceDetail::SerialTurns;

// A null cancellation means the operation can never be called off.
bool calledOff(const std::shared_ptr<const Cancellation>& cancellation) {
    return cancellation && cancellation->isCancelled();
}

// Turns every outcome of the API call into a Delivery, so the callers' loops never see an
// exception. A failure that isRateLimitedAPIError recognises becomes rateLimited; any other
// failure becomes failed.
QCoro::Task<Delivery> deliver(KIVAPIClient api, QString accessToken, ClientDiagnosticsReport report) {
    try {
        co_await api.submitClientDiagnostics(std::move(accessToken), std::move(report));
        co_return Delivery::delivered;
    } catch (...) {
        co_return isRateLimitedAPIError(std::current_exception()) ? Delivery::rateLimited : Delivery::failed;
    }
}

}  // namespace

struct DiagnosticsService::Core {
    KIVAPIClient api;
    QString folder;
    const KIVClock* clock;
    std::chrono::milliseconds pause;
    std::optional<QDateTime> rateLimitedUntil;
    SerialTurns turns;

    // Clears a pause that has ended, so rateLimitedUntil() stops reporting it once a check has
    // found it over. A pause ending exactly now already counts as over.
    bool isRateLimited() {
        if (!rateLimitedUntil) return false;
        if (*rateLimitedUntil > clock->now()) return true;
        rateLimitedUntil.reset();
        return false;
    }

    // Each rate-limited answer restarts the pause from now; with the default 60000 ms, uploads
    // only queue for the next 60 seconds.
    void startPause() { rateLimitedUntil = clock->now().addMSecs(pause.count()); }

    QString queuePath(const QString& account) const { return folder + u'/' + queueFileName(account); }

    // A file that cannot be read or decoded gives an empty queue. Of more than maxQueuedReports
    // entries only the newest are kept: with 12 stored, entries 2 to 11 remain.
    static QList<ClientDiagnosticsReport> loadQueue(const QString& queuePath) {
        const BoundedFile::Read file = BoundedFile::read(queuePath);
        if (!file.ok()) return {};
        try {
            QList<ClientDiagnosticsReport> queue = decodeJson<QList<ClientDiagnosticsReport>>(file.bytes);
            if (queue.size() > maxQueuedReports) queue = queue.mid(queue.size() - maxQueuedReports);
            return queue;
        } catch (...) {
            return {};
        }
    }

    static void saveQueue(const QString& queuePath, QList<ClientDiagnosticsReport> queue) {
        // Every failure is ignored: a queue that cannot be stored is lost, the caller goes on.
        if (queue.isEmpty()) {
            QFile::remove(queuePath);
            return;
        }
        // Trimming here bounds the file even when a paused upload appends an 11th report to a full
        // queue of 10; the oldest report is then dropped.
        if (queue.size() > maxQueuedReports) queue = queue.mid(queue.size() - maxQueuedReports);
        QByteArray bytes;
        try {
            bytes = encodeJson(queue);
        } catch (...) {
            return;
        }
        // The results of mkpath and of the write are not checked, as the comment above says.
        QDir().mkpath(QFileInfo(queuePath).path());
        PrivateFile::writeAtomically(queuePath, bytes);
    }
};

// Only the folder is taken from locations; each account's queue path is built under it when
// needed.
DiagnosticsService::DiagnosticsService(KIVAPIClient api, const KIVAppLocations& locations, const KIVClock& clock,
                                       std::chrono::milliseconds rateLimitPause)
    : core_(std::make_shared<Core>(
          Core{std::move(api), locations.nativeFolder(), &clock, rateLimitPause, std::nullopt, {}})) {}

DiagnosticsService::~DiagnosticsService() = default;

QCoro::Task<> DiagnosticsService::upload(QString account, QString accessToken, ClientDiagnosticsReport report,
                                         std::shared_ptr<const Cancellation> cancellation) {
    return runUpload(core_, core_->queuePath(account), std::move(accessToken), std::move(report),
                     std::move(cancellation));
}

QCoro::Task<> DiagnosticsService::flush(QString account, QString accessToken,
                                        std::shared_ptr<const Cancellation> cancellation) {
    return runFlush(core_, core_->queuePath(account), std::move(accessToken), std::move(cancellation));
}

std::optional<QDateTime> DiagnosticsService::rateLimitedUntil() const { return core_->rateLimitedUntil; }

QList<ClientDiagnosticsReport> DiagnosticsService::loadQueue(const QString& account) const {
    return Core::loadQueue(core_->queuePath(account));
}

QString DiagnosticsService::queueURL(const QString& account) const { return core_->queuePath(account); }

QCoro::Task<> DiagnosticsService::runUpload(std::shared_ptr<Core> core, QString queuePath, QString accessToken,
                                            ClientDiagnosticsReport report,
                                            std::shared_ptr<const Cancellation> cancellation) {
    co_await core->turns.next();
    // The Turn is made right after the wait, so every co_return below releases the turn, the early
    // cancellation check included.
    const SerialTurns::Turn turn(&core->turns);
    if (calledOff(cancellation)) co_return;

    // While paused nothing is sent: the new report goes to the end of the queue, and saveQueue
    // keeps the newest 10.
    if (core->isRateLimited()) {
        QList<ClientDiagnosticsReport> queue = Core::loadQueue(queuePath);
        queue.append(report);
        Core::saveQueue(queuePath, queue);
        co_return;
    }

    const QList<ClientDiagnosticsReport> queued = Core::loadQueue(queuePath);
    QList<ClientDiagnosticsReport> failed;
    for (qsizetype i = 0; i < queued.size(); ++i) {
        // Called off: what was not sent stays queued, and the new report goes nowhere.
        if (calledOff(cancellation)) {
            failed.append(queued.mid(i));
            Core::saveQueue(queuePath, failed);
            co_return;
        }
        // A plain failure keeps that report and moves on to the next one, so the saved queue stays
        // oldest first.
        const Delivery delivery = co_await deliver(core->api, accessToken, queued[i]);
        if (delivery == Delivery::delivered) continue;
        failed.append(queued[i]);
        // Rate limited: the failed report, every later queued report and then the new report are
        // saved in that order, and nothing more is tried during the pause.
        if (delivery == Delivery::rateLimited) {
            core->startPause();
            failed.append(queued.mid(i + 1));
            failed.append(report);
            Core::saveQueue(queuePath, failed);
            co_return;
        }
    }

    // Cancelled after the queue was sent: the new report is dropped and only the undelivered
    // queued reports are saved.
    if (calledOff(cancellation)) {
        Core::saveQueue(queuePath, failed);
        co_return;
    }
    const Delivery delivery = co_await deliver(core->api, accessToken, report);
    if (delivery != Delivery::delivered) {
        if (delivery == Delivery::rateLimited) core->startPause();
        failed.append(report);
    }
    // Saved even when failed is empty; that removes the queue file once everything has been
    // delivered.
    Core::saveQueue(queuePath, failed);
}

QCoro::Task<> DiagnosticsService::runFlush(std::shared_ptr<Core> core, QString queuePath, QString accessToken,
                                           std::shared_ptr<const Cancellation> cancellation) {
    co_await core->turns.next();
    const SerialTurns::Turn turn(&core->turns);
    if (calledOff(cancellation)) co_return;

    // The same check as isRateLimited(): during a pause a flush returns without reading or
    // rewriting the queue file.
    if (core->rateLimitedUntil) {
        if (*core->rateLimitedUntil > core->clock->now()) co_return;
        core->rateLimitedUntil.reset();
    }

    const QList<ClientDiagnosticsReport> queued = Core::loadQueue(queuePath);
    QList<ClientDiagnosticsReport> kept;
    for (qsizetype i = 0; i < queued.size(); ++i) {
        // Called off: the rest stays queued for a later flush.
        if (calledOff(cancellation)) {
            kept.append(queued.mid(i));
            break;
        }
        const Delivery delivery = co_await deliver(core->api, accessToken, queued[i]);
        if (delivery == Delivery::delivered) continue;
        kept.append(queued[i]);
        if (delivery == Delivery::rateLimited) {
            core->startPause();
            kept.append(queued.mid(i + 1));
            break;
        }
    }
    // An empty kept list removes the file; after a cancellation or a rate limit the unsent reports
    // remain in their order.
    Core::saveQueue(queuePath, kept);
}
