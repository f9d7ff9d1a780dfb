#pragma once

#include "Models/SupportRecords.h"
#include "Services/APIClient/HttpTransport.h"
#include "Services/APIClient/KIVAPIClient.h"
#include "Support/OperationGeneration.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QWebSocket;

// Keeps one live WebSocket to the support chat while the user is signed in: asks for a
// socket ticket, opens the socket, hands snapshots and single-ticket updates to its owner,
// sends chat messages, and reopens 3 s after any failure, without limit. Its waits run on the
// API client's scheduler. A socket whose
// opening handshake outlasts the handshake time-out counts as failed. Main thread only.
//
// Every connectSocket() and close() starts a new connection generation; a ticket or a reopen that
// completes for an older generation is dropped and opens no socket. Events are decoded on a
// worker, one at a time in the order they came; one whose socket has failed or been replaced
// by then is dropped (the next socket's snapshot brings the chat anew).
class SupportSocketClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(bool isReconnecting READ isReconnecting NOTIFY isReconnectingChanged)
    // Null when there is no error text.
    Q_PROPERTY(QVariant lastError READ lastErrorValue NOTIFY lastErrorChanged)

public:
    using SnapshotCallback = std::function<void(QList<SupportTicket>)>;
    using TicketCallback = std::function<void(SupportTicket)>;

    static constexpr std::chrono::milliseconds defaultReconnectDelay{3000};
    // The API client's request time-out.
    static constexpr std::chrono::milliseconds defaultHandshakeTimeout{12000};
    static constexpr int goingAwayCloseCode = 1001;
    // The largest event taken, the same bound as a reply of the service; a larger one fails
    // the socket with the invalid-event text and the socket is reopened.
    static constexpr qint64 maxEventBytes = HttpTransport::maxBodyBytes;

    explicit SupportSocketClient(KIVAPIClient api,
                                 std::chrono::milliseconds reconnectDelay = defaultReconnectDelay,
                                 std::chrono::milliseconds handshakeTimeout = defaultHandshakeTimeout,
                                 QObject* parent = nullptr);
    ~SupportSocketClient() override;

    // Returns at once; (re)starts the connection for this token with these callbacks. The
    // callbacks run on the main thread.
    void connectSocket(QString accessToken, SnapshotCallback onSnapshot, TicketCallback onTicket);
    // Stops the connection and any pending reopen; the token and callbacks stay.
    void close();
    // True when the frame was handed to the open socket; false when nothing was sent, also
    // while the socket's handshake is still running (the caller then takes another way).
    bool send(const QString& body, const std::optional<QString>& subject = std::nullopt,
              const std::optional<QString>& ticketId = std::nullopt);

    bool isConnected() const { return isConnected_; }
    bool isReconnecting() const { return isReconnecting_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    QVariant lastErrorValue() const { return lastError_ ? QVariant(*lastError_) : QVariant(); }

    // The outgoing frame of a chat message (compact JSON), or nothing when none can be made.
    static std::optional<QByteArray> messageFrame(const QString& body, const std::optional<QString>& subject,
                                                  const std::optional<QString>& ticketId);

    static QString invalidEventText() {
        return QStringLiteral("Получили некорректное событие чата поддержки.");
    }

signals:
    void isConnectedChanged(bool isConnected);
    void isReconnectingChanged(bool isReconnecting);
    void lastErrorChanged();

private:
    static QCoro::Task<> open(QPointer<SupportSocketClient> self, KIVAPIClient api,
                              std::optional<QString> accessToken, OperationGeneration::Ticket generation);
    void startOpen();
    void adopt(QWebSocket* socket);
    void socketFailed(QWebSocket* socket, const QString& text);
    void handshakeExpired();
    void enqueue(QWebSocket* socket, QByteArray bytes);
    static QCoro::Task<> readEvents(QPointer<SupportSocketClient> self);
    void dispatch(const std::optional<SupportSocketEnvelope>& envelope);
    void scheduleReconnect();
    void dropSocket();

    void setConnected(bool value);
    void setReconnecting(bool value);
    void setLastError(std::optional<QString> value);

    KIVAPIClient api_;
    std::chrono::milliseconds reconnectDelay_;
    std::chrono::milliseconds handshakeTimeout_;
    QWebSocket* task_ = nullptr;
    bool taskFailed_ = false;
    // On the API client's scheduler.
    KIVTimer reconnectTimer_;
    KIVTimer handshakeTimer_;
    std::optional<QString> accessToken_;
    SnapshotCallback onSnapshot_;
    TicketCallback onTicket_;
    OperationGeneration generation_;
    struct PendingEvent {
        QPointer<QWebSocket> socket;
        QByteArray bytes;
    };
    std::deque<PendingEvent> events_;
    bool readingEvents_ = false;

    bool isConnected_ = false;
    bool isReconnecting_ = false;
    std::optional<QString> lastError_;
};
