/*
 * Serves scripted HTTP replies on a loopback port. Each accepted socket becomes a child of the
 * server. Its bytes gather in a per-socket buffer until a full head and its Content-Length body
 * are in; then the request is recorded and answered with the next scripted reply. Drip replies
 * wait in a list that the test advances byte by byte through drip(), while stream replies refill
 * themselves whenever the socket reports bytes written. The destructor stops listening and aborts
 * the sockets still parented to the server.
 */
#include "ScriptedHttpServer.h"

#include <QTcpSocket>
#include <algorithm>

// Returns the first header whose name matches, so a repeated header yields only its first value.
std::optional<QByteArray> ReceivedRequest::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return std::nullopt;
}

QList<QByteArray> ReceivedRequest::headerNames() const {
    QList<QByteArray> names;
    for (const auto& h : headers) names.append(h.first);
    return names;
}

ScriptedHttpServer::ScriptedHttpServer() {
    connect(&server_, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
    // Port 0 lets the system choose a free port, which port() reads back; a server that cannot
    // listen ends the process.
    if (!server_.listen(QHostAddress::LocalHost, 0)) qFatal("test server cannot listen");
}

ScriptedHttpServer::~ScriptedHttpServer() {
    server_.close();
    // Unlike disconnecting, aborting discards unsent bytes at once, so no write is left pending
    // when the server goes.
    for (auto* socket : findChildren<QTcpSocket*>()) socket->abort();
}

QUrl ScriptedHttpServer::url(const QString& suffix) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()) + suffix);
}

void ScriptedHttpServer::onConnection() {
    // Parenting each socket to the server lets the destructor find and abort it; a socket whose
    // client disconnects deletes itself later.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ScriptedHttpServer::onReadable(QTcpSocket* socket) {
    // A request may arrive in several pieces, so its bytes gather in a dynamic property of the
    // socket; an incomplete head returns and waits for the next readyRead.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;

    ReceivedRequest request;
    // Lines split on the bare newline, so trimmed() strips the request line's carriage return and
    // header lines chop theirs below; "GET /a?b=1 HTTP/1.1" gives method GET, path /a and query
    // b=1.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype mark = target.indexOf('?');
    request.path = mark < 0 ? target : target.left(mark);
    request.query = mark < 0 ? QByteArray() : target.mid(mark + 1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = line.left(colon);
        QByteArray value = line.mid(colon + 1);
        while (value.startsWith(' ')) value.remove(0, 1);  // trailing blanks are kept
        request.headers.append({name, value});
        // Without a Content-Length the length stays zero, so such a request is taken to have no
        // body.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
    }
    // With the head ending at 100 the body starts at 104, so a length of 10 waits for 114 bytes;
    // bytes beyond that are cleared with the buffer.
    if (buffer.size() < headEnd + 4 + length) return;  // the body is still coming
    request.body = buffer.mid(headEnd + 4, length);
    socket->setProperty("buffer", QByteArray());
    received_.append(request);

    // Once the script is used up, each further request gets 200 with the body {}.
    const ScriptedReply reply =
        replies_.isEmpty() ? ScriptedReply::json(200, "{}") : replies_.takeFirst();
    answer(socket, reply);
}

void ScriptedHttpServer::answer(QTcpSocket* socket, const ScriptedReply& reply) {
    switch (reply.kind) {
    // Hold writes nothing and leaves the connection open.
    case ScriptedReply::Kind::hold:
        return;
    case ScriptedReply::Kind::drop:
        socket->abort();
        return;
    case ScriptedReply::Kind::garbage:
        socket->write("this is not HTTP at all\r\n\r\n");
        socket->disconnectFromHost();
        return;
    case ScriptedReply::Kind::drip:
    case ScriptedReply::Kind::stream:
        break;
    case ScriptedReply::Kind::respond: {
        // The reason phrase is always Scripted and the type JSON; scripted headers come after
        // these and before Connection: close.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
        head += "Content-Type: application/json\r\n";
        if (reply.contentLength) head += "Content-Length: " + QByteArray::number(*reply.contentLength) + "\r\n";
        for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head + reply.body);
        // A length beyond the body: the rest never comes, and the connection stays.
        if (!reply.contentLength || *reply.contentLength <= reply.body.size()) socket->disconnectFromHost();
        return;
    }
    }
    // The rest of these bodies comes later; their end is the connection's.
    socket->write("HTTP/1.1 " + QByteArray::number(reply.status) +
                  " Scripted\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
    // Drip replies wait for the test's drip() calls; stream replies start writing at once.
    if (reply.kind == ScriptedReply::Kind::drip) {
        drips_.append(Drip{socket, reply.body});
    } else {
        stream(socket);
    }
}

// Each call writes at most one byte per open drip. A three-byte body takes three calls, the third
// also disconnecting; an empty body writes a blank on every call and never closes.
int ScriptedHttpServer::drip() {
    int sent = 0;
    for (Drip& d : drips_) {
        // The QPointer turns null once a disconnected socket is deleted, so finished drips are
        // skipped but stay in the list.
        if (!d.socket || d.socket->state() != QAbstractSocket::ConnectedState) continue;
        if (!d.body.isEmpty() && d.next >= d.body.size()) continue;
        d.socket->write(d.body.isEmpty() ? QByteArray(" ") : d.body.mid(d.next++, 1));
        ++sent;
        if (!d.body.isEmpty() && d.next == d.body.size()) d.socket->disconnectFromHost();
    }
    return sent;
}

// Counts only entries whose socket is still connected; closed ones remain in drips_ and are not
// counted.
int ScriptedHttpServer::openDrips() const {
    return int(std::count_if(drips_.cbegin(), drips_.cend(), [](const Drip& d) {
        return d.socket && d.socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void ScriptedHttpServer::stream(QTcpSocket* socket) {
    // Kept a little ahead of what the client takes, so the server never buffers much itself.
    static const QByteArray chunk(64 * 1024, ' ');
    // Writes 64 KiB chunks until four, 256 KiB, are queued; each bytesWritten tops the queue up
    // again, and leaving the connected state ends it. streamed_ counts bytes queued, not bytes the
    // client read.
    const auto more = [this, socket] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size()) {
            socket->write(chunk);
            streamed_ += chunk.size();
        }
    };
    // The socket is the connection's context, so the refill stops when the socket is deleted.
    connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}
