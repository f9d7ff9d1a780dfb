#pragma once

// The service backend stand-in: the REST routes under /v1 with an in-memory account,
// and a control surface under /__control for tests (faults, request log, sessions).
//
// Usable in-process (construct, listen(0), point the client at baseUrl()) or through the
// kiv-service-emulator program. Everything runs on the thread that owns the object.

#include "EmulatorHttp.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class QWebSocket;
class QWebSocketServer;

namespace kivemu {

using Json = nlohmann::json;

// A JSON value as the bytes of a reply body.
inline QByteArray jsonBytes(const Json& j) { return QByteArray::fromStdString(j.dump()); }

// One received request, as the log keeps it.
struct RecordedRequest {
    qint64 seq = 0;
    QByteArray method;
    QByteArray path;    // percent-decoded, without the query
    QByteArray query;   // raw, as received
    QByteArray target;  // raw request target
    HeaderList headers;
    QByteArray body;
    QDateTime receivedAt;

    QByteArray header(const QByteArray& name) const;
    Json toJson() const;
};

// What happens to requests of one route. A fault with a status replaces the route's
// reply (the route does not run); without a status the route runs and its reply is
// then delayed, held or dropped.
struct Fault {
    QByteArray method;  // empty: any method
    QByteArray path;    // exact path without query
    std::optional<int> status;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0;
    bool drop = false;
    bool hold = false;
    // The reply's head at once, then its body one byte at each drip() (a slow service
    // that keeps a connection busy); only from C++.
    bool drip = false;
    int times = -1;  // requests it applies to; -1: until cleared

    static Fault fromJson(const Json& j);  // throws std::invalid_argument
};

// What a device's next profile replies say instead of the current profile.
enum class ProfileReply {
    normal,            // the current profile (the override is cleared)
    revoked,           // {"revoked": true}
    rotationRequired,  // the profile with "rotation_required": true
    incomplete,        // the profile without one member needed to build the tunnel
    unchanged,         // {"unchanged": true}, whatever version the client knows
};

struct MintedSession {
    QString accessToken;
    QString expiresAt;
};

class ServiceEmulator : public QObject {
    Q_OBJECT
public:
    explicit ServiceEmulator(QObject* parent = nullptr);
    ~ServiceEmulator() override;

    // Loopback only; port 0 picks a free port.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString errorString() const;
    // "http://127.0.0.1:<port>" and the path prefix, no final "/".
    QUrl baseUrl() const;
    // Serves the routes also under this path (e.g. "/api"), for clients whose base URL has
    // a path. The support socket stays at the root, where clients open it.
    void setPathPrefix(const QByteArray& prefix);

    // Control, the same as the HTTP control surface.
    void reset();  // seed data again; drops faults, log, sessions, held replies
    int addFault(const Fault& fault);
    void clearFaults();
    int releaseHeld(const QByteArray& method = {}, const QByteArray& path = {});
    int heldCount() const;
    // The reply held longest goes out (or is dropped, as its fault says); false when none is
    // held. Only from C++.
    bool releaseFirstHeld();
    // Held replies whose client is still there.
    int openHeldCount() const;
    // The requests whose replies are held, in the order they were held. Only from C++.
    QList<RecordedRequest> heldRequests() const;

    // Admission, for a test that decides the order in which requests are served: while on,
    // each request (not the control surface, not a socket upgrade) waits on arrival, before it
    // is logged or routed, until admit() lets it in; one whose client has gone is forgotten.
    // Turning it off lets the waiting ones in, in the order they came. Only from C++.
    void setAdmission(bool on);
    // The requests waiting for admission, in the order they came; each one's `seq` is the
    // ticket that admits it.
    QList<RecordedRequest> waitingRequests();
    bool admit(qint64 ticket);
    // Sends the next byte of every dripping reply whose client is still there; how many went.
    int drip();
    QList<RecordedRequest> requests() const { return log_; }
    QList<RecordedRequest> requestsTo(const QByteArray& path) const;
    void clearRequests() { log_.clear(); }
    MintedSession mintSession(qint64 lifetimeSeconds = 3600);
    // Another account beside the seed one, with its own user record and devices; the other
    // data (plans, entitlement, tickets) is shared. Its sessions come from mintSessionFor.
    void addAccount(const QString& userId, const QString& email);
    MintedSession mintSessionFor(const QString& userId, qint64 lifetimeSeconds = 3600);
    // The ids of the devices of an account.
    QStringList deviceIdsOf(const QString& userId) const;
    // The user id a token was issued for; empty for a token it never issued.
    QString accountOfToken(const QString& token) const { return tokens_.value(token).account; }
    bool expireToken(const QString& token);
    bool revokeToken(const QString& token);
    // An authorization code bound to an S256 challenge, as the sign-in page issues.
    QString mintAuthCode(const QString& codeChallenge);
    void setSubscriptionActive(bool active);
    // The tunnel server address every location's profile and new devices name (for a
    // demo whose tunnel must reach something); empty: each location's documentation address.
    void setVpnServerAddress(const QString& address) { vpnServer_ = address; }

