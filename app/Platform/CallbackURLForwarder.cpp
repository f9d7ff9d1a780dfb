/*
 * Hands a launch's callback URL, or a bare "show" request, to the already running instance over a
 * Unix stream socket in a folder owned by the user and closed to everyone else. A later launch
 * uses `forward` or `requestShow`. These check the folder and the socket file, connect with
 * time-outs, send one newline-ended line and accept only the exact reply "ok\n". The running
 * instance's `CallbackURLReceiver::listen` prepares the folder and decides whether a socket file
 * belongs to a live instance or is stale. It then serves connections with a `QLocalServer`,
 * collecting each socket's bytes in `buffers_` until a newline arrives. An empty line emits
 * `showRequested`, and a valid URL line emits `urlReceived`.
 */
#include "Platform/CallbackURLForwarder.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray kAck = "ok\n";

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// The folder is a real folder (no link) of this user that nobody else can enter.
bool isPrivateFolder(const QString& folder) {
    struct stat st {};
    // `lstat` does not follow links, so a symlink to a private folder is rejected. The mode test
    // requires that no group or other permission bits are set.
    if (::lstat(nativePath(folder).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool fillAddress(const QString& path, sockaddr_un* address) {
    const QByteArray native = nativePath(path);
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // The buffer was zeroed and the test uses `>=`, so at least one zero byte always stays after
    // the copied path to terminate it.
    if (native.isEmpty() || size_t(native.size()) >= sizeof(address->sun_path)) return false;
    std::memcpy(address->sun_path, native.constData(), size_t(native.size()));
    return true;
}

// A connected stream socket to `path` with send and receive time-outs, or -1.
int connectTo(const QString& path, std::chrono::milliseconds timeout) {
    sockaddr_un address {};
    if (!fillAddress(path, &address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv {};
    tv.tv_sec = time_t(timeout.count() / 1000);
    // The time-out is split into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
    tv.tv_usec = suseconds_t((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isCallbackScheme(const QString& scheme) {
    return scheme == QLatin1String("kiv") || scheme == QLatin1String("tarnholm");
}

}  // namespace

namespace CallbackURLForwarding {

bool preparePrivateFolder(const QString& folder) {
    const QByteArray native = nativePath(folder);
    // An existing entry is accepted here only to be checked below, because `mkdir` fails with
    // `EEXIST` whatever kind of entry is there.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Permissions are changed only when group or other bits are set. The final check confirms that
    // the result is private.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) return false;
    return isPrivateFolder(folder);
}

std::optional<QUrl> callbackURLArgument(const QStringList& arguments) {
    // Index 0, the program name, is skipped. Only the first valid URL with a callback scheme is
    // returned, and later ones are ignored.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (url.isValid() && isCallbackScheme(url.scheme())) return url;
    }
    return std::nullopt;
}

namespace {

// Sends one message to the running instance and waits for its confirmation.
bool deliver(const QByteArray& message, const QString& folder, std::chrono::milliseconds timeout);

}  // namespace

bool forward(const QUrl& url, const QString& folder, std::chrono::milliseconds timeout) {
    const QByteArray message = url.toEncoded() + '\n';
    // The size includes the newline, so the encoded URL may be at most 8191 bytes. This matches
    // the receiver's limit on line length.
    if (!url.isValid() || message.size() > maxMessageBytes) return false;
    return deliver(message, folder, timeout);
}

bool requestShow(const QString& folder, std::chrono::milliseconds timeout) {
    // The empty line is the message that the receiver answers with `showRequested`.
    return deliver(QByteArray("\n"), folder, timeout);
}

namespace {

bool deliver(const QByteArray& message, const QString& folder, std::chrono::milliseconds timeout) {
    // Only a socket in the user's own private folder may see the URL (it carries the code).
    if (!isPrivateFolder(folder)) return false;
    struct stat st {};
    // The socket file must be a socket owned by this user before anything is sent to it.
    if (::lstat(nativePath(socketPath(folder)).constData(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != ::geteuid()) {
        return false;
    }

    const int fd = connectTo(socketPath(folder), timeout);
    if (fd < 0) return false;
    const char* p = message.constData();
    qsizetype left = message.size();
    while (left > 0) {
        // `MSG_NOSIGNAL` turns a peer that has closed into a send error instead of a `SIGPIPE`.
        // The loop resends the rest after a partial write.
        const ssize_t n = ::send(fd, p, size_t(left), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        p += n;
        left -= n;
    }
    QByteArray reply;
    char buffer[8];
    // Reading stops once three bytes have arrived, or at end of stream, error or the receive
    // time-out. A reply that is longer, shorter or different from "ok\n" counts as failure.
    while (reply.size() < kAck.size()) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buffer, n);
    }
    ::close(fd);
    return reply == kAck;
}

}  // namespace

}  // namespace CallbackURLForwarding

CallbackURLReceiver::CallbackURLReceiver(QString folder, std::chrono::milliseconds idleTimeout,
                                         std::shared_ptr<KIVScheduler> scheduler, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), idleTimeout_(idleTimeout), scheduler_(std::move(scheduler)) {}

CallbackURLReceiver::~CallbackURLReceiver() {
    if (server_) server_->close();  // removes the socket file
}

bool CallbackURLReceiver::isListening() const { return server_ && server_->isListening(); }

CallbackURLReceiver::ListenResult CallbackURLReceiver::listen() {
    if (isListening()) return ListenResult::listening;
    if (!CallbackURLForwarding::preparePrivateFolder(folder_)) return ListenResult::unavailable;

    const QString path = CallbackURLForwarding::socketPath(folder_);
    struct stat st {};
    // An existing non-socket entry at the path is left alone and reported as `unavailable`.
    if (::lstat(nativePath(path).constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return ListenResult::unavailable;
        // A connection that succeeds within 500 ms means a live instance owns the socket. A
        // refused connection means the file is stale.
        const int fd = connectTo(path, std::chrono::milliseconds(500));
        if (fd >= 0) {
            ::close(fd);
            return ListenResult::anotherInstance;
        }
        // Left behind by an instance that ended without cleaning up.
        ::unlink(nativePath(path).constData());
    }

    auto* server = new QLocalServer(this);
    // `UserAccessOption` limits the socket to the user, in addition to the private folder.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        return ListenResult::unavailable;
    }
    server_ = server;
    QObject::connect(server_, &QLocalServer::newConnection, this, &CallbackURLReceiver::onNewConnection);
    return ListenResult::listening;
}

void CallbackURLReceiver::onNewConnection() {
    // All pending connections are drained in one call, because a single `newConnection` signal can
    // cover several.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        buffers_.insert(socket, {});
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
        // The abort is tied to the socket's lifetime on `scheduler_`, so a client that never
        // finishes its line is dropped after `idleTimeout_`.
        scheduler_->callAfterOwnedBy(idleTimeout_, socket, [socket] { socket->abort(); });
        // Bytes that arrived before `readyRead` was connected are handled now.
        if (socket->bytesAvailable() > 0) onReadable(socket);
    }
}

void CallbackURLReceiver::onReadable(QLocalSocket* socket) {
    auto it = buffers_.find(socket);
    // A socket whose buffer was already removed, after a handled or refused line, is ignored.
    if (it == buffers_.end()) return;
    it->append(socket->readAll());
    const qsizetype end = it->indexOf('\n');
    if (end < 0) {
        // With no newline yet, the buffer may grow to 8191 bytes. At 8192 the client is dropped
        // without a reply.
        if (it->size() >= CallbackURLForwarding::maxMessageBytes) {
            buffers_.erase(it);
            socket->abort();
        }
        return;
    }
    const QByteArray line = it->left(end);
    // Only the first line is used. The buffer entry is dropped, so any later bytes on this socket
    // are ignored.
    buffers_.erase(it);
    if (end >= CallbackURLForwarding::maxMessageBytes) {
        socket->abort();
        return;
    }

    if (line.isEmpty()) {
        socket->write(kAck);
        socket->disconnectFromServer();
        emit showRequested();
        return;
    }
    // Invalid UTF-8, an invalid URL or a URL without a scheme aborts the connection without
    // "ok\n", so the sender reports failure. Any scheme is accepted here.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(line);
    const QUrl url(text, QUrl::StrictMode);
    if (decoder.hasError() || !url.isValid() || url.scheme().isEmpty()) {
        socket->abort();
        return;
    }
    socket->write(kAck);
    socket->disconnectFromServer();
    emit urlReceived(url);
}
