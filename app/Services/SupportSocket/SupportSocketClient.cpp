/*
 * Runs the support chat's socket as a series of generations. connectSocket and close bump the
 * generation; open fetches a socket URL through the API client and, if its generation is still
 * current, adopts a new QWebSocket. Every later failure funnels through socketFailed into one
 * delayed reopen by reconnectTimer_. task_ is the single current socket and taskFailed_ marks it
 * spent, and socket signals, queued events and the handshake timer all check both before acting.
 * Incoming frames are queued in events_, decoded one at a time on a background task by readEvents,
 * and dispatched to the owner's callbacks by envelope type.
 */
#include "Services/SupportSocket/SupportSocketClient.h"

#include "Services/APIClient/URLError.h"
#include "Support/Background.h"

#include <QWebSocket>

namespace {

// What a socket failure reads like, in the platform's words.
QString failureText(QAbstractSocket::SocketError error) {
    // Only four errors get their own text; every other socket error, RemoteHostClosedError among
    // them, reads as a lost connection.
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return URLError::descriptionFor(URLError::cannotConnectToHost);
        case QAbstractSocket::HostNotFoundError:
            return URLError::descriptionFor(URLError::cannotFindHost);
        case QAbstractSocket::SocketTimeoutError:
            return URLError::descriptionFor(URLError::timedOut);
        case QAbstractSocket::SslHandshakeFailedError:
            return URLError::descriptionFor(URLError::secureConnectionFailed);
        default:
            return URLError::descriptionFor(URLError::networkConnectionLost);
    }
}

// A socket the server closed without a transport error.
QString closedText() { return QStringLiteral("The operation couldn\u2019t be completed. Socket is not connected"); }

// How long a socket we closed may take to finish its closing handshake.
constexpr std::chrono::milliseconds kClosingGrace{5000};

}  // namespace

SupportSocketClient::SupportSocketClient(KIVAPIClient api, std::chrono::milliseconds reconnectDelay,
                                         std::chrono::milliseconds handshakeTimeout, QObject* parent)
    : QObject(parent),
      api_(std::move(api)),
      reconnectDelay_(reconnectDelay),
      handshakeTimeout_(handshakeTimeout),
      reconnectTimer_(api_.scheduler(), this, [this] { startOpen(); }),
      handshakeTimer_(api_.scheduler(), this, [this] { handshakeExpired(); }) {}

SupportSocketClient::~SupportSocketClient() = default;

void SupportSocketClient::connectSocket(QString accessToken, SnapshotCallback onSnapshot, TicketCallback onTicket) {
    // The old socket is detached first, so its closing signals cannot mark the new connection
    // failed or schedule a reopen.
    dropSocket();
    reconnectTimer_.stop();
    setConnected(false);
    setReconnecting(false);
    accessToken_ = std::move(accessToken);
    onSnapshot_ = std::move(onSnapshot);
    onTicket_ = std::move(onTicket);
    // Bumping the generation makes an open() still waiting on its socket URL end without opening a
    // socket.
    generation_.next();
    startOpen();
}

void SupportSocketClient::close() {
    reconnectTimer_.stop();
    dropSocket();
    setConnected(false);
    setReconnecting(false);
    // Token and callbacks stay, so nothing reopens until connectSocket is called again; the bump
    // also voids any open() in flight.
    generation_.next();
}

// open is a static coroutine given copies of the client and token plus a QPointer, so it can
// outlive this object and check afterwards whether the object still exists.
void SupportSocketClient::startOpen() { open(QPointer<SupportSocketClient>(this), api_, accessToken_, generation_.current()); }