    // Device identity proofs. A registration that carries one always has its challenge and
    // signature checked; with `required`, one without a proof is refused too.
    void setIdentityProofRequired(bool required) { identityRequired_ = required; }
    // Off only for tests of the client's plumbing that send made-up proofs.
    void setIdentityProofVerified(bool verified) { identityVerified_ = verified; }
    // Lifetime of challenges issued from now on (300 s at start; 0 or less: already expired).
    void setIdentityChallengeLifetime(qint64 seconds) { challengeLifetimeSeconds_ = seconds; }

    // The next profile replies for the device (its service id): `times` replies, or all until
    // changed when -1. `omit` names the member an incomplete reply leaves out. False for an
    // unknown device or a member a profile does not carry.
    bool setProfileReply(const QString& deviceId, ProfileReply reply, int times = -1,
                         const QString& omit = QStringLiteral("server_public_key"));
    // The device's current profile version; 0 for an unknown device.
    qint64 profileVersion(const QString& deviceId);

    // Sign-in page: with auto-approve, GET /auth/app redirects straight to the callback.
    void setAutoApprove(bool on) { autoApprove_ = on; }
    // "tarnholm" or "kiv".
    void setCallbackScheme(const QString& scheme) { callbackScheme_ = scheme; }

    // Support socket.
    int socketCount() const;
    QList<QByteArray> receivedFrames() const { return receivedFrames_; }
    QList<int> clientCloseCodes() const { return clientCloseCodes_; }
    int pushFrame(const QByteArray& frame, bool binary = false);
    int closeSockets(int code, const QString& reason = {});
    int dropSockets();
    void setRefuseUpgrades(bool refuse) { refuseUpgrades_ = refuse; }
    // Each user message gets this admin reply after the delay; an empty text turns it off.
    void setSupportReply(const QString& text, int delayMs);

    // The S256 PKCE challenge of a verifier (Base64URL of SHA-256, no padding).
    static QString pkceChallenge(const QString& verifier);

signals:
    void requestReceived(const kivemu::RecordedRequest& request);
    void heldCountChanged(int count);
    void socketCountChanged(int count);
    void frameReceived(const QByteArray& frame);

private:
    struct TokenInfo {
        QDateTime expiresAt;
        bool revoked = false;
        QString account;  // the user id
    };
    struct AuthCode {
        QString challenge;
        QDateTime expiresAt;
    };
    struct Device {
        QString account;  // the user id of the account it belongs to
        Json record;  // the service's device object
        qint64 keyEpoch = 1;
        qint64 profileVersion = 1;
        bool connected = false;
        qint64 rxBytes = 0, txBytes = 0;
    };
    struct Challenge {
        QString installationId;
        QString purpose;
        QString nonce;
        QDateTime expiresAt;
    };
    struct ProfileOverride {
        ProfileReply reply = ProfileReply::normal;
        int times = -1;
        QString omit;
    };
    struct Held {
        ExchangePtr exchange;
        HttpResponse response;
        bool drop = false;
    };
    struct Dripping {
        ExchangePtr exchange;
        QByteArray body;
        qsizetype next = 0;
    };
    enum class Auth { None, Bearer, BearerOrExpired };

    struct Waiting {
        qint64 ticket = 0;
        ExchangePtr exchange;
    };

