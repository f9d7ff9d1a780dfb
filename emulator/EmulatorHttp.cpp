/*
 * Serves HTTP/1.x on the loopback interface, one request per connection at a time.
 * EmulatorHttpServer accepts sockets and makes one HttpConnection per socket. The connection reads
 * the head and then the body, moving through Head, Body and Waiting. It wraps each complete
 * request in a shared HttpExchange and hands that to the request handler. The exchange holds only
 * a QPointer to its connection, so a reply given after the client has gone finds a null pointer
 * and writes nothing. After a kept-alive reply the connection returns to Head and reads the next
 * buffered request; WebSocket upgrade requests can instead be handed to the upgrade handler with
 * the socket untouched.
 */
#include "EmulatorHttp.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>

namespace kivemu {

namespace {

// Limits that end a connection with an error reply: a head with no blank line within 64 KiB gets
// 431, and a Content-Length above 8 MiB (8388608 bytes) gets 413.
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qint64 kMaxBody = 8 * 1024 * 1024;

// Header names and header tokens are matched without regard to case.
bool sameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// "Connection: keep-alive, Upgrade" and friends.
bool headerHasToken(const HttpRequest& r, const QByteArray& name, const QByteArray& token) {
    // Every header with that name is searched, not just the first, and each comma-separated part
    // is trimmed; "keep-alive, Upgrade" splits into "keep-alive" and " Upgrade", and the second
    // matches "upgrade" after trimming.
    for (const auto& [n, v] : r.headers) {
        if (!sameName(n, name)) continue;
        for (const QByteArray& part : v.split(',')) {
            if (sameName(part.trimmed(), token)) return true;
        }
    }
    return false;
}

}  // namespace

// Linear scan that returns the first match; an absent header and one sent with an empty value both
// give an empty array, so use hasHeader to tell them apart.
QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
        if (sameName(n, name)) return v;
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray& name) const {
    for (const auto& h : headers) {
        if (sameName(h.first, name)) return true;
    }
    return false;
}

// Splits on '&' before decoding, so an encoded %26 stays inside its value. Empty items are
// skipped, so "a=1&&b" gives two pairs. The split is at the first '=', so "a=b=c" gives name "a"
// and value "b=c", and "b" alone gives an empty value.
QList<QPair<QString, QString>> HttpRequest::queryItems() const {
    QList<QPair<QString, QString>> out;
    if (query.isEmpty()) return out;
    for (const QByteArray& item : query.split('&')) {
        if (item.isEmpty()) continue;
        const qsizetype eq = item.indexOf('=');
        const QByteArray name = eq < 0 ? item : item.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : item.mid(eq + 1);
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

HttpResponse HttpResponse::json(int status, const QByteArray& body) {
    return {status, {{"Content-Type", "application/json"}}, body};
}

HttpResponse HttpResponse::html(int status, const QByteArray& body) {
    return {status, {{"Content-Type", "text/html; charset=utf-8"}}, body};
}

HttpResponse HttpResponse::message(int status, const QString& text) {
    // Built by hand to keep this file free of a JSON library; the text is escaped fully.
    QByteArray escaped;
    for (char c : text.toUtf8()) {
        // Bytes of multi-byte UTF-8 sequences are 0x80 or more, so they pass through unchanged;
        // only ASCII control bytes are rewritten.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (u < 0x20) {
            escaped += QByteArray("\\u00") + QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
            escaped += c;
        }
    }
    return json(status, "{\"message\":\"" + escaped + "\"}");
}

HttpResponse HttpResponse::redirect(const QByteArray& location) {
    return {302, {{"Location", location}, {"Content-Type", "text/plain"}}, "Found"};
}

// Codes not listed get the word "Status", so the status line always has a reason phrase.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

HttpExchange::HttpExchange(HttpConnection* connection, HttpRequest request)
    : connection_(connection), request_(std::move(request)) {}

// Open means not yet answered and the connection object still exists.
bool HttpExchange::isOpen() const { return !done_ && connection_; }

void HttpExchange::respond(const HttpResponse& response) {
    if (done_) return;
    // Marked done before the connection check, so an exchange whose client has gone still counts
    // as answered and cannot respond twice.
    done_ = true;
    if (!connection_) return;
    // HTTP/1.1 stays open unless the client sends Connection: close; HTTP/1.0 stays open only when
    // it asks for keep-alive.
    const bool http11 = request_.version == "HTTP/1.1";
    bool keepAlive = http11 ? !headerHasToken(request_, "Connection", "close")
                            : headerHasToken(request_, "Connection", "keep-alive");
    connection_->send(response, keepAlive);
}

void HttpExchange::beginUnsized(const HttpResponse& response) {
    if (done_) return;
    // Marking done here stops a later respond() from writing a second head onto the open stream.
    done_ = true;
    if (connection_) connection_->sendHead(response);
}

void HttpExchange::sendMore(const QByteArray& bytes) {
    // Not gated on done_; the connection's own Closed check is what ends further writes.
    if (connection_) connection_->sendRaw(bytes);
}

void HttpExchange::finish() {
    // A graceful close: Qt's disconnectFromHost waits for pending writes, which is how the unsized
    // body is terminated.
    if (connection_) connection_->close();
}

void HttpExchange::drop() {
    if (done_) return;
    done_ = true;
    // Abort discards unsent data, and the deletion that follows nulls the QPointer held by this
    // and any other exchange on the connection.
    if (connection_) connection_->abortConnection();
}

EmulatorHttpServer::EmulatorHttpServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several queued sockets, so all of them are drained; each
        // connection is a child of the server.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            new HttpConnection(this, socket);
        }
    });
}