QCoro::Task<> SupportSocketClient::open(QPointer<SupportSocketClient> self, KIVAPIClient api,
                                        std::optional<QString> accessToken, OperationGeneration::Ticket generation) {
    // No token ends the attempt with no error and no scheduled reopen.
    if (!accessToken) co_return;

    QUrl url;
    std::optional<QString> error;
    try {
        url = co_await api.supportWebSocketURL(*accessToken);
    } catch (const std::exception& e) {
        error = localizedDescription(e);
    } catch (...) {
        error = URLError::descriptionFor(URLError::unknown);
    }
    // A close() or a newer connectSocket() came first: this attempt is over.
    if (!self || !self->generation_.isCurrent(generation)) co_return;
    // A failed socket URL request is retried after the reconnect delay, just like a failed socket.
    if (error) {
        self->setLastError(error);
        self->scheduleReconnect();
        co_return;
    }

    // Parented to the client, so it is destroyed with the client if dropSocket has not released it
    // first.
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, self);
    self->adopt(socket);
    // Connected at once, without waiting for the server's first frame.
    self->setConnected(true);
    self->setReconnecting(false);
    self->setLastError(std::nullopt);
    // An observer of those changes may have closed the connection already.
    if (!self || self->task_ != socket) co_return;
    // Without an answer to the upgrade the socket would count as connected for ever.
    self->handshakeTimer_.start(self->handshakeTimeout_);
    socket->open(url);
}

void SupportSocketClient::adopt(QWebSocket* socket) {
    dropSocket();
    task_ = socket;
    taskFailed_ = false;
    // Bounds both single frames and reassembled messages, so the stateChanged handler below sees a
    // too-much-data close for either.
    socket->setMaxAllowedIncomingFrameSize(quint64(maxEventBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(maxEventBytes));

    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] {
        // Only the current socket's upgrade stops the timer; a replaced socket's late connect
        // changes nothing.
        if (socket == task_) handshakeTimer_.stop();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, socket](const QString& text) { enqueue(socket, text.toUtf8()); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, socket](const QByteArray& bytes) { enqueue(socket, bytes); });
    // An event over the bound: the socket starts its closing handshake itself and would wait
    // for the server's answer, which a misbehaving server may never send.
    QObject::connect(socket, &QWebSocket::stateChanged, this, [this, socket](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::ClosingState || socket->closeCode() != QWebSocketProtocol::CloseCodeTooMuchData) {
            return;
        }
        socketFailed(socket, invalidEventText());
        socket->abort();
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket](QAbstractSocket::SocketError error) { socketFailed(socket, failureText(error)); });
    // A disconnect after an error also reaches socketFailed, but the taskFailed_ guard keeps it
    // from counting twice.
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { socketFailed(socket, closedText()); });
}

