#include "Services/HelperLink/KIVHelperClient.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

KIVHelperError KIVHelperError::connectFailed(const QString& systemText) {
    return {Kind::connectFailed, systemText,
            QStringLiteral("could not connect to helper socket (") + systemText + u')'};
}

KIVHelperError KIVHelperError::commandFailed(const QString& reply) {
    return {Kind::commandFailed, reply, reply};
}

KIVHelperError KIVHelperError::socketCreateFailed() {
    return {Kind::socketCreateFailed, {}, QStringLiteral("could not create Unix socket")};
}

KIVHelperError KIVHelperError::writeFailed() {
    return {Kind::writeFailed, {}, QStringLiteral("could not write helper command")};
}

KIVHelperError KIVHelperError::readFailed() {
    return {Kind::readFailed, {}, QStringLiteral("could not read helper response")};
}

KIVHelperError KIVHelperError::invalidPath() {
    return {Kind::invalidPath, {}, QStringLiteral("invalid helper socket path")};
}

namespace {

constexpr qsizetype kMaxReplyBytes = 8192;
// The platform's path field is 104 bytes; a path must leave room for its terminator there.
constexpr qsizetype kMaxPathBytes = 103;

class SocketGuard {
public:
    explicit SocketGuard(int fd) : fd_(fd) {}
    ~SocketGuard() { ::close(fd_); }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The C library's English text for an error number, whatever the user's language: the
// status retry recognises a refused connection by it, as it does on the platform.
QString systemErrorText(int error) {
    if (const char* text = strerrordesc_np(error)) return QString::fromUtf8(text);
    return QStringLiteral("Unknown error ") + QString::number(error);
}

timeval toTimeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

// What an exchange on a worker hands back to the awaiting thread: errors travel as
// values, since a worker's exception does not cross the future.
struct ExchangeOutcome {
    QString reply;
    std::optional<KIVHelperError> error;
};

QFuture<ExchangeOutcome> startExchange(const KIVHelperCommand& command, const QString& socketPath,
                                       const KIVHelperTimings& timings) {
    return QtConcurrent::run(KIVHelperClient::exchangePool(), [command, socketPath, timings] {
        try {
            return ExchangeOutcome{sendUnixSocketCommand(command, socketPath, timings), {}};
        } catch (const KIVHelperError& error) {
            return ExchangeOutcome{{}, error};
        }
    });
}

// Parameters by value: the coroutine must not refer to the client, which may be a
// temporary gone before the exchange ends.
QCoro::Task<QString> runSend(KIVHelperCommand command, QString socketPath, KIVHelperTimings timings) {
    ExchangeOutcome outcome = co_await startExchange(command, socketPath, timings);
    if (outcome.error) throw *outcome.error;
    co_return outcome.reply;
}

QCoro::Task<QString> runStatus(QString socketPath, KIVHelperTimings timings,
                               std::shared_ptr<KIVScheduler> scheduler) {
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        ExchangeOutcome outcome =
            co_await startExchange(KIVHelperCommand::status(), socketPath, timings);
        if (!outcome.error) co_return outcome.reply;
        const KIVHelperError& error = *outcome.error;
        // A refusing socket means no daemon runs: say so at once.
        if (error.kind() == KIVHelperError::Kind::connectFailed &&
            error.payload().contains(QStringLiteral("connection refused"), Qt::CaseInsensitive)) {
            throw error;
        }
        if (attempt >= kAttempts) throw error;
        co_await scheduler->sleep(timings.statusRetryDelay);
    }
}

}  // namespace

QString sendUnixSocketCommand(const KIVHelperCommand& command, const QString& socketPath,
                              const KIVHelperTimings& timings) {
    return sendUnixSocketLine((command.line() + u'\n').toUtf8(), command.replyEndsAtClose(),
                              command.replyTimeout(timings), socketPath, timings);
}

QString sendUnixSocketLine(const QByteArray& line, bool replyEndsAtClose, std::chrono::milliseconds replyTimeout,
                           const QString& socketPath, const KIVHelperTimings& timings) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw KIVHelperError::socketCreateFailed();
    SocketGuard socket(fd);

    const timeval receiveTimeout = toTimeval(replyTimeout);
    const timeval sendTimeout = toTimeval(timings.sendTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    const QByteArray path = socketPath.toUtf8();
    if (path.size() > kMaxPathBytes) throw KIVHelperError::invalidPath();

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw KIVHelperError::connectFailed(systemErrorText(errno));
    }

    // MSG_NOSIGNAL: a daemon that has already closed the connection must not end the
    // application with a broken-pipe signal.
    const ssize_t written = ::send(fd, line.constData(), static_cast<size_t>(line.size()),
                                   MSG_NOSIGNAL);
    if (written != static_cast<ssize_t>(line.size())) throw KIVHelperError::writeFailed();

    const bool wholeStream = replyEndsAtClose;
    QByteArray reply;
    reply.reserve(256);
    while (reply.size() < kMaxReplyBytes) {
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n == 1) {
            reply.append(byte);
            if (byte == '\n' && !wholeStream) break;
            continue;
        }
        if (n == 0) {
            if (reply.isEmpty()) throw KIVHelperError::readFailed();
            break;
        }
        if (errno == EINTR) continue;
        throw KIVHelperError::readFailed();
    }
    return QString::fromUtf8(reply);
}

QCoro::Task<QString> KIVHelperClient::send(KIVHelperCommand command) const {
    return runSend(command, socketPath_, timings_);
}

QCoro::Task<QString> KIVHelperClient::sendStatus() const {
    return runStatus(socketPath_, timings_, scheduler_);
}

QThreadPool* KIVHelperClient::exchangePool() {
    // Enough workers for a status poll, a command, an interrupt and the installer's probes
    // to wait on the daemon side by side.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(8);
        return p;
    }();
    return pool;
}
