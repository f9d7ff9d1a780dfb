#pragma once

// A tiny HTTP/1.1 server for the client's tests: answers each request with the next
// scripted reply and records what it received, headers in the order sent.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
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
    enum class Kind { respond, hold, drop, garbage };
    Kind kind = Kind::respond;
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;  // sent after the standard ones

    static ScriptedReply json(int status, QByteArray body) {
        return {Kind::respond, status, std::move(body), {}};
    }
    static ScriptedReply redirect(int status, const QUrl& location) {
        return {Kind::respond, status, {}, {{"Location", location.toEncoded()}}};
    }
    static ScriptedReply hold() { return {Kind::hold, 0, {}, {}}; }
    static ScriptedReply drop() { return {Kind::drop, 0, {}, {}}; }
    static ScriptedReply garbage() { return {Kind::garbage, 0, {}, {}}; }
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

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const ScriptedReply& reply);

    QTcpServer server_;
    QList<ScriptedReply> replies_;
    QList<ReceivedRequest> received_;
};
