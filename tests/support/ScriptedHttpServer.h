#pragma once

// A tiny HTTP/1.1 server for the client's tests: answers each request with the next
// scripted reply and records what it received, headers in the order sent.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <optional>

class QTcpSocket;

struct ReceivedRequest {
    QByteArray method;
    QByteArray path;   // raw, without the query
    QByteArray query;  // raw, after "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray& name) const;  // case-insensitive
    QList<QByteArray> headerNames() const;
};

struct ScriptedReply {
    // respond: the head with Content-Length and the body. hold: nothing. drop: the
    // connection closes. garbage: bytes that are not HTTP. drip: the head without a length,
    // then one byte of body at each drip() of the server. stream: the head without a length,
    // then a body without end, as fast as the client reads it.
    enum class Kind { respond, hold, drop, garbage, drip, stream };
    Kind kind = Kind::respond;
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;  // sent after the standard ones
    // respond: the Content-Length sent (none: the body ends with the connection). A length
    // beyond the body leaves the connection open after it, waiting for the rest.
    std::optional<qint64> contentLength;

    static ScriptedReply json(int status, QByteArray body) {
        const qint64 length = body.size();
        return {Kind::respond, status, std::move(body), {}, length};
    }
    static ScriptedReply redirect(int status, const QUrl& location) {
        return {Kind::respond, status, {}, {{"Location", location.toEncoded()}}, 0};
    }
    // The body without a Content-Length: it ends when the connection closes.
    static ScriptedReply unannounced(int status, QByteArray body) {
        return {Kind::respond, status, std::move(body), {}, std::nullopt};
    }
    // Only the head, announcing `length` bytes that never come.
    static ScriptedReply announced(int status, qint64 length) {
        return {Kind::respond, status, {}, {}, length};
    }
    // `body` one byte per drip(), the connection closed after its last; an empty body drips
    // blanks without end.
    static ScriptedReply drip(int status, QByteArray body = {}) {
        return {Kind::drip, status, std::move(body), {}, std::nullopt};
    }
    static ScriptedReply stream(int status) { return {Kind::stream, status, {}, {}, std::nullopt}; }
    static ScriptedReply hold() { return {Kind::hold, 0, {}, {}, std::nullopt}; }
    static ScriptedReply drop() { return {Kind::drop, 0, {}, {}, std::nullopt}; }
    static ScriptedReply garbage() { return {Kind::garbage, 0, {}, {}, std::nullopt}; }
};

class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    ScriptedHttpServer();
    ~ScriptedHttpServer() override;

    quint16 port() const { return server_.serverPort(); }
    // "http://127.0.0.1:<port>" followed by `suffix`.
    QUrl url(const QString& suffix = {}) const;

    // Replies in order; once used up, every request gets 200 "{}".
    void script(ScriptedReply reply) { replies_.append(std::move(reply)); }
    const QList<ReceivedRequest>& received() const { return received_; }
    // Sends the next byte of every drip reply whose client is still there; how many went.
    int drip();
    // Connections of drip replies still open.
    int openDrips() const;
    // Body bytes that stream replies have written, all connections together.
    qint64 streamedBytes() const { return streamed_; }

private:
    struct Drip {
        QPointer<QTcpSocket> socket;
        QByteArray body;
        qsizetype next = 0;
    };

    void onConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const ScriptedReply& reply);
    void stream(QTcpSocket* socket);

    QTcpServer server_;
    QList<ScriptedReply> replies_;
    QList<ReceivedRequest> received_;
    QList<Drip> drips_;
    qint64 streamed_ = 0;
};
