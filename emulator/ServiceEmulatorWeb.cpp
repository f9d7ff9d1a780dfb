// The browser side of the emulator (sign-in page, checkout and payment-return pages) and
// the support WebSocket with its test controls.

#include "ServiceEmulator.h"

#include "EmulatorSeed.h"

#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace kivemu {

namespace {

// Current UTC time as ISO 8601 text, used for the created_at, updated_at and paid_at stamps below.
std::string nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

// HTML-escapes text, so values taken from requests cannot open tags or break out of the quoted
// attributes they are placed in.
QString esc(const QString& s) { return s.toHtmlEscaped(); }

// Wraps content in a minimal HTML document. The title is escaped and fills both <title> and the
// heading (both %1), but content is inserted raw, so callers escape whatever they put inside it.
HttpResponse page(int status, const QString& title, const QString& content) {
    const QString html = QStringLiteral(
                             "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\">"
                             "<title>%1</title><style>body{font-family:sans-serif;max-width:28em;"
                             "margin:3em auto}label,input,button{display:block;margin:.4em 0}</style>"
                             "</head><body><h1>%1</h1>%2</body></html>")
                             .arg(esc(title), content);
    return HttpResponse::html(status, html.toUtf8());
}

// A query or a form body; in form bodies "+" stands for a blank ("%2B" for a plus).
QMap<QString, QString> formFields(const QByteArray& encoded, bool plusIsBlank) {
    QMap<QString, QString> out;
    // Splits on '&' and skips empty pieces, such as those from "a=1&&b=2" or a trailing '&'.
    for (const QByteArray& item : encoded.split('&')) {
        if (item.isEmpty()) continue;
        // An item without '=' becomes a key with an empty value, e.g. "flag" gives flag="".
        const qsizetype eq = item.indexOf('=');
        QByteArray name = eq < 0 ? item : item.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : item.mid(eq + 1);
        // '+' becomes a blank before percent-decoding, so an encoded "%2B" still ends as a literal
        // plus; queries pass false and keep '+' as is.
        if (plusIsBlank) {
            name.replace('+', ' ');
            value.replace('+', ' ');
        }
        const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(name));
        // The first occurrence of a key wins: "state=a&state=b" yields state=a.
        if (!out.contains(key)) out.insert(key, QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return out;
}

// Accepts exactly 43 characters from the URL-safe base64 alphabet with no padding; an empty string
// or any other character fails.
bool isChallenge(const QString& s) {
    if (s.size() != 43) return false;
    for (QChar c : s) {
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                        c == u'-' || c == u'_';
        if (!ok) return false;
    }
    return true;
}

// Starts a socket message holding only its type; callers add the payload fields.
Json envelope(const char* type) { return Json{{"type", type}}; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Sign-in page

HttpResponse ServiceEmulator::signInPage(const HttpRequest& r) {
    // A GET carries its parameters in the query and shows the form; a POST is the form's
    // submission with a form-encoded body, so '+' is read as a blank only then.
    const bool submitted = r.method == "POST";
    const QMap<QString, QString> f = formFields(submitted ? r.body : r.query, submitted);
    const QString state = f.value(QStringLiteral("state"));
    const QString challenge = f.value(QStringLiteral("code_challenge"));
    // mode defaults to login when absent; only login and register pass the check below.
    const QString mode = f.value(QStringLiteral("mode"), QStringLiteral("login"));
    // The link must name client_id kiv_app and carry a well-formed challenge, a non-empty state
    // and a known mode; otherwise a 400 page is returned before any credential check.
    if (f.value(QStringLiteral("client_id")) != QLatin1String("kiv_app") || !isChallenge(challenge) ||
        state.isEmpty() || (mode != QLatin1String("login") && mode != QLatin1String("register"))) {
        return page(400, QStringLiteral("Ошибка входа"),
                    QStringLiteral("<p>Некорректная ссылка входа.</p>"));
    }

    QString error;
    if (submitted) {
        // The e-mail must match the seeded account's, ignoring case and surrounding blanks; the
        // password is only checked for being non-empty.
        const QString email = f.value(QStringLiteral("email")).trimmed();
        const QString account = QString::fromStdString(user_["email"].get<std::string>());
        if (email.compare(account, Qt::CaseInsensitive) != 0 || f.value(QStringLiteral("password")).isEmpty()) {
            error = QStringLiteral("Неверный e-mail или пароль.");
        }
    }
    // With auto-approve even a plain GET signs in at once and skips the form; without it only a
    // POST that passed the check does.
    if (autoApprove_ || (submitted && error.isEmpty())) {
        // mintAuthCode receives the challenge. state is echoed back unchanged, and both values are
        // percent-encoded into the app's callback URL, e.g.
        // <scheme>://auth/callback?state=s1&code=c1.
        const QString code = mintAuthCode(challenge);
        const QByteArray location = callbackScheme_.toUtf8() + "://auth/callback?state=" +
                                    QUrl::toPercentEncoding(state) + "&code=" + QUrl::toPercentEncoding(code);
        return HttpResponse::redirect(location);
    }

    // Carries the link's parameters through the POST, so the resubmitted form passes the same
    // validation above; the values are escaped because they come from the request.
    QString hidden;
    for (const char* key : {"client_id", "code_challenge", "state", "device_id", "device_name", "platform", "mode"}) {
        hidden += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
                      .arg(QLatin1String(key), esc(f.value(QLatin1String(key))));
    }
    const QString title = mode == QLatin1String("register") ? QStringLiteral("Регистрация в KIV")
                                                             : QStringLiteral("Вход в KIV");
    // The e-mail field is prefilled with the seeded account's address.
    const QString content =
        (error.isEmpty() ? QString() : QStringLiteral("<p role=\"alert\">%1</p>").arg(esc(error))) +
        QStringLiteral("<form method=\"post\" action=\"/auth/app\">%1"
                       "<label>E-mail<input type=\"email\" name=\"email\" value=\"%2\" required></label>"
                       "<label>Пароль<input type=\"password\" name=\"password\" required></label>"
                       "<button type=\"submit\">Войти</button></form>")
            .arg(hidden, esc(QString::fromStdString(user_["email"].get<std::string>())));
    // A submission that failed the check renders with 401; a first GET renders with 200.
    return page(error.isEmpty() ? 200 : 401, title, content);
}

// ---------------------------------------------------------------------------------------
// Checkout and payment-return pages

HttpResponse ServiceEmulator::checkoutPage(const HttpRequest& r) {
    // The session id is whatever follows "/checkout/", e.g. /checkout/cs_7 gives cs_7; sizeof
    // minus one leaves out the literal's terminating null.
    const QString id = QString::fromUtf8(r.path.mid(int(sizeof("/checkout/") - 1)));
    auto it = checkouts_.find(id);
    if (it == checkouts_.end()) {
        return page(404, QStringLiteral("Платёж не найден"), QStringLiteral("<p>Нет такой платёжной сессии.</p>"));
    }
    Json& checkout = *it;
    // Looks the plan up by the checkout's plan_id; if several entries match, the last one is kept.
    const std::string planId = checkout["plan_id"].get<std::string>();
    Json plan;
    for (const Json& p : plans_) {
        if (p["id"] == planId) plan = p;
    }

    // GET renders the payment choice; any other method goes on to process a submitted outcome.
    if (r.method == "GET") {
        if (checkout["status"] != "open") {
            return page(409, QStringLiteral("Платёж завершён"), QStringLiteral("<p>Эта сессия уже закрыта.</p>"));
        }
        // amount_cents is shown in major units with two decimals, e.g. 49900 with currency RUB
        // renders as "499.00 RUB".
        const QString amount = QStringLiteral("%1 %2")
                                   .arg(double(plan.value("amount_cents", 0)) / 100.0, 0, 'f', 2)
                                   .arg(QString::fromStdString(plan.value("currency", "")));
        // Both forms post back to this same session URL and differ only in the hidden outcome
        // field.
        const QString action = QStringLiteral("/checkout/") + esc(id);
        return page(200, QStringLiteral("Оплата подписки"),
                    QStringLiteral("<p>%1: %2</p>"
                                   "<form method=\"post\" action=\"%3\"><input type=\"hidden\" name=\"outcome\" "
                                   "value=\"success\"><button type=\"submit\">Оплатить</button></form>"
                                   "<form method=\"post\" action=\"%3\"><input type=\"hidden\" name=\"outcome\" "
                                   "value=\"failed\"><button type=\"submit\">Отказаться</button></form>")
                        .arg(esc(QString::fromStdString(plan.value("name", planId))), esc(amount), action));
    }

    // Only "success" or "failed" are accepted; anything else gets a 400 before the session is
    // touched.
    const QString outcome = formFields(r.body, true).value(QStringLiteral("outcome"));
    if (outcome != QLatin1String("success") && outcome != QLatin1String("failed")) {
        return page(400, QStringLiteral("Ошибка оплаты"), QStringLiteral("<p>Неизвестный исход.</p>"));
    }
    // The status is checked again on POST, so a session settles once: a second submission gets 409
    // and records no second payment.
    if (checkout["status"] != "open") {
        return page(409, QStringLiteral("Платёж завершён"), QStringLiteral("<p>Эта сессия уже закрыта.</p>"));
    }
    const bool paid = outcome == QLatin1String("success");
    checkout["status"] = paid ? "complete" : "failed";
    const std::string now = nowText();
    // Each settlement, paid or declined, records a payment. amount_minor copies the plan's
    // amount_cents, and currency falls back to RUB.
    Json payment = {{"id", nextId("pay").toStdString()},
                    {"checkout_session_id", id.toStdString()},
                    {"plan_id", planId},
                    {"provider", checkout["provider"]},
                    {"amount_minor", plan.value("amount_cents", 0)},
                    {"currency", plan.value("currency", "RUB")},
                    {"method", "card"},
                    {"status", paid ? "succeeded" : "failed"},
                    {"created_at", now}};
    // Only a successful payment replaces the entitlement. It starts from the seed's default and
    // then takes the plan's id, its tier (pro when absent) and its name.
    if (paid) {
        payment["subscription_id"] = "sub_0001";
        payment["paid_at"] = now;
        payment["receipt_url"] = (baseUrl().toString() + QStringLiteral("/receipts/")).toStdString() +
                                 payment["id"].get<std::string>();
        entitlement_ = seed::entitlement();
        entitlement_["plan_id"] = planId;
        entitlement_["tier"] = plan.value("tier", "pro");
        entitlement_["display_name"] = plan.value("name", planId);
        entitlement_["subscription_title"] = plan.value("name", planId);
    } else {
        payment["failure_reason"] = "declined_by_user";
    }
    // Inserted at the front, so the list stays newest first.
    payments_.insert(payments_.begin(), payment);
    // The browser goes to the checkout's return_url on success or to its failed_url on refusal.
    return HttpResponse::redirect(
        QByteArray::fromStdString(checkout[paid ? "return_url" : "failed_url"].get<std::string>()));
}

HttpResponse ServiceEmulator::paymentReturnPage(const HttpRequest& r) {
    // Reads status from the query without '+' conversion. Only success and failed have pages; any
    // other value, or none, gives 400.
    const QString status = formFields(r.query, false).value(QStringLiteral("status"));
    if (status == QLatin1String("success")) {
        return page(200, QStringLiteral("Оплата прошла"),
                    QStringLiteral("<p>Спасибо! Вернитесь в приложение KIV.</p>"));
    }
    if (status == QLatin1String("failed")) {
        return page(200, QStringLiteral("Оплата не прошла"),
                    QStringLiteral("<p>Платёж не выполнен. Вернитесь в приложение KIV.</p>"));
    }
    return page(400, QStringLiteral("Ошибка"), QStringLiteral("<p>Неизвестный статус оплаты.</p>"));
}

// ---------------------------------------------------------------------------------------
// Support socket

HttpResponse ServiceEmulator::supportSocketRoute(const HttpRequest& r) {
    // Reached only when the upgrade was not taken: say why.
    if (refuseUpgrades_) return HttpResponse::message(403, QStringLiteral("WebSocket upgrades are refused"));
    // If ticket appears more than once, the last value is used.
    QString ticket;
    for (const auto& [name, value] : r.queryItems()) {
        if (name == QLatin1String("ticket")) ticket = value;
    }
    const auto it = socketTickets_.constFind(ticket);
    // Checks the ticket as acceptUpgrade does but does not consume it, so the plain reply tells a
    // missing, unknown or expired ticket (401) from a good one sent without an upgrade (426).
    if (ticket.isEmpty() || it == socketTickets_.cend() || *it <= QDateTime::currentDateTimeUtc()) {
        return HttpResponse::message(401, QStringLiteral("Invalid socket ticket"));
    }
    return HttpResponse::message(426, QStringLiteral("Upgrade required"));
}

// Returns false to leave the request to normal routing, which then answers through
// supportSocketRoute; returns true once the socket is handed to the WebSocket server.
bool ServiceEmulator::acceptUpgrade(QTcpSocket* socket, const HttpRequest& r) {
    if (r.path != "/v1/support-ws" || r.method != "GET" || refuseUpgrades_) return false;
    // A configured fault on this path, for this method or for any method, also blocks the upgrade,
    // so the request falls through to normal routing.
    for (const auto& [id, f] : faults_) {
        if (f.path == r.path && (f.method.isEmpty() || f.method == r.method)) return false;
    }
    QString ticket;
    for (const auto& [name, value] : r.queryItems()) {
        if (name == QLatin1String("ticket")) ticket = value;
    }
    const auto it = socketTickets_.constFind(ticket);
    if (ticket.isEmpty() || it == socketTickets_.cend() || *it <= QDateTime::currentDateTimeUtc()) return false;
    socketTickets_.erase(it);  // a ticket opens one socket

    // The upgrade is logged and signalled like any other request, with the next sequence number,
    // before the socket is handed over.
    RecordedRequest rec{++seq_, r.method, r.path, r.query, r.target, r.headers, r.body,
                        QDateTime::currentDateTimeUtc()};
    log_.append(rec);
    emit requestReceived(rec);
    wsServer_->handleConnection(socket);
    return true;
}

void ServiceEmulator::onSocketConnected() {
    // Drains all pending connections; each one is parented to the emulator and kept in sockets_
    // until it disconnects.
    while (QWebSocket* ws = wsServer_->nextPendingConnection()) {
        ws->setParent(this);
        sockets_.append(ws);
        connect(ws, &QWebSocket::textMessageReceived, this,
                [this, ws](const QString& text) { onSocketFrame(ws, text.toUtf8()); });
        connect(ws, &QWebSocket::binaryMessageReceived, this,
                [this, ws](const QByteArray& bytes) { onSocketFrame(ws, bytes); });
        // A disconnect not started by closeSockets or dropSockets (which set kivClosedByServer)
        // records the client's close code. deleteLater defers deletion until control returns to
        // the event loop, because the socket is still emitting this signal.
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            if (!ws->property("kivClosedByServer").toBool()) clientCloseCodes_.append(int(ws->closeCode()));
            sockets_.removeAll(ws);
            ws->deleteLater();
            emit socketCountChanged(int(sockets_.size()));
        });
        // Each new client first receives a snapshot of all current tickets.
        Json snapshot = envelope("support.snapshot");
        snapshot["tickets"] = tickets_;
        ws->sendTextMessage(QString::fromUtf8(jsonBytes(snapshot)));
        emit socketCountChanged(int(sockets_.size()));
    }
}

// Returns a pointer into tickets_; a push_back may reallocate the array and leave it dangling, so
// callers use it at once.
Json* ServiceEmulator::findTicket(const std::string& id) {
    for (Json& t : tickets_) {
        if (t["id"] == id) return &t;
    }
    return nullptr;
}

// Sends the full ticket, messages included, to every open socket, including the one whose frame
// caused the change.
void ServiceEmulator::broadcastTicket(const Json& ticket) {
    Json event = envelope("support.ticket");
    event["ticket"] = ticket;
    const QString text = QString::fromUtf8(jsonBytes(event));
    for (QWebSocket* ws : std::as_const(sockets_)) ws->sendTextMessage(text);
}

void ServiceEmulator::onSocketFrame(QWebSocket* socket, const QByteArray& frame) {
    // Each frame is logged before validation, so the test controls also see rejected frames.
    receivedFrames_.append(frame);
    emit frameReceived(frame);
    const auto reject = [socket](const char* text) {
        Json error = envelope("support.error");
        error["message"] = text;
        socket->sendTextMessage(QString::fromUtf8(jsonBytes(error)));
    };
    // allow_exceptions is false, so bad JSON yields a discarded value that then fails is_object
    // instead of throwing.
    const Json j = Json::parse(frame.constBegin(), frame.constEnd(), nullptr, false);
    // A valid frame is an object of type support.message with a non-empty string body; subject and
    // ticket_id are optional but must be strings when present.
    if (!j.is_object() || j.value("type", Json()) != "support.message" || !j.contains("body") ||
        !j["body"].is_string() || j["body"].get<std::string>().empty()) {
        reject("Invalid support message");
        return;
    }
    for (const char* key : {"subject", "ticket_id"}) {
        if (j.contains(key) && !j[key].is_string()) {
            reject("Invalid support message");
            return;
        }
    }
    const std::string body = j["body"].get<std::string>();
    const std::string now = nowText();
    // An absent or empty ticket_id opens a new ticket; any other value appends to that ticket.
    std::string ticketId = j.value("ticket_id", "");
    Json message = {{"id", nextId("msg").toStdString()}, {"sender", "user"}, {"author_id", user_["id"]},
                    {"body", body}, {"created_at", now}};
    // Appending sets the status back to open, e.g. a ticket left answered by a reply reopens.
    if (!ticketId.empty()) {
        Json* ticket = findTicket(ticketId);
        if (!ticket) {
            reject("Unknown ticket");
            return;
        }
        message["ticket_id"] = ticketId;
        (*ticket)["messages"].push_back(message);
        (*ticket)["status"] = "open";
        (*ticket)["updated_at"] = now;
        broadcastTicket(*ticket);
    } else {
        // A new ticket gets a default title when the subject is blank, and it stores the first
        // body both as message and inside messages.
        ticketId = nextId("tkt").toStdString();
        message["ticket_id"] = ticketId;
        const std::string subject = j.value("subject", "");
        tickets_.push_back({{"id", ticketId},
                            {"subject", subject.empty() ? "Чат поддержки" : subject},
                            {"message", body},
                            {"messages", Json::array({message})},
                            {"status", "open"},
                            {"priority", "normal"},
                            {"source", "macos-native"},
                            {"created_at", now},
                            {"updated_at", now}});
        broadcastTicket(tickets_.back());
    }

    // With no reply text set, nothing more happens; otherwise a scripted admin reply follows after
    // supportReplyDelayMs_.
    if (supportReply_.isEmpty()) return;
    const std::string reply = supportReply_.toStdString();
    // ticketId and reply are captured by value, and the ticket is looked up again when the timer
    // fires, because a stored pointer could be stale by then.
    QTimer::singleShot(supportReplyDelayMs_, this, [this, ticketId, reply] {
        Json* ticket = findTicket(ticketId);
        if (!ticket) return;  // reset in between
        const std::string at = nowText();
        (*ticket)["messages"].push_back({{"id", nextId("msg").toStdString()},
                                         {"ticket_id", ticketId},
                                         {"sender", "admin"},
                                         {"author_id", "support_01"},
                                         {"body", reply},
                                         {"created_at", at}});
        (*ticket)["status"] = "answered";
        (*ticket)["updated_at"] = at;
        broadcastTicket(*ticket);
    });
}

int ServiceEmulator::socketCount() const { return int(sockets_.size()); }

// Sends one frame to each open socket as binary or text and returns how many were targeted, zero
// when none are open.
int ServiceEmulator::pushFrame(const QByteArray& frame, bool binary) {
    for (QWebSocket* ws : std::as_const(sockets_)) {
        if (binary) {
            ws->sendBinaryMessage(frame);
        } else {
            ws->sendTextMessage(QString::fromUtf8(frame));
        }
    }
    return int(sockets_.size());
}

int ServiceEmulator::closeSockets(int code, const QString& reason) {
    // Walks a copy, because the disconnected handler removes sockets from sockets_.
    const QList<QWebSocket*> open = sockets_;
    for (QWebSocket* ws : open) {
        // Marks the close as started by the server, so its code is not counted among the client
        // close codes.
        ws->setProperty("kivClosedByServer", true);
        ws->close(QWebSocketProtocol::CloseCode(code), reason);
    }
    return int(open.size());
}

int ServiceEmulator::dropSockets() {
    const QList<QWebSocket*> open = sockets_;
    for (QWebSocket* ws : open) {
        ws->setProperty("kivClosedByServer", true);
        // abort drops the connection without a close handshake.
        ws->abort();
    }
    return int(open.size());
}

void ServiceEmulator::setSupportReply(const QString& text, int delayMs) {
    supportReply_ = text;
    // A negative delay is clamped to zero; empty text turns the reply off.
    supportReplyDelayMs_ = qMax(0, delayMs);
}

// status is an out parameter: it starts at 200 and only the error branches below change it.
Json ServiceEmulator::socketControl(const HttpRequest& r, const Json& body, int& status) {
    status = 200;
    const QByteArray& p = r.path;
    // GET reports the open connections, every frame received so far and the client close codes in
    // arrival order; reading them does not clear them.
    if (p == "/__control/ws" && r.method == "GET") {
        Json frames = Json::array();
        for (const QByteArray& f : receivedFrames_) frames.push_back(f.toStdString());
        Json codes = Json::array();
        for (int c : clientCloseCodes_) codes.push_back(c);
        return {{"connections", socketCount()}, {"received", frames}, {"client_close_codes", codes}};
    }
    if (r.method != "POST") {
        status = 404;
        return {{"message", "Unknown control"}};
    }
    // Exactly one source is used, tried in the order json, text, base64. json takes any value and
    // serialises it, while text and base64 must be strings.
    if (p == "/__control/ws/push") {
        QByteArray frame;
        if (body.contains("json")) {
            frame = jsonBytes(body["json"]);
        } else if (body.contains("text") && body["text"].is_string()) {
            frame = QByteArray::fromStdString(body["text"].get<std::string>());
        } else if (body.contains("base64") && body["base64"].is_string()) {
            frame = QByteArray::fromBase64(QByteArray::fromStdString(body["base64"].get<std::string>()));
        } else {
            status = 400;
            return {{"message", "give \"json\", \"text\" or \"base64\""}};
        }
        // binary is false unless it is given as the boolean true.
        const bool binary = body.contains("binary") && body["binary"].is_boolean() && body["binary"].get<bool>();
        return {{"sent", pushFrame(frame, binary)}};
    }
    if (p == "/__control/ws/close") {
        // The close code defaults to 1000 (normal closure) when it is missing or not an integer;
        // reason defaults to empty.
        const int code = body.contains("code") && body["code"].is_number_integer() ? body["code"].get<int>() : 1000;
        const std::string reason = body.contains("reason") && body["reason"].is_string()
                                       ? body["reason"].get<std::string>()
                                       : std::string();
        return {{"closed", closeSockets(code, QString::fromStdString(reason))}};
    }
    if (p == "/__control/ws/drop") return {{"dropped", dropSockets()}};
    // refuse must be a boolean; the reply echoes the state it leaves.
    if (p == "/__control/ws/refuse") {
        if (!body.contains("refuse") || !body["refuse"].is_boolean()) {
            status = 400;
            return {{"message", "\"refuse\" is true or false"}};
        }
        setRefuseUpgrades(body["refuse"].get<bool>());
        return {{"refuse", refuseUpgrades_}};
    }
    if (p == "/__control/support-reply") {
        // Missing or mistyped fields default to empty text and 0 ms, so posting {} turns the
        // scripted reply off; the reply reports the delay as clamped.
        const std::string text = body.contains("text") && body["text"].is_string() ? body["text"].get<std::string>()
                                                                                  : std::string();
        const int delay = body.contains("delay_ms") && body["delay_ms"].is_number_integer()
                              ? body["delay_ms"].get<int>()
                              : 0;
        setSupportReply(QString::fromStdString(text), delay);
        return {{"text", text}, {"delay_ms", supportReplyDelayMs_}};
    }
    status = 404;
    return {{"message", "Unknown control"}};
}

}  // namespace kivemu
