#pragma once

#include "Services/HelperLink/KIVHelperCommand.h"
#include "Support/KIVError.h"
#include "Support/Scheduler.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

class QThreadPool;

// The control-socket exchange's error. Its English texts reach users only through
// KIVUserFacingText.
class KIVHelperError : public KIVError {
public:
    enum class Kind {
        connectFailed,
        commandFailed,
        socketCreateFailed,
        writeFailed,
        readFailed,
        invalidPath,
    };

    // `systemText` is the C library's text for the connect's error number.
    static KIVHelperError connectFailed(const QString& systemText);
    // Raised by the helper model for a reply that is not "ok"; carries the raw reply.
    static KIVHelperError commandFailed(const QString& reply);
    static KIVHelperError socketCreateFailed();
    static KIVHelperError writeFailed();
    static KIVHelperError readFailed();
    static KIVHelperError invalidPath();

    Kind kind() const { return kind_; }
    // The text of connectFailed and commandFailed; empty for the other kinds.
    const QString& payload() const { return payload_; }

private:
    KIVHelperError(Kind kind, QString payload, QString description)
        : KIVError(std::move(description)), kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    QString payload_;
};

// How long one exchange may wait, and the pause between status attempts. Tests shorten them.
struct KIVHelperTimings {
    std::chrono::milliseconds sendTimeout{5000};
    std::chrono::milliseconds receiveTimeout{5000};
    // The daemon answers an up command only when its bring-up has ended, and a bring-up with
    // thousands of split routes (one route process each) takes far longer than 5 s: it may
    // hold the daemon's operation lock up to its stale age, 60 s. Two busy cores took up to
    // 5 s, loaded machines up to 40 s; twice the lock's age leaves room beyond both.
    std::chrono::milliseconds upReceiveTimeout{120000};
    std::chrono::milliseconds statusRetryDelay{120};
};

// One blocking exchange: connect, write one command line, read one reply, close. Returns
// the raw reply (with its final newline when the daemon sent one); throws KIVHelperError.
// Never call it on the main thread.
QString sendUnixSocketCommand(const KIVHelperCommand& command, const QString& socketPath,
                              const KIVHelperTimings& timings = {});
// Its framing layer: `line` goes out as it is, and the reply ends at its first newline unless
// `replyEndsAtClose`. Only sendUnixSocketCommand and the framing's tests call it.
QString sendUnixSocketLine(const QByteArray& line, bool replyEndsAtClose, std::chrono::milliseconds replyTimeout,
                           const QString& socketPath, const KIVHelperTimings& timings);

// The asynchronous front of the exchange. Each exchange runs on a worker of a pool of its
// own and always runs to its end, whether or not anybody still awaits it.
class KIVHelperClient {
public:
    explicit KIVHelperClient(QString socketPath, KIVHelperTimings timings = {},
                             std::shared_ptr<KIVScheduler> scheduler = KIVScheduler::precise())
        : socketPath_(std::move(socketPath)), timings_(timings), scheduler_(std::move(scheduler)) {}

    const QString& socketPath() const { return socketPath_; }
    const KIVHelperTimings& timings() const { return timings_; }
    const std::shared_ptr<KIVScheduler>& scheduler() const { return scheduler_; }

    // Sends one command and returns the raw reply; throws KIVHelperError.
    QCoro::Task<QString> send(KIVHelperCommand command) const;

    // "status", up to three attempts 120 ms apart; a refused connection is not retried.
    QCoro::Task<QString> sendStatus() const;

    // The workers of every exchange (exposed so tests can wait until all have ended).
    static QThreadPool* exchangePool();

private:
    QString socketPath_;
    KIVHelperTimings timings_;
    // Paces the status attempts.
    std::shared_ptr<KIVScheduler> scheduler_;
};