void SupportSocketClient::dropSocket() {
    // Cleared before any signal can run, so handlers that compare against task_ already see the
    // socket as replaced.
    QWebSocket* socket = std::exchange(task_, nullptr);
    handshakeTimer_.stop();
    // Queued events of the old socket are discarded; an event already being decoded is dropped by
    // the task_ check in readEvents.
    events_.clear();
    if (!socket) return;
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    // A socket that is still open gets a going-away close and is deleted once it disconnects, or
    // aborted after the grace period if the server never completes the close.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    api_.scheduler()->callAfterOwnedBy(kClosingGrace, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

void SupportSocketClient::socketFailed(QWebSocket* socket, const QString& text) {
    // Signals from a replaced socket, or a second failure of the same socket, are ignored, so one
    // failure schedules only one reopen.
    if (socket != task_ || taskFailed_) return;
    // The failed socket stays current until a reopen replaces it.
    taskFailed_ = true;
    handshakeTimer_.stop();
    setConnected(false);
    setLastError(text);
    scheduleReconnect();
}

void SupportSocketClient::handshakeExpired() {
    QWebSocket* socket = task_;
    if (!socket || taskFailed_) return;
    // Failed first, so the abort's own error and disconnect find the socket failed already.
    socketFailed(socket, URLError::descriptionFor(URLError::timedOut));
    socket->abort();
}

void SupportSocketClient::enqueue(QWebSocket* socket, QByteArray bytes) {
    // Frames that arrive after a failure are dropped, in line with readEvents, which checks the
    // socket again after each decode.
    if (socket != task_ || taskFailed_) return;
    events_.push_back({socket, std::move(bytes)});
    // Only one reader runs at a time; a reader already looping picks this event up, which keeps
    // events in arrival order.
    if (!readingEvents_) readEvents(QPointer<SupportSocketClient>(this));
}

QCoro::Task<> SupportSocketClient::readEvents(QPointer<SupportSocketClient> self) {
    self->readingEvents_ = true;
    while (self && !self->events_.empty()) {
        PendingEvent event = std::move(self->events_.front());
        self->events_.pop_front();
        // A snapshot can be megabytes long; the window keeps drawing while it is read.
        auto decoding = Background::run([bytes = std::move(event.bytes)]() -> std::optional<SupportSocketEnvelope> {
            try {
                return decodeJson<SupportSocketEnvelope>(bytes);
            } catch (...) {
                return std::nullopt;
            }
        });
        // During the wait, new events may be queued and the socket may fail or be replaced; both
        // are checked after the await.
        const std::optional<SupportSocketEnvelope> envelope = co_await std::move(decoding);
        if (!self) co_return;
        // The QPointer turns null when the socket is deleted, so a freed socket never compares
        // equal to task_.
        if (event.socket && event.socket == self->task_ && !self->taskFailed_) self->dispatch(envelope);
    }
    if (self) self->readingEvents_ = false;
}

void SupportSocketClient::dispatch(const std::optional<SupportSocketEnvelope>& decoded) {
    // An event that did not decode only sets the error text; the socket stays open.
    if (!decoded) {
        setLastError(invalidEventText());
        return;
    }
    const SupportSocketEnvelope& envelope = *decoded;
    if (envelope.type == QLatin1String("support.snapshot")) {
        // Copies: a callback may reconnect and replace the callbacks.
        const SnapshotCallback onSnapshot = onSnapshot_;
        if (onSnapshot) onSnapshot(envelope.tickets.value_or(QList<SupportTicket>{}));
    } else if (envelope.type == QLatin1String("support.ticket")) {
        const TicketCallback onTicket = onTicket_;
        if (envelope.ticket && onTicket) onTicket(*envelope.ticket);
    } else if (envelope.type == QLatin1String("support.error")) {
        setLastError(envelope.message);
    }
}

void SupportSocketClient::scheduleReconnect() {
    // A running timer is left alone, so repeated failures do not push the reopen further out.
    if (reconnectTimer_.isActive()) return;
    setReconnecting(true);
    reconnectTimer_.start(reconnectDelay_);
}

std::optional<QByteArray> SupportSocketClient::messageFrame(const QString& body, const std::optional<QString>& subject,
                                                            const std::optional<QString>& ticketId) {
    try {
        Json frame{{"type", "support.message"}, {"body", body.toStdString()}};
        // An empty subject or ticket id is left out of the frame rather than sent as an empty
        // field.
        if (subject && !subject->isEmpty()) frame["subject"] = subject->toStdString();
        if (ticketId && !ticketId->isEmpty()) frame["ticket_id"] = ticketId->toStdString();
        return QByteArray::fromStdString(frame.dump());
    } catch (...) {
        return std::nullopt;
    }
}

bool SupportSocketClient::send(const QString& body, const std::optional<QString>& subject,
                               const std::optional<QString>& ticketId) {
    if (!task_ || !isConnected_) return false;
    // A frame held back during the handshake would be lost if the upgrade then failed, with
    // the caller told it was sent.
    if (taskFailed_ || task_->state() != QAbstractSocket::ConnectedState) return false;
    const std::optional<QByteArray> frame = messageFrame(body, subject, ticketId);
    if (!frame) return false;
    task_->sendTextMessage(QString::fromUtf8(*frame));
    return true;
}

void SupportSocketClient::setConnected(bool value) {
    // Each setter emits only on an actual change, so repeated calls with the same value notify
    // nobody.
    if (isConnected_ == value) return;
    isConnected_ = value;
    emit isConnectedChanged(value);
}

void SupportSocketClient::setReconnecting(bool value) {
    if (isReconnecting_ == value) return;
    isReconnecting_ = value;
    emit isReconnectingChanged(value);
}

void SupportSocketClient::setLastError(std::optional<QString> value) {
    if (lastError_ == value) return;
    lastError_ = std::move(value);
    emit lastErrorChanged();
}
