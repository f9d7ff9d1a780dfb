#pragma once

#include "Services/APIClient/URLError.h"
#include "Support/Scheduler.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <utility>

class QNetworkAccessManager;

// Sends requests through the thread's shared network session (Qt Network), awaited with QCoro.
namespace HttpTransport {

// One request as the API client builds it; headers go out in the order given.
struct Request {
    QUrl url;
    QByteArray method;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;  // none: the request has no body at all
    std::chrono::milliseconds timeout{12000};
    // Runs the time-out.
    std::shared_ptr<KIVScheduler> scheduler = KIVScheduler::precise();
};

// A complete reply. `status` is absent when the reply was not an HTTP reply.
struct Response {
    std::optional<int> status;
    QByteArray body;
};

// Sends once and waits for the complete reply. A reply with any HTTP status is a result;
// failures to get one (no connection, lost connection, TLS, cancellation, time-out) are
// thrown as URLError. The time-out is an idle time-out: it runs while nothing is sent or
// received, the way the platform's request time-out interval works.
QCoro::Task<Response> send(Request request);

// The URL error code for a Qt network failure that produced no usable HTTP reply.
URLError::Code urlErrorCodeFor(QNetworkReply::NetworkError error);

// The session shared by every request made on the calling thread.
QNetworkAccessManager& sharedSession();

}  // namespace HttpTransport