    static void letGo(const Held& held);
    // A request as the log would keep it, without the time it came.
    static RecordedRequest described(qint64 seq, const HttpRequest& r);
    HttpRequest routed(const HttpRequest& r) const;
    void handle(const ExchangePtr& exchange);
    void serve(const ExchangePtr& exchange);
    void deliver(const ExchangePtr& exchange, const HttpResponse& response, const Fault* fault);
    HttpResponse route(const HttpRequest& r);
    HttpResponse control(const HttpRequest& r);
    std::optional<HttpResponse> checkAuth(const HttpRequest& r, Auth rule);
    HttpResponse withIdempotency(const HttpRequest& r, const std::function<HttpResponse()>& run);

    // Routes.
    HttpResponse authToken(const HttpRequest& r);
    HttpResponse authRefresh(const HttpRequest& r);
    HttpResponse billingPayments(const HttpRequest& r);
    HttpResponse checkoutSession(const HttpRequest& r);
    HttpResponse cancelSubscription();
    HttpResponse registerDevice(const HttpRequest& r);
    std::optional<HttpResponse> checkIdentityProof(const Json& body);
    HttpResponse profileControl(const Json& body);
    HttpResponse identityChallenge(const HttpRequest& r);
    HttpResponse deviceUsage();
    HttpResponse rotateKey(const HttpRequest& r);
    HttpResponse vpnProfile(const HttpRequest& r);
    HttpResponse vpnReport(const HttpRequest& r, bool connect);
    HttpResponse createTicket(const HttpRequest& r);
    HttpResponse socketTicket();
    HttpResponse diagnostics(const HttpRequest& r);
    HttpResponse updateCheck(const HttpRequest& r);
    HttpResponse remoteConfig(const HttpRequest& r);
    HttpResponse supportSocketRoute(const HttpRequest& r);

    // Pages.
    HttpResponse signInPage(const HttpRequest& r);
    HttpResponse checkoutPage(const HttpRequest& r);
    HttpResponse paymentReturnPage(const HttpRequest& r);

    // Support socket.
    bool acceptUpgrade(QTcpSocket* socket, const HttpRequest& r);
    void onSocketConnected();
    void onSocketFrame(QWebSocket* socket, const QByteArray& frame);
    void broadcastTicket(const Json& ticket);
    Json* findTicket(const std::string& id);
    Json socketControl(const HttpRequest& r, const Json& body, int& status);

    Json authResponse(const MintedSession& s) const;
    QString seedAccount() const;
    // The user record of the request's account.
    const Json& callerUser() const;
    // Whether the request being served may see the device.
    bool visible(const Device& device) const;
    Json devicesJson() const;
    Device* findDevice(const QString& id);
    QString nextId(const char* prefix);

    EmulatorHttpServer http_;
    QList<RecordedRequest> log_;
    qint64 seq_ = 0;
    QList<std::pair<int, Fault>> faults_;
    int nextFaultId_ = 1;
    QList<Held> held_;
    bool admission_ = false;
    qint64 nextTicket_ = 0;
    QList<Waiting> waiting_;
    QList<Dripping> dripping_;

    // Account state.
    Json user_;
    // The other accounts' user records, by user id.
    QHash<QString, Json> otherUsers_;
    // The account of the request being served: its own devices only are seen. Empty outside
    // requests (the control surface sees every device).
    QString caller_;
    Json entitlement_;
    Json plans_;
    Json payments_;
    Json locations_;
    QList<Device> devices_;
    Json tickets_;
    QHash<QString, TokenInfo> tokens_;
    QHash<QString, AuthCode> authCodes_;
    QHash<QString, Challenge> challenges_;  // by challenge id; spent on first use
    bool identityRequired_ = false;
    bool identityVerified_ = true;
    qint64 challengeLifetimeSeconds_ = 300;
    QHash<QString, ProfileOverride> profileReplies_;  // by device id
    QHash<QString, QDateTime> socketTickets_;
    QHash<QString, Json> checkouts_;
    QHash<QByteArray, HttpResponse> idempotent_;
    QList<Json> diagnosticsReports_;
    QHash<QByteArray, qint64> counters_;

    QByteArray pathPrefix_;
    QString vpnServer_;
    bool autoApprove_ = false;
    QString callbackScheme_ = QStringLiteral("tarnholm");

    QWebSocketServer* wsServer_ = nullptr;
    QList<QWebSocket*> sockets_;
    QList<QByteArray> receivedFrames_;
    QList<int> clientCloseCodes_;
    bool refuseUpgrades_ = false;
    QString supportReply_;
    int supportReplyDelayMs_ = 0;
};

}  // namespace kivemu
