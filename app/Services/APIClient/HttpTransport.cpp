#include "Services/APIClient/HttpTransport.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <memory>

namespace HttpTransport {

QNetworkAccessManager& sharedSession() {
    thread_local QPointer<QNetworkAccessManager> session;
    if (!session) {
        auto* app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread()) {
            session = new QNetworkAccessManager(app);
        } else {
            session = new QNetworkAccessManager();
            QObject::connect(QThread::currentThread(), &QThread::finished, session.data(),
                             &QObject::deleteLater);
        }
    }
    return *session;
}

URLError::Code urlErrorCodeFor(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError: return URLError::cannotConnectToHost;
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError: return URLError::networkConnectionLost;
    case E::HostNotFoundError:
    case E::ProxyNotFoundError: return URLError::cannotFindHost;
    case E::TimeoutError:
    case E::ProxyTimeoutError: return URLError::timedOut;
    case E::OperationCanceledError: return URLError::cancelled;
    case E::SslHandshakeFailedError: return URLError::secureConnectionFailed;
    // Qt reports an unreachable network (no route, interface down) through these.
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
    case E::UnknownNetworkError: return URLError::notConnectedToInternet;
    case E::TooManyRedirectsError: return URLError::httpTooManyRedirects;
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError: return URLError::unsupportedURL;
    case E::ProtocolFailure: return URLError::badServerResponse;
    default: return URLError::unknown;
    }
}

namespace {

// Errors Qt raises for a complete HTTP reply whose status is not 2xx: the reply itself is
// the result, not a transport failure.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    const int e = int(error);
    return (e >= 201 && e <= 299) || (e >= 401 && e <= 499) ||
           error == E::ProtocolInvalidOperationError ||       // 400, 418
           error == E::ProxyAuthenticationRequiredError;      // 407
}

}  // namespace

// Not anonymous: the frame of send(), which has external linkage, holds these (see ASYNC.md).
namespace Detail {

struct DeleteLater {
    void operator()(QObject* o) const { o->deleteLater(); }
};

// Qt reads at most this much ahead of what the transport has taken, so a reply that streams
// without end is not buffered while the body limit is checked.
constexpr qint64 readAheadBytes = 256 * 1024;

// What one exchange gathers while its reply runs. Shared by the reply's handlers and the
// coroutine, so a handler called from the reply's last signal finds it still there.
struct Exchange {
    enum class Stop { none, idle, deadline, tooLarge };

    QNetworkReply* reply;
    qint64 limit;
    Stop stop = Stop::none;
    QByteArray body;

    void abort(Stop why) {
        if (stop == Stop::none) stop = why;
        reply->abort();
    }
    // Takes what has arrived; stops the exchange once the body passes its limit.
    void take() {
        if (stop != Stop::none || !reply->isOpen()) return;
        // One byte past the limit is enough to know; the rest is never taken.
        const qint64 room = limit - body.size();
        const QByteArray chunk = reply->read(std::min(room + 1, reply->bytesAvailable()));
        body += chunk;
        if (chunk.size() > room) abort(Stop::tooLarge);
    }
    // A length announced beyond the limit ends the exchange before the body comes.
    void checkAnnouncedLength() {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        bool known = false;
        const qint64 n = length.toLongLong(&known);
        if (length.isValid() && known && n > limit) abort(Stop::tooLarge);
    }
};

// Restarts the idle wait whenever bytes move.
struct IdleRenewal {
    std::shared_ptr<KIVTimer> idle;
    std::chrono::milliseconds limit;

    void operator()() const {
        if (idle->isActive()) idle->start(limit);
    }
};

}  // namespace Detail

using Detail::DeleteLater;
using Detail::Exchange;
using Detail::IdleRenewal;
using Detail::readAheadBytes;

QCoro::Task<Response> send(Request request) {
    QNetworkRequest networkRequest(request.url);
    bool carriesCredentials = false;
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0) carriesCredentials = true;
    }
    // Qt's default policy follows a redirect to another origin and carries the Authorization
    // header there, and a 307 or 308 carries the body too (the sign-in exchange's code and
    // verifier). Secrets stay with their origin; the refused redirect is the result.
    if (carriesCredentials || request.body) {
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::SameOriginRedirectPolicy);
    }
    // Qt follows 50 by default: a redirect loop would cost 51 requests per call.
    networkRequest.setMaximumRedirectsAllowed(maxRedirects);

    QNetworkAccessManager& session = sharedSession();
    // The reply is released with deleteLater: it finishes inside Qt's own signal emission.
    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    if (request.method == "GET" && !request.body) {
        reply.reset(session.get(networkRequest));
    } else if (request.body) {
        reply.reset(session.sendCustomRequest(networkRequest, request.method, *request.body));
    } else {
        // A request without a body carries none, and no default content type either.
        reply.reset(session.sendCustomRequest(networkRequest, request.method));
    }
    QNetworkReply* raw = reply.get();
    raw->setReadBufferSize(readAheadBytes);

    // The timers' calls and the handlers are tied to the reply, so none outlives a finish
    // delivered from its own slot.
    auto exchange = std::make_shared<Exchange>(Exchange{raw, maxBodyBytes, Exchange::Stop::none, {}});
    auto idle = std::make_shared<KIVTimer>(request.scheduler, raw,
                                           [exchange] { exchange->abort(Exchange::Stop::idle); });
    KIVScheduledCall deadline = request.scheduler->callAfter(
        deadlineFor(request.timeout), raw, [exchange] { exchange->abort(Exchange::Stop::deadline); });
    const std::chrono::milliseconds idleLimit = request.timeout;
    const IdleRenewal activity{idle, idleLimit};
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw, activity);
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, activity);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [exchange, activity] {
        activity();
        exchange->checkAnnouncedLength();
    });
    // Qt reports download progress at most every 100 ms; every arrival renews the idle wait.
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [exchange, activity] {
        activity();
        exchange->take();
    });
    // What a followed redirect carried is not the reply.
    QObject::connect(raw, &QNetworkReply::redirected, raw, [exchange] { exchange->body.clear(); });
    idle->start(idleLimit);

    co_await raw;
    idle->stop();
    deadline.cancel();

    // Read before the rest of the body: a file reply claims status 200 once it is read.
    const auto error = raw->error();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto stop = exchange->stop;
    if (stop == Exchange::Stop::none) exchange->take();
    if (exchange->stop == Exchange::Stop::tooLarge) throw URLError(URLError::dataLengthExceedsMaximum);

    // A redirect that was not followed is a complete reply, as any other status.
    const bool refusedRedirect = error == QNetworkReply::InsecureRedirectError;
    if (error != QNetworkReply::NoError && !(status.isValid() && (isHttpStatusError(error) || refusedRedirect))) {
        if (error == QNetworkReply::OperationCanceledError &&
            (stop == Exchange::Stop::idle || stop == Exchange::Stop::deadline)) {
            throw URLError(URLError::timedOut);
        }
        throw URLError(urlErrorCodeFor(error));
    }

    Response response;
    if (status.isValid()) response.status = status.toInt();
    response.body = std::move(exchange->body);
    co_return response;
}

}  // namespace HttpTransport
