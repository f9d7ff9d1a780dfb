#include "Services/APIClient/HttpTransport.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <qcoro/qcoronetworkreply.h>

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

struct DeleteLater {
    void operator()(QObject* o) const { o->deleteLater(); }
};

}  // namespace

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

    // The timer's calls are tied to the reply, so none outlives a finish delivered from its
    // own slot.
    auto timedOut = std::make_shared<bool>(false);
    QNetworkReply* raw = reply.get();
    auto idle = std::make_shared<KIVTimer>(request.scheduler, raw, [raw, timedOut] {
        *timedOut = true;
        raw->abort();
    });
    const std::chrono::milliseconds idleLimit = request.timeout;
    const auto activity = [idle, idleLimit] {
        if (idle->isActive()) idle->start(idleLimit);
    };
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw, activity);
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, activity);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, activity);
    idle->start(idleLimit);

    co_await raw;
    idle->stop();

    const auto error = raw->error();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect that was not followed is a complete reply, as any other status.
    const bool refusedRedirect = error == QNetworkReply::InsecureRedirectError;
    if (error != QNetworkReply::NoError && !(status.isValid() && (isHttpStatusError(error) || refusedRedirect))) {
        if (error == QNetworkReply::OperationCanceledError && *timedOut) {
            throw URLError(URLError::timedOut);
        }
        throw URLError(urlErrorCodeFor(error));
    }

    Response response;
    if (status.isValid()) response.status = status.toInt();
    response.body = raw->readAll();
    co_return response;
}

}  // namespace HttpTransport