EmulatorHttpServer::~EmulatorHttpServer() = default;

bool EmulatorHttpServer::listen(quint16 port) {
    // Bound to the loopback address only, so other hosts cannot connect.
    return server_.listen(QHostAddress::LocalHost, port);
}

quint16 EmulatorHttpServer::port() const { return server_.serverPort(); }

QString EmulatorHttpServer::errorString() const { return server_.errorString(); }

HttpConnection::HttpConnection(EmulatorHttpServer* server, QTcpSocket* socket)
    : QObject(server), server_(server), socket_(socket) {
    // Reparenting makes the socket die with its connection, and a disconnect deletes the
    // connection.
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        phase_ = Phase::Closed;
        deleteLater();
    });
    // Bytes can arrive before readyRead is connected, and Qt would not signal for them again.
    if (socket_->bytesAvailable() > 0) onReadyRead();
}

void HttpConnection::failAndClose(int status, const char* text) {
    // Clearing keepAlive_ makes any later send close the connection too, whatever the exchange
    // asks.
    keepAlive_ = false;
    send(HttpResponse::message(status, QString::fromLatin1(text)), false);
}

void HttpConnection::onReadyRead() {
    for (;;) {
        if (phase_ == Phase::Head) {
            const qint64 available = socket_->bytesAvailable();
            if (available <= 0) return;
            // Peeking leaves the bytes in the socket so the upgrade handler can still read the
            // full head. The extra 4 bytes let a head of exactly kMaxHead bytes still have its
            // terminator found.
            const QByteArray peeked = socket_->peek(qMin<qint64>(available, kMaxHead + 4));
            const qsizetype end = peeked.indexOf("\r\n\r\n");
            if (end < 0) {
                // With no terminator yet, the head keeps waiting for more data until more than
                // kMaxHead bytes have arrived.
                if (peeked.size() > kMaxHead) failAndClose(431, "Request head too large");
                return;
            }
            // Lines are split on LF alone; each header line drops its own trailing CR below.
            const QList<QByteArray> lines = peeked.left(end).split('\n');
            const QList<QByteArray> start = lines.first().trimmed().split(' ');
            // The request line must have exactly three space-separated parts, as in "GET /a?b=1
            // HTTP/1.1"; a doubled space breaks this count and gets 400.
            if (start.size() != 3 || !start[2].startsWith("HTTP/1.")) {
                failAndClose(400, "Malformed request line");
                return;
            }
            HttpRequest r;
            r.method = start[0];
            r.target = start[1];
            r.version = start[2];
            // For target "/a%20b?x=1" the path becomes "/a b" and the query stays "x=1", still
            // encoded.
            const qsizetype q = r.target.indexOf('?');
            const QByteArray rawPath = q < 0 ? r.target : r.target.left(q);
            r.query = q < 0 ? QByteArray() : r.target.mid(q + 1);
            r.path = QByteArray::fromPercentEncoding(rawPath);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                QByteArray line = lines[i];
                if (line.endsWith('\r')) line.chop(1);
                const qsizetype colon = line.indexOf(':');
                // A line with no colon, or with the colon first (an empty name), is rejected.
                if (colon <= 0) {
                    failAndClose(400, "Malformed header");
                    return;
                }
                // Names are stored as sent; values lose surrounding spaces.
                r.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
            }

            if (server_->upgrade_ && headerHasToken(r, "Upgrade", "websocket")) {
                // The WebSocket server reads the handshake itself: hand over the socket
                // with the request still in its buffer.
                QTcpSocket* socket = socket_;
                // Signals are cut and the parent dropped before the call, so the handler can take
                // ownership of the socket and this connection will not react to its events.
                disconnect(socket, nullptr, this, nullptr);
                socket->setParent(nullptr);
                if (server_->upgrade_(socket, r)) {
                    // Accepted: the connection forgets the socket so nothing it does later can
                    // touch it, then deletes itself.
                    socket_ = nullptr;
                    phase_ = Phase::Closed;
                    deleteLater();
                    return;
                }
                // Refused: ownership and signals are restored and the request goes on as ordinary
                // HTTP.
                socket->setParent(this);
                connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
                connect(socket_, &QTcpSocket::disconnected, this, [this] {
                    phase_ = Phase::Closed;
                    deleteLater();
                });
            }

            // The head is consumed only now, after any upgrade hand-over, so the handler saw it
            // unread.
            socket_->read(end + 4);
            // Any Transfer-Encoding header is refused, since only Content-Length framing is read.
            if (r.hasHeader("Transfer-Encoding")) {
                failAndClose(501, "Chunked request bodies are not supported");
                return;
            }
            bool ok = true;
            const QByteArray lengthText = r.header("Content-Length");
            // A missing length means an empty body; text such as "12abc" fails toLongLong, sets ok
            // to false and gets 400.
            bodyLength_ = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
            if (!ok || bodyLength_ < 0) {
                failAndClose(400, "Bad Content-Length");
                return;
            }
            if (bodyLength_ > kMaxBody) {
                failAndClose(413, "Request body too large");
                return;
            }
            if (sameName(r.header("Expect"), "100-continue")) {
                // The interim reply is written at once so a client that waits for it goes on to
                // send the body.
                socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            pending_ = std::move(r);
            phase_ = Phase::Body;
        }
        if (phase_ == Phase::Body) {
            // Waits until the whole body is buffered, then reads exactly that many bytes, leaving
            // a pipelined next request in the socket.
            if (socket_->bytesAvailable() < bodyLength_) return;
            pending_.body = socket_->read(bodyLength_);
            // In Waiting, further readyRead calls fall through to the final return until a reply
            // sets the phase back to Head.
            phase_ = Phase::Waiting;
            auto exchange = std::make_shared<HttpExchange>(this, std::move(pending_));
            // The moved-from member is reset so the next request starts with no leftover fields.
            pending_ = HttpRequest();
            if (server_->handler_) {
                // The handler may keep the exchange and reply later, or never.
                server_->handler_(exchange);
            } else {
                exchange->respond(HttpResponse::message(503, QStringLiteral("No handler")));
            }
            return;
        }
        return;  // Waiting or Closed: the next request is read after the reply.
    }
}

