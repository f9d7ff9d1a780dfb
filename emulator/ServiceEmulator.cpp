/*
 * Runs an in-process HTTP and WebSocket emulation of an account, billing, device, VPN-profile and
 * support service, plus a /__control surface that tests use to steer it. Each exchange enters
 * through handle, which answers control paths at once, parks other requests while admission is on,
 * and otherwise passes them to serve. serve logs the request, applies the first matching fault,
 * and either answers with the fault's status or dispatches through route's table, which checks
 * bearer tokens and idempotency keys before calling a per-route handler. deliver then responds,
 * delays, drops, holds or drips the answer. Account state (users, tokens, codes, devices, tickets,
 * id counters) lives in members that reset refills from the seed data, and caller_, set by
 * checkAuth, limits which devices a handler can see.
 */
#include "ServiceEmulator.h"
#include "SplitRoutes.h"

#include "EmulatorSeed.h"
#include "IdentityProof.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <stdexcept>

namespace kivemu {

namespace {

// Fills bytes/4 random 32-bit words from the system generator and returns them as unpadded
// base64url, so the token can go into URLs and headers without escaping; 32 bytes give 43
// characters and 24 bytes give 32.
QByteArray randomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Converts to UTC before formatting, so every timestamp the emulator emits is in the UTC ISO form
// with the Z suffix.
QString isoUtc(const QDateTime& t) { return t.toUTC().toString(Qt::ISODate); }
std::string isoUtcStd(const QDateTime& t) { return isoUtc(t).toStdString(); }

// Status defaults to 200; routes pass 201 or 202 for created or accepted replies.
HttpResponse ok(const Json& j, int status = 200) { return HttpResponse::json(status, jsonBytes(j)); }

// Every error reply goes through HttpResponse::message with the status and the text.
HttpResponse fail(int status, const char* text) {
    return HttpResponse::message(status, QString::fromUtf8(text));
}

// The request body as a JSON object, or nothing when it is not one.
std::optional<Json> bodyObject(const HttpRequest& r) {
    // With exceptions off, malformed input becomes a discarded value instead of a throw, so a bad
    // body yields nullopt; valid JSON that is an array, number or string is refused as well.
    Json j = Json::parse(r.body.constBegin(), r.body.constEnd(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// The key must hold a JSON string; a number or null under that key counts as absent.
bool hasText(const Json& o, const char* key) { return o.contains(key) && o[key].is_string(); }

// Gives an empty string when the key is missing or not text, so a caller that must tell empty from
// absent checks hasText first.
std::string text(const Json& o, const char* key) {
    return hasText(o, key) ? o[key].get<std::string>() : std::string();
}

// Used for optional members such as channel and omit, where a missing or non-text value falls back
// to the given default.
std::string textOr(const Json& o, const char* key, const char* fallback) {
    return hasText(o, key) ? o[key].get<std::string>() : std::string(fallback);
}

// Accepts both signed and unsigned integer storage; a floating value such as 3.0 is refused.
bool hasInteger(const Json& o, const char* key) {
    return o.contains(key) && (o[key].is_number_integer() || o[key].is_number_unsigned());
}

// SHA-256 of the seed is 32 bytes, given in padded standard base64, which yields deterministic
// key-shaped text: the same seed gives the same result on every run.
QByteArray base64Of32(const QByteArray& seed) {
    return QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toBase64();
}

// On malformed input this yields a discarded value rather than throwing; control relies on that
// value not being an object.
Json parseJsonOrNull(const QByteArray& bytes) {
    return Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

}  // namespace

// Names compare case-insensitively and the first match wins; an absent header gives an empty
// array, which cannot be told apart from an empty value.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return {};
}

Json RecordedRequest::toJson() const {
    // Headers become an array of name and value pairs, so repeated headers and their order
    // survive, which an object keyed by name would lose.
    Json h = Json::array();
    for (const auto& [n, v] : headers) h.push_back({n.toStdString(), v.toStdString()});
    Json j = {{"seq", seq},
              {"method", method.toStdString()},
              {"path", path.toStdString()},
              {"query", query.toStdString()},
              {"target", target.toStdString()},
              {"headers", h},
              {"received_at", isoUtcStd(receivedAt)}};
    // A body that comes back unchanged from a UTF-8 decode and re-encode is valid UTF-8 and is
    // shown as text; any other body, such as a lone 0xFF byte, would be altered by decoding and is
    // sent as body_base64 instead.
    if (QString::fromUtf8(body).toUtf8() == body) {
        j["body"] = body.toStdString();
    } else {
        j["body_base64"] = body.toBase64().toStdString();
    }
    return j;
}

// Builds a fault from a control body and throws std::invalid_argument with a message that control
// returns as a 400; every optional member is type-checked before it is stored.
Fault Fault::fromJson(const Json& j) {
    if (!j.is_object()) throw std::invalid_argument("a fault is a JSON object");
    Fault f;
    if (!hasText(j, "path")) throw std::invalid_argument("\"path\" is required");
    f.path = QByteArray::fromStdString(j["path"].get<std::string>());
    if (j.contains("method")) {
        if (!j["method"].is_string()) throw std::invalid_argument("\"method\" is a text");
        // Upper-cased here because serve compares it exactly with the request method.
        f.method = QByteArray::fromStdString(j["method"].get<std::string>()).toUpper();
    }
    if (j.contains("status")) {
        // hasInteger runs first so get<int> is never called on a non-number; the accepted range is
        // 100 to 599.
        if (!hasInteger(j, "status") || j["status"].get<int>() < 100 || j["status"].get<int>() > 599)
            throw std::invalid_argument("\"status\" is an HTTP status");
        f.status = j["status"].get<int>();
    }
    // json and body exclude each other, but body_base64 is read after both and, when present,
    // overwrites whichever of them was set.
    if (j.contains("json") && j.contains("body"))
        throw std::invalid_argument("give \"body\" or \"json\", not both");
    // jsonBytes serializes the given value, so any JSON value, not only an object, can become the
    // fault body.
    if (j.contains("json")) f.body = jsonBytes(j["json"]);
    if (j.contains("body")) {
        if (!j["body"].is_string()) throw std::invalid_argument("\"body\" is a text");
        f.body = QByteArray::fromStdString(j["body"].get<std::string>());
    }
    if (j.contains("body_base64")) {
        if (!j["body_base64"].is_string()) throw std::invalid_argument("\"body_base64\" is a text");
        f.body = QByteArray::fromBase64(QByteArray::fromStdString(j["body_base64"].get<std::string>()));
    }
    if (j.contains("content_type")) {
        if (!j["content_type"].is_string()) throw std::invalid_argument("\"content_type\" is a text");
        f.contentType = QByteArray::fromStdString(j["content_type"].get<std::string>());
    }
    if (j.contains("delay_ms")) {
        if (!hasInteger(j, "delay_ms") || j["delay_ms"].get<qint64>() < 0)
            throw std::invalid_argument("\"delay_ms\" is a whole number of milliseconds");
        // Delays are capped at one day so the value fits the int the timer takes; 90,000,000
        // becomes 86,400,000.
        f.delayMs = int(qMin<qint64>(j["delay_ms"].get<qint64>(), 24 * 3600 * 1000));
    }
    // Checked first because j.value would otherwise throw on a non-boolean member.
    for (const char* flag : {"drop", "hold"}) {
        if (j.contains(flag) && !j[flag].is_boolean())
            throw std::invalid_argument(std::string("\"") + flag + "\" is true or false");
    }
    f.drop = j.value("drop", false);
    f.hold = j.value("hold", false);
    // When times is absent the default is kept, and serve removes a fault only while its count is
    // above zero.
    if (j.contains("times")) {
        if (!hasInteger(j, "times") || j["times"].get<int>() < 1)
            throw std::invalid_argument("\"times\" is a positive whole number");
        f.times = j["times"].get<int>();
    }
    // A fault must change something. One with only a delay still lets the route run and only
    // postpones the answer.
    if (!f.status && !f.drop && !f.hold && f.delayMs == 0)
        throw std::invalid_argument("a fault needs a status, a delay, drop or hold");
    return f;
}

ServiceEmulator::ServiceEmulator(QObject* parent) : QObject(parent) {
    // Every HTTP exchange, control or not, reaches handle through this callback.
    http_.setRequestHandler([this](const ExchangePtr& e) { handle(e); });
    // Parented to the emulator, so Qt deletes the server along with it.
    wsServer_ = new QWebSocketServer(QStringLiteral("kiv-service-emulator"),
                                     QWebSocketServer::NonSecureMode, this);
    connect(wsServer_, &QWebSocketServer::newConnection, this, &ServiceEmulator::onSocketConnected);
    // Upgrade requests reach acceptUpgrade with the raw TCP socket, apart from the ordinary
    // request path.
    http_.setUpgradeHandler([this](QTcpSocket* s, const HttpRequest& r) { return acceptUpgrade(s, r); });
    // Starts from the seed state, so a fresh emulator and a reset one behave the same.
    reset();
}

ServiceEmulator::~ServiceEmulator() {
    // Sockets still open are closed here, before the members they report to go away.
    const QList<QWebSocket*> open = std::exchange(sockets_, {});
    // sockets_ was swapped empty above, so nothing that later walks or edits that list during
    // teardown meets these sockets.
    for (QWebSocket* ws : open) {
        // Disconnecting before abort keeps the socket's disconnect and error signals from reaching
        // slots of an emulator that is being destroyed.
        disconnect(ws, nullptr, this, nullptr);
        ws->abort();
        delete ws;
    }
}

bool ServiceEmulator::listen(quint16 port) { return http_.listen(port); }
quint16 ServiceEmulator::port() const { return http_.port(); }
QString ServiceEmulator::errorString() const { return http_.errorString(); }

QUrl ServiceEmulator::baseUrl() const {
    // Always the loopback host with the current port and path prefix, so URLs built from it, such
    // as checkout links, lead back to this emulator.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()) + QString::fromUtf8(pathPrefix_));
}

void ServiceEmulator::setPathPrefix(const QByteArray& prefix) {
    pathPrefix_ = prefix;
    while (pathPrefix_.endsWith('/')) pathPrefix_.chop(1);
    if (!pathPrefix_.isEmpty() && !pathPrefix_.startsWith('/')) pathPrefix_.prepend('/');
}

void ServiceEmulator::reset() {
    // reset clears the log and the faults but does not touch seq_ or nextFaultId_, so request
    // sequence numbers and fault ids keep rising across resets.
    log_.clear();
    faults_.clear();
    releaseHeld();  // let waiting clients go rather than leaving them hanging
    // Each dripping exchange is finished with only the bytes already sent.
    for (const Dripping& d : std::exchange(dripping_, {})) d.exchange->finish();
    user_ = seed::user();
    entitlement_ = seed::entitlement();
    plans_ = seed::plans();
    payments_ = seed::payments();
    locations_ = seed::locations();
    devices_.clear();
    // Seed devices all belong to the seed account, so a session minted for another account sees
    // none of them.
    for (const Json& d : seed::devices()) devices_.append(Device{seedAccount(), d});
    otherUsers_.clear();
    tickets_ = seed::tickets();
    // Clearing tokens, codes and challenges makes every access token, auth code and identity
    // challenge issued before the reset invalid.
    tokens_.clear();
    authCodes_.clear();
    challenges_.clear();
    identityRequired_ = false;
    identityVerified_ = true;
    challengeLifetimeSeconds_ = 300;
    profileReplies_.clear();
    socketTickets_.clear();
    checkouts_.clear();
    idempotent_.clear();
    diagnosticsReports_.clear();
    // Counters hold the last number used per prefix, so after a reset nextId first returns
    // dev_0003, tkt_0002, msg_0003, cs_0004, chl_0001 and pay_0004.
    counters_ = {{"dev", 2}, {"tkt", 1}, {"msg", 2}, {"cs", 3}, {"chl", 0}, {"pay", 3}};
    // Open sockets stay; what they said and how the socket behaves start afresh.
    receivedFrames_.clear();
    clientCloseCodes_.clear();
    refuseUpgrades_ = false;
    supportReply_.clear();
    supportReplyDelayMs_ = 0;
}

// Pre-increments the prefix's counter and zero-pads to at least four digits: with dev at 2 the
// call gives dev_0003, and past 9999 the number just gets wider.
QString ServiceEmulator::nextId(const char* prefix) {
    const qint64 n = ++counters_[prefix];
    return QStringLiteral("%1_%2").arg(QLatin1String(prefix)).arg(n, 4, 10, QLatin1Char('0'));
}

int ServiceEmulator::addFault(const Fault& fault) {
    // nextFaultId_ is left alone by clearFaults and reset, so an id is not handed out again after
    // either.
    const int id = nextFaultId_++;
    // Appended, so faults added earlier win serve's first-match search.
    faults_.append({id, fault});
    return id;
}

void ServiceEmulator::clearFaults() { faults_.clear(); }

// An empty method or path matches anything; the method is upper-cased to match the request's form,
// and the path must be equal. Returns how many exchanges were let go.
int ServiceEmulator::releaseHeld(const QByteArray& method, const QByteArray& path) {
    int released = 0;
    QList<Held> keep;
    // held_ is swapped out before answering, so an entry held while respond or drop runs goes into
    // the fresh held_ and not into the list being walked.
    const QList<Held> held = std::exchange(held_, {});
    for (const Held& h : held) {
        const HttpRequest& r = h.exchange->request();
        const bool match = (method.isEmpty() || r.method == method.toUpper()) &&
                           (path.isEmpty() || r.path == path);
        if (!match) {
            keep.append(h);
            continue;
        }
        ++released;
        letGo(h);
    }
    // Unmatched entries go back first, in their old order, ahead of anything held during the loop.
    held_ = keep + held_;
    // The count signal fires only when something was let go.
    if (released > 0) emit heldCountChanged(int(held_.size()));
    return released;
}

int ServiceEmulator::heldCount() const { return int(held_.size()); }

// The response was computed when the exchange was held, so letting it go sends that stored answer
// or drops the exchange and does not run the route again.
void ServiceEmulator::letGo(const Held& held) {
    if (held.drop) {
        held.exchange->drop();
    } else {
        held.exchange->respond(held.response);
    }
}

RecordedRequest ServiceEmulator::described(qint64 seq, const HttpRequest& r) {
    // receivedAt is left empty and only serve stamps it. seq is chosen by the caller: serve passes
    // the log sequence, heldRequests passes 0, waitingRequests passes the admission ticket.
    return RecordedRequest{seq, r.method, r.path, r.query, r.target, r.headers, r.body, {}};
}

bool ServiceEmulator::releaseFirstHeld() {
    // Lets go in arrival order, oldest first; false when nothing is held.
    if (held_.isEmpty()) return false;
    letGo(held_.takeFirst());
    emit heldCountChanged(int(held_.size()));
    return true;
}

int ServiceEmulator::openHeldCount() const {
    // Counts held exchanges whose client is still connected, so a test can see how many clients
    // gave up while held.
    return int(std::count_if(held_.cbegin(), held_.cend(), [](const Held& h) { return h.exchange->isConnected(); }));
}

QList<RecordedRequest> ServiceEmulator::heldRequests() const {
    QList<RecordedRequest> out;
    for (const Held& h : held_) out.append(described(0, h.exchange->request()));
    return out;
}

void ServiceEmulator::setAdmission(bool on) {
    // While on, handle parks every non-control request in waiting_; turning it off serves the
    // parked ones in arrival order and skips clients that have already disconnected.
    admission_ = on;
    if (on) return;
    for (const Waiting& w : std::exchange(waiting_, {})) {
        if (w.exchange->isConnected()) serve(w.exchange);
    }
}

QList<RecordedRequest> ServiceEmulator::waitingRequests() {
    // Disconnected clients are pruned first, so each ticket listed was still connected then; the
    // seq of each record carries the ticket that admit takes.
    waiting_.removeIf([](const Waiting& w) { return !w.exchange->isConnected(); });
    QList<RecordedRequest> out;
    for (const Waiting& w : std::as_const(waiting_)) out.append(described(w.ticket, w.exchange->request()));
    return out;
}

bool ServiceEmulator::admit(qint64 ticket) {
    for (qsizetype i = 0; i < waiting_.size(); ++i) {
        if (waiting_[i].ticket != ticket) continue;
        // The entry is removed even when its client is gone, so a false return for a known ticket
        // means it was discarded, and a second admit with it also returns false.
        const ExchangePtr exchange = waiting_.takeAt(i).exchange;
        if (!exchange->isConnected()) return false;
        serve(exchange);
        return true;
    }
    return false;
}

int ServiceEmulator::drip() {
    // Each call sends one byte per dripping exchange and finishes the exchange when its last byte
    // goes out; finished, empty or disconnected entries are pruned at the start of the next call.
    // For a body "abc", calls one to three send a, b and c and return 1, and the fourth returns 0.
    dripping_.removeIf([](const Dripping& d) { return !d.exchange->isConnected() || d.next >= d.body.size(); });
    for (Dripping& d : dripping_) {
        d.exchange->sendMore(d.body.mid(d.next++, 1));
        if (d.next == d.body.size()) d.exchange->finish();
    }
    return int(dripping_.size());
}

QList<RecordedRequest> ServiceEmulator::requestsTo(const QByteArray& path) const {
    QList<RecordedRequest> out;
    for (const auto& r : log_) {
        // Matches the path as received, before prefix stripping, so with a path prefix set the
        // caller passes the prefixed path.
        if (r.path == path) out.append(r);
    }
    return out;
}

MintedSession ServiceEmulator::mintSession(qint64 lifetimeSeconds) {
    return mintSessionFor(seedAccount(), lifetimeSeconds);
}

MintedSession ServiceEmulator::mintSessionFor(const QString& userId, qint64 lifetimeSeconds) {
    // A token is a fixed marker plus 43 random base64url characters.
    const QString token = QStringLiteral("kiv_at_") + QString::fromLatin1(randomToken(32));
    // A zero or negative lifetime gives a token that is already expired and is accepted only by
    // the refresh route.
    const QDateTime expires =
        QDateTime::currentDateTimeUtc().addSecs(lifetimeSeconds).toUTC();
    tokens_.insert(token, TokenInfo{expires, false, userId});
    return {token, isoUtc(expires)};
}

void ServiceEmulator::addAccount(const QString& userId, const QString& email) {
    // Only id, email and active status are stored; callerUser returns this record for that
    // account's tokens, and the account starts with no devices.
    otherUsers_.insert(userId, Json{{"id", userId.toStdString()}, {"email", email.toStdString()}, {"status", "active"}});
}

QStringList ServiceEmulator::deviceIdsOf(const QString& userId) const {
    QStringList ids;
    // Ignores caller visibility and lists every device of the given account in registration order.
    for (const Device& d : devices_) {
        if (d.account == userId) ids << QString::fromStdString(d.record["id"].get<std::string>());
    }
    return ids;
}

// Read from the seed data each time, not from user_, so the seed account id stays fixed whatever
// happens to user_.
QString ServiceEmulator::seedAccount() const { return QString::fromStdString(seed::user()["id"].get<std::string>()); }

const Json& ServiceEmulator::callerUser() const {
    const auto other = otherUsers_.constFind(caller_);
    // Gives the caller's own record when it was added through addAccount; any other caller,
    // including an empty one or the seed account, gets user_.
    return other != otherUsers_.cend() ? *other : user_;
}

// route clears caller_ before matching and only checkAuth sets it, so routes without a bearer
// token see every device.
bool ServiceEmulator::visible(const Device& device) const { return caller_.isEmpty() || device.account == caller_; }

bool ServiceEmulator::expireToken(const QString& token) {
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return false;
    // Backdates the expiry by one second instead of deleting, so Auth::Bearer routes answer
    // "expired" while refresh still accepts the token; false for an unknown token.
    it->expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
    return true;
}

bool ServiceEmulator::revokeToken(const QString& token) {
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return false;
    // A revoked token fails every authenticated route, refresh included, as an invalid token.
    it->revoked = true;
    return true;
}

QString ServiceEmulator::mintAuthCode(const QString& codeChallenge) {
    const QString code = QString::fromLatin1(randomToken(24));
    // Codes live for 600 seconds and keep the PKCE challenge that authToken checks the verifier
    // against.
    authCodes_.insert(code, AuthCode{codeChallenge, QDateTime::currentDateTimeUtc().addSecs(600)});
    return code;
}

bool ServiceEmulator::setProfileReply(const QString& deviceId, ProfileReply reply, int times,
                                      const QString& omit) {
    // The members a full profile carries that the tunnel is built from.
    static const char* const kOmittable[] = {"protocol", "server", "port", "server_public_key", "preshared_key",
                                             "assigned_ipv4", "dns", "allowed_ips", "amnezia"};
    // false for an unknown or invisible device. omit is checked only for incomplete replies and
    // must name one of kOmittable; a normal reply removes any override, and any other reply
    // replaces the device's earlier override with the new remaining count.
    if (!findDevice(deviceId)) return false;
    if (reply == ProfileReply::incomplete &&
        std::none_of(std::begin(kOmittable), std::end(kOmittable),
                     [&](const char* name) { return omit == QLatin1String(name); })) {
        return false;
    }
    if (reply == ProfileReply::normal) {
        profileReplies_.remove(deviceId);
    } else {
        profileReplies_.insert(deviceId, ProfileOverride{reply, times, omit});
    }
    return true;
}

qint64 ServiceEmulator::profileVersion(const QString& deviceId) {
    const Device* device = findDevice(deviceId);
    // 0 when the device is unknown or not visible to the current caller.
    return device ? device->profileVersion : 0;
}

void ServiceEmulator::setSubscriptionActive(bool active) {
    if (active) {
        entitlement_ = seed::entitlement();
        return;
    }
    // The inactive entitlement has no plan_id and both active and vpn_access false, so vpnProfile
    // answers 402 and cancelSubscription 409 until the seed entitlement is put back.
    entitlement_ = {{"active", false},
                    {"account_status", "active"},
                    {"display_name", "Без подписки"},
                    {"status", "inactive"},
                    {"vpn_access", false}};
}

QString ServiceEmulator::pkceChallenge(const QString& verifier) {
    // PKCE S256: unpadded base64url of the SHA-256 digest of the verifier's UTF-8 bytes; authToken
    // compares it with the challenge stored for the code.
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// ---------------------------------------------------------------------------------------
// Dispatch

HttpRequest ServiceEmulator::routed(const HttpRequest& r) const {
    // Under a path prefix the routes answer as at the root; faults name the routed path.
    HttpRequest routed = r;
    // Only a path that continues past the prefix with '/' is stripped: with prefix /api,
    // /api/v1/devices routes as /v1/devices, while /api alone or /apiv1 keeps its full path and
    // normally finds no route.
    if (!pathPrefix_.isEmpty() && r.path.startsWith(pathPrefix_ + '/')) {
        routed.path = r.path.mid(pathPrefix_.size());
    }
    return routed;
}

void ServiceEmulator::handle(const ExchangePtr& exchange) {
    const HttpRequest routed = this->routed(exchange->request());
    // Control paths are answered at once, outside admission, the request log and faults, so a test
    // can always steer the emulator even while it is stalling normal traffic.
    if (routed.path == "/__control" || routed.path.startsWith("/__control/")) {
        exchange->respond(control(routed));
        return;
    }
    if (admission_) {
        // Tickets rise by one for each parked request and are what admit takes.
        waiting_.append(Waiting{++nextTicket_, exchange});
        return;
    }
    serve(exchange);
}

void ServiceEmulator::serve(const ExchangePtr& exchange) {
    const HttpRequest& r = exchange->request();
    const HttpRequest routed = this->routed(r);

    // The log keeps the request as received, prefix included, while faults and routes see the
    // routed path.
    RecordedRequest rec = described(++seq_, r);
    rec.receivedAt = QDateTime::currentDateTimeUtc();
    log_.append(rec);
    emit requestReceived(rec);

    std::optional<Fault> fault;
    // The first fault in insertion order whose path matches, and whose method matches when it
    // names one, is used. A counted fault is erased when its count reaches zero, and the loop
    // stops at once so the erased iterator is never advanced; a fault with times 2 shapes two
    // requests and is then gone.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        Fault& f = it->second;
        if (f.path != routed.path || (!f.method.isEmpty() && f.method != r.method)) continue;
        fault = f;
        if (f.times > 0 && --f.times == 0) faults_.erase(it);
        break;
    }

    HttpResponse response;
    // A fault status replaces the route, so the handler never runs and no state changes. Without a
    // status the route runs as usual and the fault only shapes delivery, so under a drop or hold
    // fault a registration, for example, still takes effect.
    if (fault && fault->status) {
        response.status = *fault->status;
        response.body = fault->body;
        if (!fault->contentType.isEmpty()) response.headers.append({"Content-Type", fault->contentType});
    } else {
        response = route(routed);
    }
    deliver(exchange, response, fault ? &*fault : nullptr);
}

void ServiceEmulator::deliver(const ExchangePtr& exchange, const HttpResponse& response,
                              const Fault* fault) {
    if (!fault) {
        exchange->respond(response);
        return;
    }
    // Headers go out at once with no length, and the body follows one byte per drip call.
    if (fault->drip) {
        exchange->beginUnsized(response);
        dripping_.append(Dripping{exchange, response.body});
        return;
    }
    const bool hold = fault->hold;
    const bool drop = fault->drop;
    // The lambda copies what it needs, so it stays valid after serve returns and its fault copy is
    // gone.
    auto finish = [this, exchange, response, hold, drop] {
        // hold comes before drop: with both set the exchange is parked and only dropped when it is
        // let go.
        if (hold) {
            held_.append(Held{exchange, response, drop});
            emit heldCountChanged(int(held_.size()));
        } else if (drop) {
            exchange->drop();
        } else {
            exchange->respond(response);
        }
    };
    if (fault->delayMs > 0) {
        // The timer's context is the emulator, so Qt discards the pending delivery if the emulator
        // is destroyed first.
        QTimer::singleShot(fault->delayMs, Qt::PreciseTimer, this, finish);
    } else {
        finish();
    }
}

std::optional<HttpResponse> ServiceEmulator::checkAuth(const HttpRequest& r, Auth rule) {
    if (rule == Auth::None) return std::nullopt;
    const QByteArray value = r.header("Authorization");
    // The scheme check is case-insensitive and needs at least the seven characters of "Bearer ";
    // returns a ready 401 when refused and nothing when allowed.
    if (value.size() < 7 || value.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0) {
        return fail(401, "Missing bearer token");
    }
    const QString token = QString::fromUtf8(value.mid(7));
    auto it = tokens_.constFind(token);
    if (it == tokens_.cend() || it->revoked) return fail(401, "Invalid access token");
    // caller_ is set before the expiry test, so the refresh route, which accepts expired tokens,
    // still knows whose session it renews.
    caller_ = it->account;
    // Renewal takes the token it renews, so an expired one is still good for that.
    if (rule == Auth::Bearer && it->expiresAt <= QDateTime::currentDateTimeUtc()) {
        return fail(401, "Access token expired");
    }
    return std::nullopt;
}

HttpResponse ServiceEmulator::withIdempotency(const HttpRequest& r,
                                              const std::function<HttpResponse()>& run) {
    const QByteArray key = r.header("Idempotency-Key");
    // A missing key is refused before the handler runs.
    if (key.isEmpty()) return fail(400, "Idempotency-Key header is required");
    // A key is the account's own: the same key from another account is another request.
    const QByteArray slot = caller_.toUtf8() + '\n' + r.method + ' ' + r.path + '\n' + key;
    // The slot joins caller, method, path and key, for example "acc\nPOST
    // /v1/devices/register\nk1"; a hit returns the stored response with Idempotent-Replayed: true
    // and does not run the handler again.
    auto it = idempotent_.constFind(slot);
    if (it != idempotent_.cend()) {
        HttpResponse replay = *it;
        replay.headers.append(qMakePair(QByteArray("Idempotent-Replayed"), QByteArray("true")));
        return replay;
    }
    HttpResponse response = run();
    // Only 2xx results are stored, so a failed attempt can be retried with the same key and runs
    // afresh.
    if (response.status >= 200 && response.status < 300) idempotent_.insert(slot, response);
    return response;
}

HttpResponse ServiceEmulator::route(const HttpRequest& r) {
    struct Route {
        const char* method;
        const char* path;
        Auth auth;
        bool idempotent;
        std::function<HttpResponse()> run;
    };
    // Handlers capture r by reference; the table is built on each call and searched in order by
    // exact path, then by method.
    const Route routes[] = {
        {"POST", "/v1/auth/token", Auth::None, false, [&] { return authToken(r); }},
        {"POST", "/v1/auth/refresh", Auth::BearerOrExpired, false, [&] { return authRefresh(r); }},
        {"GET", "/v1/auth/me", Auth::Bearer, false, [&] { return ok(callerUser()); }},
        {"GET", "/v1/billing/entitlement", Auth::Bearer, false, [&] { return ok(entitlement_); }},
        {"GET", "/v1/billing/plans", Auth::None, false, [&] { return ok(plans_); }},
        {"GET", "/v1/billing/payments", Auth::Bearer, false, [&] { return billingPayments(r); }},
        {"POST", "/v1/billing/checkout-session", Auth::Bearer, true, [&] { return checkoutSession(r); }},
        {"POST", "/v1/billing/subscription/cancel", Auth::Bearer, true, [&] { return cancelSubscription(); }},
        {"GET", "/v1/locations", Auth::Bearer, false, [&] { return ok(locations_); }},
        {"POST", "/v1/devices/register", Auth::Bearer, true, [&] { return registerDevice(r); }},
        {"POST", "/v1/devices/identity-challenge", Auth::Bearer, false, [&] { return identityChallenge(r); }},
        {"GET", "/v1/devices", Auth::Bearer, false, [&] { return ok(devicesJson()); }},
        {"GET", "/v1/devices/usage", Auth::Bearer, false, [&] { return deviceUsage(); }},
        {"POST", "/v1/vpn/rotate-key", Auth::Bearer, true, [&] { return rotateKey(r); }},
        {"GET", "/v1/vpn/profile", Auth::Bearer, false, [&] { return vpnProfile(r); }},
        {"POST", "/v1/vpn/connect", Auth::Bearer, false, [&] { return vpnReport(r, true); }},
        {"POST", "/v1/vpn/disconnect", Auth::Bearer, false, [&] { return vpnReport(r, false); }},
        {"GET", "/v1/support-tickets", Auth::Bearer, false, [&] { return ok(tickets_); }},
        {"POST", "/v1/support-tickets", Auth::Bearer, true, [&] { return createTicket(r); }},
        {"GET", "/v1/support-ws-ticket", Auth::Bearer, false, [&] { return socketTicket(); }},
        {"POST", "/v1/diagnostics/client", Auth::Bearer, false, [&] { return diagnostics(r); }},
        {"POST", "/v1/app/update/check", Auth::None, false, [&] { return updateCheck(r); }},
        {"POST", "/v1/app/remote-config", Auth::None, false, [&] { return remoteConfig(r); }},
        {"GET", "/v1/support-ws", Auth::None, false, [&] { return supportSocketRoute(r); }},
        {"GET", "/v1/billing/mobile-return", Auth::None, false, [&] { return paymentReturnPage(r); }},
        {"GET", "/auth/app", Auth::None, false, [&] { return signInPage(r); }},
        {"POST", "/auth/app", Auth::None, false, [&] { return signInPage(r); }},
    };
    // Checkout pages are matched by prefix before the table, take no bearer token and come before
    // the caller_ reset below.
    if (r.path.startsWith("/checkout/")) {
        if (r.method != "GET" && r.method != "POST") return fail(405, "Method not allowed");
        return checkoutPage(r);
    }
    // Cleared so that a route without a bearer token does not act for the account of an earlier
    // request.
    caller_.clear();
    bool pathKnown = false;
    for (const Route& route : routes) {
        if (r.path != route.path) continue;
        pathKnown = true;
        if (r.method != route.method) continue;
        if (auto denied = checkAuth(r, route.auth)) return *denied;
        return route.idempotent ? withIdempotency(r, route.run) : route.run();
    }
    // A path that exists only under another method gets 405; an unknown path gets 404.
    return pathKnown ? fail(405, "Method not allowed") : fail(404, "Not found");
}

// ---------------------------------------------------------------------------------------
// Control surface

HttpResponse ServiceEmulator::control(const HttpRequest& r) {
    const QByteArray& p = r.path;
    const QByteArray& m = r.method;
    // An empty body counts as an empty object; a body that fails to parse is refused only on POST,
    // so GET and DELETE ignore any body they carry.
    const Json body = r.body.isEmpty() ? Json::object() : parseJsonOrNull(r.body);
    if (m == "POST" && !body.is_object()) return fail(400, "Control bodies are JSON objects");

    if (p == "/__control/reset" && m == "POST") {
        reset();
        return ok({{"status", "ok"}});
    }
    if (p == "/__control/faults") {
        if (m == "POST") {
            try {
                // Answers 201 with the new id; errors from Fault::fromJson become a 400 with their
                // message.
                return ok({{"id", addFault(Fault::fromJson(body))}}, 201);
            } catch (const std::exception& e) {
                return HttpResponse::message(400, QString::fromUtf8(e.what()));
            }
        }
        if (m == "DELETE") {
            clearFaults();
            return ok({{"status", "ok"}});
        }
        if (m == "GET") {
            Json list = Json::array();
            for (const auto& [id, f] : faults_) {
                Json j = {{"id", id}, {"path", f.path.toStdString()}, {"method", f.method.toStdString()},
                          {"delay_ms", f.delayMs}, {"drop", f.drop}, {"hold", f.hold}, {"times", f.times}};
                // status appears only when the fault has one.
                if (f.status) j["status"] = *f.status;
                list.push_back(j);
            }
            return ok(list);
        }
    }
    if (p == "/__control/requests") {
        if (m == "GET") {
            Json list = Json::array();
            for (const auto& rec : log_) list.push_back(rec.toJson());
            return ok(list);
        }
        if (m == "DELETE") {
            clearRequests();
            return ok({{"status", "ok"}});
        }
    }
    if (p == "/__control/held" && m == "GET") {
        Json list = Json::array();
        for (const Held& h : held_) {
            list.push_back({{"method", h.exchange->request().method.toStdString()},
                            {"path", h.exchange->request().path.toStdString()}});
        }
        return ok(list);
    }
    if (p == "/__control/release" && m == "POST") {
        // A missing method or path becomes empty text, which releaseHeld treats as matching
        // anything.
        const int n = releaseHeld(QByteArray::fromStdString(text(body, "method")),
                                  QByteArray::fromStdString(text(body, "path")));
        return ok({{"released", n}});
    }
    if (p == "/__control/sessions" && m == "POST") {
        // Defaults to one hour; any whole number, zero or negative included, is accepted and then
        // gives an already expired token.
        qint64 lifetime = 3600;
        if (body.contains("lifetime_seconds")) {
            if (!hasInteger(body, "lifetime_seconds")) return fail(400, "\"lifetime_seconds\" is a whole number");
            lifetime = body["lifetime_seconds"].get<qint64>();
        }
        // Always mints for the seed account, and the reply carries user_.
        const MintedSession s = mintSession(lifetime);
        return ok({{"access_token", s.accessToken.toStdString()},
                   {"expires_at", s.expiresAt.toStdString()},
                   {"user", user_}},
                  201);
    }
    if ((p == "/__control/sessions/expire" || p == "/__control/sessions/revoke") && m == "POST") {
        const QString token = QString::fromStdString(text(body, "access_token"));
        // The path suffix picks the operation; the token is matched exactly, and an absent one
        // becomes empty text.
        const bool found = p.endsWith("expire") ? expireToken(token) : revokeToken(token);
        return found ? ok({{"status", "ok"}}) : fail(404, "Unknown access token");
    }
    if (p == "/__control/auth-codes" && m == "POST") {
        if (!hasText(body, "code_challenge")) return fail(400, "\"code_challenge\" is required");
        const QString code = mintAuthCode(QString::fromStdString(text(body, "code_challenge")));
        return ok({{"code", code.toStdString()}}, 201);
    }
    if (p == "/__control/subscription" && m == "POST") {
        if (!body.contains("active") || !body["active"].is_boolean()) return fail(400, "\"active\" is true or false");
        setSubscriptionActive(body["active"].get<bool>());
        return ok(entitlement_);
    }
    if (p == "/__control/ws" || p.startsWith("/__control/ws/") || p == "/__control/support-reply") {
        int status = 200;
        // socketControl writes the status through the reference, which starts at 200.
        const Json reply = socketControl(r, body, status);
        return ok(reply, status);
    }
    if (p == "/__control/auth" && m == "POST") {
        if (body.contains("auto_approve")) {
            if (!body["auto_approve"].is_boolean()) return fail(400, "\"auto_approve\" is true or false");
            setAutoApprove(body["auto_approve"].get<bool>());
        }
        if (body.contains("callback_scheme")) {
            const std::string scheme = text(body, "callback_scheme");
            // Only the two listed schemes are accepted.
            if (scheme != "tarnholm" && scheme != "kiv") return fail(400, "\"callback_scheme\" is tarnholm or kiv");
            setCallbackScheme(QString::fromStdString(scheme));
        }
        return ok({{"auto_approve", autoApprove_}, {"callback_scheme", callbackScheme_.toStdString()}});
    }
    if (p == "/__control/vpn-server" && m == "POST") {
        if (!hasText(body, "address")) return fail(400, "\"address\" is required");
        setVpnServerAddress(QString::fromStdString(text(body, "address")));
        return ok({{"address", vpnServer_.toStdString()}});
    }
    if (p == "/__control/identity" && m == "POST") {
        // Every field is checked before any setter runs, so one bad value leaves all identity
        // settings unchanged.
        for (const char* flag : {"required", "verify"}) {
            if (body.contains(flag) && !body[flag].is_boolean()) {
                return HttpResponse::message(400, QStringLiteral("\"%1\" is true or false").arg(QLatin1String(flag)));
            }
        }
        if (body.contains("challenge_lifetime_seconds") && !hasInteger(body, "challenge_lifetime_seconds")) {
            return fail(400, "\"challenge_lifetime_seconds\" is a whole number");
        }
        if (body.contains("required")) setIdentityProofRequired(body["required"].get<bool>());
        if (body.contains("verify")) setIdentityProofVerified(body["verify"].get<bool>());
        if (body.contains("challenge_lifetime_seconds")) {
            setIdentityChallengeLifetime(body["challenge_lifetime_seconds"].get<qint64>());
        }
        return ok({{"required", identityRequired_},
                   {"verify", identityVerified_},
                   {"challenge_lifetime_seconds", challengeLifetimeSeconds_}});
    }
    if (p == "/__control/profile-reply" && m == "POST") return profileControl(body);
    if (p == "/__control/diagnostics" && m == "GET") {
        Json list = Json::array();
        for (const Json& d : diagnosticsReports_) list.push_back(d);
        return ok(list);
    }
    return fail(404, "Unknown control");
}

HttpResponse ServiceEmulator::profileControl(const Json& body) {
    static const std::pair<const char*, ProfileReply> kReplies[] = {
        {"normal", ProfileReply::normal},
        {"revoked", ProfileReply::revoked},
        {"rotation_required", ProfileReply::rotationRequired},
        {"incomplete", ProfileReply::incomplete},
        {"unchanged", ProfileReply::unchanged},
    };
    if (!hasText(body, "device_id")) return fail(400, "\"device_id\" is required");
    std::optional<ProfileReply> reply;
    // The match is exact and case-sensitive; an absent reply gives empty text and matches nothing.
    for (const auto& [name, value] : kReplies) {
        if (text(body, "reply") == name) reply = value;
    }
    if (!reply) return fail(400, "\"reply\" is normal, revoked, rotation_required, incomplete or unchanged");
    // -1 when absent: vpnProfile counts down only positive values, so such an override lasts until
    // replaced or until reset clears profileReplies_.
    int times = -1;
    if (body.contains("times")) {
        // The bound of one million keeps the value in range for get<int>.
        if (!hasInteger(body, "times") || body["times"].get<qint64>() < 1 || body["times"].get<qint64>() > 1000000) {
            return fail(400, "\"times\" is a positive whole number");
        }
        times = body["times"].get<int>();
    }
    if (body.contains("omit") && !hasText(body, "omit")) return fail(400, "\"omit\" is a text");
    // Defaults to server_public_key and is only checked against the omittable members when the
    // reply is incomplete.
    const QString omit = QString::fromStdString(textOr(body, "omit", "server_public_key"));
    const QString deviceId = QString::fromStdString(text(body, "device_id"));
    // Checked here to tell an unknown device (404) from a bad omit (400), since setProfileReply
    // returns false for both.
    if (!findDevice(deviceId)) return fail(404, "Unknown device");
    if (!setProfileReply(deviceId, *reply, times, omit)) return fail(400, "\"omit\" names no profile member");
    return ok({{"device_id", deviceId.toStdString()}, {"reply", text(body, "reply")}, {"times", times}});
}

// ---------------------------------------------------------------------------------------
// Session routes

Json ServiceEmulator::authResponse(const MintedSession& s) const {
    // The user comes from callerUser, so a refresh by an added account gets that account's record.
    return {{"user", callerUser()},
            {"session", {{"access_token", s.accessToken.toStdString()},
                         {"expires_at", s.expiresAt.toStdString()}}}};
}

HttpResponse ServiceEmulator::authToken(const HttpRequest& r) {
    const auto body = bodyObject(r);
    if (!body || !hasText(*body, "code") || !hasText(*body, "code_verifier")) {
        return fail(400, "code and code_verifier are required");
    }
    const QString code = QString::fromStdString(text(*body, "code"));
    // A code is good for one attempt, right or wrong.
    const auto it = authCodes_.constFind(code);
    if (it == authCodes_.cend()) return fail(400, "Invalid or expired authorization code");
    // The code is erased before its expiry and PKCE checks, so any attempt, right or wrong, uses
    // it up.
    const AuthCode issued = *it;
    authCodes_.erase(it);
    if (issued.expiresAt <= QDateTime::currentDateTimeUtc()) {
        return fail(400, "Invalid or expired authorization code");
    }
    if (pkceChallenge(QString::fromStdString(text(*body, "code_verifier"))) != issued.challenge) {
        return fail(400, "PKCE verification failed");
    }
    // The session is for the seed account; caller_ is empty on this route, so the user in the
    // reply is user_.
    return ok(authResponse(mintSession()));
}

HttpResponse ServiceEmulator::authRefresh(const HttpRequest&) {
    // The renewed session is the account's whose token it renews.
    return ok(authResponse(mintSessionFor(caller_)));
}

// ---------------------------------------------------------------------------------------
// Billing routes

HttpResponse ServiceEmulator::billingPayments(const HttpRequest& r) {
    qsizetype limit = 20;
    // Every limit item in the query is checked and the last one wins, so limit=5&limit=200 gives
    // 400.
    for (const auto& [name, value] : r.queryItems()) {
        if (name != QLatin1String("limit")) continue;
        bool isNumber = false;
        const int n = value.toInt(&isNumber);
        if (!isNumber || n < 1 || n > 100) return fail(400, "limit must be a whole number from 1 to 100");
        limit = n;
    }
    Json out = Json::array();
    // Returns the first limit payments in stored order.
    for (const Json& p : payments_) {
        if (qsizetype(out.size()) >= limit) break;
        out.push_back(p);
    }
    return ok(out);
}

HttpResponse ServiceEmulator::checkoutSession(const HttpRequest& r) {
    const auto body = bodyObject(r);
    if (!body) return fail(400, "A JSON object body is required");
    for (const char* key : {"plan_id", "provider", "return_url", "failed_url"}) {
        if (!hasText(*body, key)) return HttpResponse::message(400, QStringLiteral("%1 is required").arg(QLatin1String(key)));
    }
    const std::string planId = text(*body, "plan_id");
    bool offered = false;
    for (const Json& p : plans_) {
        // The plan must exist with status active; a plan with any other status gets the same 422
        // as an unknown one.
        if (p["id"] == planId && p["status"] == "active") offered = true;
    }
    if (!offered) return fail(422, "Unknown plan");
    // After a reset the first checkout id is cs_0004.
    const QString id = nextId("cs");
    const Json session = {{"id", id.toStdString()},
                          {"plan_id", planId},
                          {"provider", text(*body, "provider")},
                          {"url", (baseUrl().toString() + QStringLiteral("/checkout/") + id).toStdString()},
                          {"status", "open"}};
    // The return and failed URLs are stored with the session but left out of the reply.
    Json stored = session;
    stored["return_url"] = text(*body, "return_url");
    stored["failed_url"] = text(*body, "failed_url");
    checkouts_.insert(id, stored);
    return ok(session);
}

HttpResponse ServiceEmulator::cancelSubscription() {
    // Only status and the remaining text change; active stays true, so VPN access continues and a
    // second cancel succeeds again.
    if (!entitlement_.value("active", false)) return fail(409, "No active subscription");
    entitlement_["status"] = "canceled";
    entitlement_["remaining_text"] = "Автопродление отключено, доступ до 14 января 2027";
    return ok(entitlement_);
}

// ---------------------------------------------------------------------------------------
// Device and VPN routes

ServiceEmulator::Device* ServiceEmulator::findDevice(const QString& id) {
    // Returns a pointer into devices_ that is valid only until devices_ grows; devices the caller
    // cannot see count as missing.
    for (Device& d : devices_) {
        if (d.record["id"] == id.toStdString() && visible(d)) return &d;
    }
    return nullptr;
}

Json ServiceEmulator::devicesJson() const {
    Json out = Json::array();
    for (const Device& d : devices_) {
        if (visible(d)) out.push_back(d.record);
    }
    return out;
}

HttpResponse ServiceEmulator::identityChallenge(const HttpRequest& r) {
    const auto body = bodyObject(r);
    if (!body || !hasText(*body, "installation_id") || !hasText(*body, "purpose")) {
        return fail(400, "installation_id and purpose are required");
    }
    const QString id = nextId("chl");
    // The lifetime is read when the challenge is issued, so changing it later does not affect
    // existing challenges; purpose is stored as given, but checkIdentityProof accepts only
    // register.
    const Challenge challenge{QString::fromStdString(text(*body, "installation_id")),
                              QString::fromStdString(text(*body, "purpose")),
                              QString::fromLatin1(randomToken(32)),
                              QDateTime::currentDateTimeUtc().addSecs(challengeLifetimeSeconds_)};
    challenges_.insert(id, challenge);
    return ok({{"id", id.toStdString()},
               {"nonce", challenge.nonce.toStdString()},
               {"purpose", challenge.purpose.toStdString()},
               {"expires_at", isoUtcStd(challenge.expiresAt)}});
}

HttpResponse ServiceEmulator::registerDevice(const HttpRequest& r) {
    const auto body = bodyObject(r);
    if (!body) return fail(400, "A JSON object body is required");
    for (const char* key : {"device_id", "installation_id", "device_name", "platform", "app_version",
                            "protocol", "location", "public_key"}) {
        if (!hasText(*body, key)) return HttpResponse::message(400, QStringLiteral("%1 is required").arg(QLatin1String(key)));
    }
    if (!hasInteger(*body, "key_epoch")) return fail(400, "key_epoch is required");

    // The proof is checked before the location, so a request with a valid proof and an unknown
    // location still uses up its challenge.
    if (auto refused = checkIdentityProof(*body)) return *refused;

    const std::string location = text(*body, "location");
    const Json server = seed::locationServer(location);
    if (server.is_null()) return fail(422, "Unknown location");
    const std::string serverAddress =
        vpnServer_.isEmpty() ? server["server"].get<std::string>() : vpnServer_.toStdString();
    const std::string external = text(*body, "device_id");

    Device* device = nullptr;
    // Re-registration is keyed by the client's device_id, stored as external_device_id, among the
    // caller's visible devices; with no break the last match wins.
    for (Device& d : devices_) {
        if (visible(d) && d.record.value("external_device_id", "") == external) device = &d;
    }
    if (!device) {
        qint64 active = 0;
        // Only a new device counts against the limit: active visible devices are compared with
        // device_limit of the plan whose id equals the entitlement's plan_id, and when no plan
        // matches the limit stays 0 and every new device is refused.
        for (const Device& d : devices_) active += visible(d) && d.record.value("status", "") == "active" ? 1 : 0;
        qint64 limit = 0;
        for (const Json& p : plans_) {
            if (p["id"] == entitlement_.value("plan_id", "")) limit = p["device_limit"].get<qint64>();
        }
        if (active >= limit) return fail(403, "Device limit reached");
        const QString id = nextId("dev");
        // The assigned address is derived from the total device count across all accounts, taken
        // before the new device is appended.
        const std::string address = "10.66.0." + std::to_string(devices_.size() + 2);
        devices_.append(Device{caller_, Json{{"id", id.toStdString()},
                                    {"name", text(*body, "device_name")},
                                    {"status", "active"},
                                    {"assigned_ipv4", address},
                                    {"node_id", "node-" + location + "-1"},
                                    {"protocol", text(*body, "protocol")},
                                    {"protocol_label", "AmneziaWG"},
                                    {"endpoint", serverAddress + ":51820"},
                                    {"provisioning_mode", "managed_native"},
                                    {"client_key_ownership", "client"},
                                    {"external_device_id", external},
                                    {"platform", text(*body, "platform")},
                                    {"has_push_token", false}}});
        // Taken after the append, which may move the elements.
        device = &devices_.last();
    }
    // A new key means a new tunnel configuration, as with a rotation.
    const std::string publicKey = text(*body, "public_key");
    // The version rises only when a stored key differs from the new one; a first key or the same
    // key leaves it alone.
    if (device->record.contains("public_key") && device->record["public_key"] != publicKey) {
        ++device->profileVersion;
    }
    device->record["public_key"] = publicKey;
    // Registering again reactivates a device whatever its status was.
    device->record["status"] = "active";
    device->keyEpoch = (*body)["key_epoch"].get<qint64>();
    return ok({{"device", device->record}});
}

std::optional<HttpResponse> ServiceEmulator::checkIdentityProof(const Json& body) {
    // The proof comes whole or not at all.
    const char* identityKeys[] = {"identity_public_key", "identity_key_type", "identity_challenge_id",
                                  "identity_signature"};
    int identityCount = 0;
    // Counts which of the four members are present, whatever their types; three of four gives the
    // 400 below.
    for (const char* key : identityKeys) identityCount += body.contains(key) ? 1 : 0;
    if (identityCount == 0) {
        if (identityRequired_) return fail(403, "Device identity proof required");
        return std::nullopt;
    }
    if (identityCount != 4) return fail(400, "Incomplete device identity proof");
    for (const char* key : identityKeys) {
        if (!hasText(body, key) || body[key].get<std::string>().empty()) {
            return HttpResponse::message(400, QStringLiteral("%1 is a non-empty text").arg(QLatin1String(key)));
        }
    }

    // A challenge is good once, right or wrong, for the installation and purpose it was issued for.
    const auto it = challenges_.constFind(QString::fromStdString(text(body, "identity_challenge_id")));
    if (it == challenges_.cend()) return fail(400, "Unknown identity challenge");
    const Challenge challenge = *it;
    // Erased before the remaining checks, so a challenge is spent even when the request is
    // refused.
    challenges_.erase(it);
    if (challenge.expiresAt <= QDateTime::currentDateTimeUtc()) return fail(400, "Expired identity challenge");
    const QString installationId = QString::fromStdString(text(body, "installation_id"));
    if (challenge.installationId != installationId) {
        return fail(400, "Identity challenge was issued for another installation");
    }
    if (challenge.purpose != QLatin1String("register")) {
        return fail(400, "Identity challenge was issued for another purpose");
    }
    // With verification off, structure, expiry, installation and purpose are still enforced but
    // the key type and signature are not examined.
    if (!identityVerified_) return std::nullopt;

    if (text(body, "identity_key_type") != "p256_jwk") return fail(400, "Unsupported identity_key_type");
    const QString jwk = QString::fromStdString(text(body, "identity_public_key"));
    // The signed payload binds challenge id, nonce, purpose, installation, identity key and the
    // device's tunnel public key, so a signature made for one of them fails for another.
    const QByteArray payload = deviceBindingPayload(
        QString::fromStdString(text(body, "identity_challenge_id")), challenge.nonce, challenge.purpose,
        installationId, jwk, QString::fromStdString(text(body, "public_key")));
    const QString refusal = deviceBindingRefusal(jwk.trimmed().toUtf8(), payload,
                                                 QByteArray::fromStdString(text(body, "identity_signature")));
    // Any non-empty refusal text is returned as a 403 with that text.
    if (!refusal.isEmpty()) return HttpResponse::message(403, refusal);
    return std::nullopt;
}

HttpResponse ServiceEmulator::deviceUsage() {
    Json usage = Json::array();
    for (const Device& d : devices_) {
        if (!visible(d)) continue;
        // Byte counts grow only through vpnReport connect calls; a connected device always reports
        // the same seconds_since_handshake.
        Json u = {{"device_id", d.record["id"]},
                  {"connection_status", d.connected ? "connected" : "idle"},
                  {"connected", d.connected},
                  {"rx_bytes", d.rxBytes},
                  {"tx_bytes", d.txBytes},
                  {"total_bytes", d.rxBytes + d.txBytes}};
        if (d.connected) u["seconds_since_handshake"] = 12;
        usage.push_back(u);
    }
    return ok({{"usage", usage}});
}

HttpResponse ServiceEmulator::rotateKey(const HttpRequest& r) {
    const auto body = bodyObject(r);
    if (!body || !hasText(*body, "device_id") || !hasText(*body, "public_key") ||
        !hasInteger(*body, "key_epoch")) {
        return fail(400, "device_id, public_key and key_epoch are required");
    }
    Device* device = findDevice(QString::fromStdString(text(*body, "device_id")));
    if (!device) return fail(404, "Unknown device");
    // A device whose status is not active gets 409.
    if (device->record.value("status", "") != "active") return fail(409, "Device is not active");
    device->record["public_key"] = text(*body, "public_key");
    device->keyEpoch = (*body)["key_epoch"].get<qint64>();
    // Unlike registration, a rotation always raises the version, even when the key is unchanged.
    ++device->profileVersion;
    return ok({{"device", device->record}});
}

HttpResponse ServiceEmulator::vpnProfile(const HttpRequest& r) {
    QMap<QString, QString> q;
    for (const auto& [name, value] : r.queryItems()) {
        // Any repeated parameter, known or not, is refused.
        if (q.contains(name)) return HttpResponse::message(400, QStringLiteral("%1 is repeated").arg(name));
        q.insert(name, value);
    }
    for (const char* key : {"device_id", "location", "routing_mode"}) {
        if (q.value(QLatin1String(key)).isEmpty()) return HttpResponse::message(400, QStringLiteral("%1 is required").arg(QLatin1String(key)));
    }
    const QString mode = q.value(QStringLiteral("routing_mode"));
    if (mode != QLatin1String("full_tunnel") && mode != QLatin1String("all_except_ru")) {
        return fail(400, "Unknown routing_mode");
    }
    const bool smart = mode == QLatin1String("all_except_ru");
    // all_except_ru needs bypass_region to be exactly ru; full_tunnel refuses the parameter even
    // when it is empty.
    if (smart ? q.value(QStringLiteral("bypass_region")) != QLatin1String("ru")
              : q.contains(QStringLiteral("bypass_region"))) {
        return fail(400, "bypass_region must be ru exactly for all_except_ru");
    }
    std::optional<qint64> known;
    if (q.contains(QStringLiteral("known_version"))) {
        bool isNumber = false;
        known = q.value(QStringLiteral("known_version")).toLongLong(&isNumber);
        if (!isNumber || *known < 1) return fail(400, "known_version is a whole number from 1");
    }
    // 402 only when active and vpn_access are both false.
    if (!entitlement_.value("active", false) && !entitlement_.value("vpn_access", false)) {
        return fail(402, "Subscription required");
    }
    Device* device = findDevice(q.value(QStringLiteral("device_id")));
    if (!device) return fail(404, "Unknown device");
    const std::string locationId = q.value(QStringLiteral("location")).toStdString();
    const Json* location = nullptr;
    // If several locations share the id, the last one wins.
    for (const Json& l : locations_) {
        if (l["id"] == locationId) location = &l;
    }
    if (!location) return fail(404, "Unknown location");
    if ((*location)["availability"] == "retired" || (*location)["healthy_nodes"].get<qint64>() <= 0) {
        return fail(409, "Location unavailable");
    }

    const Json deviceId = device->record["id"];
    ProfileOverride override;
    // The override is read, and a positive count decremented, only for requests that pass every
    // check above; a count of -1 never runs down.
    if (auto it = profileReplies_.find(q.value(QStringLiteral("device_id"))); it != profileReplies_.end()) {
        override = *it;
        if (it->times > 0 && --it->times == 0) profileReplies_.erase(it);
    }
    // Revocation comes before every other answer, whether from the device record or from an
    // override.
    if (device->record.value("status", "") == "revoked" || override.reply == ProfileReply::revoked) {
        return ok({{"revoked", true}, {"device_id", deviceId}, {"version", device->profileVersion}});
    }
    // The client already has this version and no override applies, or unchanged is forced. With
    // known_version=3 and profileVersion 3 the answer is unchanged, but a rotation_required or
    // incomplete override still sends the full profile.
    if ((known && *known == device->profileVersion && override.reply == ProfileReply::normal) ||
        override.reply == ProfileReply::unchanged) {
        return ok({{"unchanged", true}, {"device_id", deviceId}, {"version", device->profileVersion}});
    }
    const std::string server = vpnServer_.isEmpty()
                                   ? seed::locationServer(locationId)["server"].get<std::string>()
                                   : vpnServer_.toStdString();
    // The server key depends only on the location and the preshared key also on the device id, so
    // repeated fetches return identical keys.
    const QByteArray keySeed = QByteArray::fromStdString(locationId);
    Json profile = {
        {"unchanged", false},
        {"version", device->profileVersion},
        {"revoked", false},
        {"rotation_required", false},
        {"device_id", deviceId},
        {"protocol", "amneziawg"},
        {"server", server},
        {"port", 51820},
        {"server_public_key", base64Of32("kiv-emulator-server-" + keySeed).toStdString()},
        {"preshared_key", base64Of32("kiv-emulator-psk-" + keySeed + "-" +
                                     QByteArray::fromStdString(deviceId.get<std::string>()))
                              .toStdString()},
        {"assigned_ipv4", device->record.value("assigned_ipv4", "10.66.0.2") + "/32"},
        {"dns", Json::array({"1.1.1.1", "9.9.9.9"})},
        {"allowed_ips", Json::array({"0.0.0.0/0"})},
        {"routing_policy_version", "2026.12.1"},
        {"amnezia", {{"jc", 4}, {"jmin", 40}, {"jmax", 70}, {"s1", 0}, {"s2", 0},
                     {"h1", "1"}, {"h2", "2"}, {"h3", "3"}, {"h4", "4"}}},
    };
    if (smart) {
        // A real split profile: every range outside the bypass region goes into the tunnel.
        profile["allowed_ips"] = outsideBypassRegion();
        profile["bypass_ranges"] = bypassRegionRanges();
        profile["bypass_domains"] = Json::array({"ya.ru", "vk.com", "gosuslugi.ru"});
    }
    if (override.reply == ProfileReply::rotationRequired) profile["rotation_required"] = true;
    // Removes the member named by omit, which setProfileReply checked against the omittable list.
    if (override.reply == ProfileReply::incomplete) profile.erase(override.omit.toStdString());
    return ok(profile);
}

HttpResponse ServiceEmulator::vpnReport(const HttpRequest& r, bool connect) {
    const auto body = bodyObject(r);
    if (!body || !hasText(*body, "device_id")) return fail(400, "device_id is required");
    // connect needs client_time and disconnect needs reason; profile_version is only type-checked.
    if (connect ? !hasText(*body, "client_time") : !hasText(*body, "reason")) {
        return fail(400, connect ? "client_time is required" : "reason is required");
    }
    if (body->contains("profile_version") && !hasInteger(*body, "profile_version")) {
        return fail(400, "profile_version is a whole number");
    }
    Device* device = findDevice(QString::fromStdString(text(*body, "device_id")));
    if (!device) return fail(404, "Unknown device");
    // Each connect adds fixed byte counts; disconnect only clears the flag and leaves the counts.
    device->connected = connect;
    if (connect) {
        device->rxBytes += 4096;
        device->txBytes += 1024;
    }
    return ok({{"status", "ok"}});
}

// ---------------------------------------------------------------------------------------
// Support, diagnostics and app routes

HttpResponse ServiceEmulator::createTicket(const HttpRequest& r) {
    const auto body = bodyObject(r);
    if (!body || !hasText(*body, "subject") || !hasText(*body, "message") || !hasText(*body, "source")) {
        return fail(400, "subject, message and source are required");
    }
    const std::string now = isoUtcStd(QDateTime::currentDateTimeUtc());
    const std::string id = nextId("tkt").toStdString();
    // The ticket takes the next tkt id and its first message the next msg id; author_id is always
    // user_'s id, whoever the caller is.
    Json ticket = {{"id", id},
                   {"subject", text(*body, "subject")},
                   {"message", text(*body, "message")},
                   {"messages", Json::array({{{"id", nextId("msg").toStdString()},
                                              {"ticket_id", id},
                                              {"sender", "user"},
                                              {"author_id", user_["id"]},
                                              {"body", text(*body, "message")},
                                              {"created_at", now}}})},
                   {"status", "open"},
                   {"priority", "normal"},
                   {"source", text(*body, "source")},
                   {"created_at", now},
                   {"updated_at", now}};
    tickets_.push_back(ticket);
    // Handed to broadcastTicket before the HTTP reply is built.
    broadcastTicket(ticket);
    return ok(ticket, 201);
}

HttpResponse ServiceEmulator::socketTicket() {
    const QString ticket = QString::fromLatin1(randomToken(24));
    // Socket tickets expire 60 seconds after issue.
    socketTickets_.insert(ticket, QDateTime::currentDateTimeUtc().addSecs(60));
    return ok({{"ticket", ticket.toStdString()}});
}

HttpResponse ServiceEmulator::diagnostics(const HttpRequest& r) {
    const auto body = bodyObject(r);
    if (!body) return fail(400, "A JSON object body is required");
    // Every field is checked before storing; the body is kept whole, unknown members included, in
    // arrival order for the control listing.
    for (const char* key : {"platform", "app_version", "reason", "status", "vpn_state"}) {
        if (!hasText(*body, key)) return HttpResponse::message(400, QStringLiteral("%1 is required").arg(QLatin1String(key)));
    }
    for (const char* key : {"dns_ok", "https_ok"}) {
        if (!body->contains(key) || !(*body)[key].is_boolean()) {
            return HttpResponse::message(400, QStringLiteral("%1 is true or false").arg(QLatin1String(key)));
        }
    }
    for (const char* key : {"rx_bytes", "tx_bytes"}) {
        if (!hasInteger(*body, key)) return HttpResponse::message(400, QStringLiteral("%1 is a whole number").arg(QLatin1String(key)));
    }
    if (!body->contains("samples") || !(*body)["samples"].is_object()) return fail(400, "samples is an object");
    diagnosticsReports_.append(*body);
    return ok({{"status", "accepted"}}, 202);
}

HttpResponse ServiceEmulator::updateCheck(const HttpRequest& r) {
    const auto body = bodyObject(r);
    if (!body || !hasInteger(*body, "buildNumber") || !hasText(*body, "platform")) {
        return fail(400, "platform and buildNumber are required");
    }
    const qint64 build = (*body)["buildNumber"].get<qint64>();
    // With latest build 2 and minimum 1: build 1 gets updateAvailable true and required false,
    // build 0 is required and blocked, and build 2 or higher gets neither.
    constexpr qint64 latestBuild = 2;
    constexpr qint64 minSupportedBuild = 1;
    return ok({{"updateAvailable", build < latestBuild},
               {"required", build < minSupportedBuild},
               {"currentBuildBlocked", build < minSupportedBuild},
               {"latestVersion", "0.2.0"},
               {"latestBuild", latestBuild},
               {"minSupportedBuild", minSupportedBuild},
               {"minConfigSchemaVersion", 1},
               {"downloadUrl", "/downloads/KIVNativeMac-0.2.0.zip"},
               {"changelog", "Улучшена стабильность подключения."},
               {"checksumSha256", QCryptographicHash::hash("KIVNativeMac-0.2.0", QCryptographicHash::Sha256)
                                      .toHex()
                                      .toStdString()},
               {"signatureUrl", "/downloads/KIVNativeMac-0.2.0.zip.sig"},
               {"channel", textOr(*body, "channel", "stable")},
               {"rolloutPercent", 100},
               {"checkedAt", isoUtcStd(QDateTime::currentDateTimeUtc())}});
}

HttpResponse ServiceEmulator::remoteConfig(const HttpRequest& r) {
    const auto body = bodyObject(r);
    if (!body || !hasText(*body, "platform")) return fail(400, "platform is required");
    // The payload is fixed apart from platform and channel, which are echoed back, with channel
    // defaulting to stable.
    return ok({{"version", "2026.12.14-1"},
               {"signature", "emulator-unsigned"},
               {"releasedAt", "2026-12-14T00:00:00Z"},
               {"platform", text(*body, "platform")},
               {"channel", textOr(*body, "channel", "stable")},
               {"minSupportedBuild", 1},
               {"recommendedBuild", 2},
               {"recommendedVersion", "0.2.0"},
               {"coreVersion", "0.1.0"},
               {"configSchemaVersion", 1},
               {"minConfigSchemaVersion", 1},
               {"routingPolicyVersion", "2026.12.1"},
               {"featureFlags", {{"supportChat", true}, {"autopilot", true}}},
               {"incidentBanner", ""}});
}

}  // namespace kivemu
