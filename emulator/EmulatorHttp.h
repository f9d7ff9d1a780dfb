#pragma once

// A small HTTP/1.1 server on QTcpServer. The emulator needs what ready-made servers hide:
// replies that are held or delayed past the client's time-out, connections dropped
// without a reply, the exact header order of each request, and the hand-over of a raw
// socket to the WebSocket server after the upgrade request has been seen.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <memory>

class QTcpSocket;

namespace kivemu {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // the request target exactly as received
    QByteArray path;    // percent-decoded path, without the query
    QByteArray query;   // raw query after "?", as received (still percent-encoded)
    QByteArray version;
    HeaderList headers;  // in the order received, names as sent
    QByteArray body;

    // First header of that name, compared case-insensitively; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // Query items, percent-decoded ("+" stays "+"), in order.
    QList<QPair<QString, QString>> queryItems() const;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;  // Content-Length and Connection are added when sent
    QByteArray body;

    static HttpResponse json(int status, const QByteArray& body);
    static HttpResponse html(int status, const QByteArray& body);
    // {"message": text}: the service's failure form.
    static HttpResponse message(int status, const QString& text);
    static HttpResponse redirect(const QByteArray& location);
};

class HttpConnection;

// One request awaiting its reply. Replies may come later (held or delayed) or never
// (dropped); once the client has gone, responding does nothing.
class HttpExchange {
public:
    HttpExchange(HttpConnection* connection, HttpRequest request);

    const HttpRequest& request() const { return request_; }
    bool isOpen() const;
    // The client's connection is still there (a reply may be on its way).
    bool isConnected() const { return !connection_.isNull(); }
    bool isDone() const { return done_; }
    void respond(const HttpResponse& response);
    // Closes the connection without a reply.
    void drop();
    // The reply's head without a length; its body follows in pieces (sendMore), and the
    // connection's close ends it (finish).
    void beginUnsized(const HttpResponse& response);
    void sendMore(const QByteArray& bytes);
    void finish();

private:
    QPointer<HttpConnection> connection_;
    HttpRequest request_;
    bool done_ = false;
};

using ExchangePtr = std::shared_ptr<HttpExchange>;

class EmulatorHttpServer : public QObject {
    Q_OBJECT
public:
    using RequestHandler = std::function<void(const ExchangePtr&)>;
    // Gets the socket with the upgrade request still unread; returns false to let the
    // request go on as ordinary HTTP (the route then answers it).
    using UpgradeHandler = std::function<bool(QTcpSocket*, const HttpRequest&)>;

    explicit EmulatorHttpServer(QObject* parent = nullptr);
    ~EmulatorHttpServer() override;

    // Loopback only; port 0 picks a free port.
    bool listen(quint16 port);
    quint16 port() const;
    QString errorString() const;

    void setRequestHandler(RequestHandler handler) { handler_ = std::move(handler); }
    void setUpgradeHandler(UpgradeHandler handler) { upgrade_ = std::move(handler); }

private:
    friend class HttpConnection;
    QTcpServer server_;
    RequestHandler handler_;
    UpgradeHandler upgrade_;
};

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(EmulatorHttpServer* server, QTcpSocket* socket);

    void send(const HttpResponse& response, bool keepAlive);
    void sendHead(const HttpResponse& response);
    void sendRaw(const QByteArray& bytes);
    void close();
    void abortConnection();

private:
    void onReadyRead();
    void failAndClose(int status, const char* text);

    EmulatorHttpServer* server_;
    QTcpSocket* socket_;
    enum class Phase { Head, Body, Waiting, Closed } phase_ = Phase::Head;
    HttpRequest pending_;
    qint64 bodyLength_ = 0;
    bool keepAlive_ = true;
};

QByteArray reasonPhrase(int status);

}  // namespace kivemu