void HttpConnection::send(const HttpResponse& response, bool keepAlive) {
    if (phase_ == Phase::Closed || !socket_) return;
    // The reply stays open only if both the exchange and the connection allow it, so after
    // failAndClose every reply closes.
    keepAlive = keepAlive && keepAlive_;
    // A 404 starts with "HTTP/1.1 404 Not Found"; the status line always says HTTP/1.1 whatever
    // the request's version.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     reasonPhrase(response.status) + "\r\n";
    for (const auto& [n, v] : response.headers) out += n + ": " + v + "\r\n";
    // The length is always taken from the body's actual size.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    socket_->write(out);
    if (!keepAlive) {
        // Closed blocks any further write, and the graceful disconnect still flushes the reply
        // just written.
        phase_ = Phase::Closed;
        socket_->disconnectFromHost();
        return;
    }
    phase_ = Phase::Head;
    // A pipelined request may already be buffered.
    QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

void HttpConnection::sendHead(const HttpResponse& response) {
    if (phase_ == Phase::Closed || !socket_) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     reasonPhrase(response.status) + "\r\n";
    for (const auto& [n, v] : response.headers) out += n + ": " + v + "\r\n";
    // No length is sent, so the body runs until close; the phase is left as it is so that sendRaw
    // keeps writing.
    out += "Connection: close\r\n\r\n";
    socket_->write(out);
}

void HttpConnection::sendRaw(const QByteArray& bytes) {
    if (phase_ == Phase::Closed || !socket_) return;
    socket_->write(bytes);
}

void HttpConnection::close() {
    if (phase_ == Phase::Closed || !socket_) return;
    // Marked Closed first so later sends and a second close do nothing.
    phase_ = Phase::Closed;
    socket_->disconnectFromHost();
}

void HttpConnection::abortConnection() {
    if (phase_ == Phase::Closed || !socket_) return;
    phase_ = Phase::Closed;
    socket_->abort();
    // Unlike close(), the connection deletes itself here rather than waiting for the disconnected
    // signal.
    deleteLater();
}

}  // namespace kivemu
