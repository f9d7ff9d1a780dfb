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

// The largest reply body accepted, well above any real answer of the service.
constexpr qint64 maxBodyBytes = 16 * 1024 * 1024;
// Redirects followed for one request; no answer of the service needs more.
constexpr int maxRedirects = 5;
// The whole exchange may last this many idle time-outs: a healthy slow reply still ends, a
// reply that drips a byte now and then cannot hold a connection for ever.
constexpr int deadlineFactor = 5;

inline std::chrono::milliseconds deadlineFor(std::chrono::milliseconds idleTimeout) {
    return idleTimeout * deadlineFactor;
}

// One request as the API client builds it; headers go out in the order given.
struct Request {
    QUrl url;
    QByteArray method;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;  // none: the request has no body at all
    // The idle time-out; the overall deadline is deadlineFor(timeout).
    std::chrono::milliseconds timeout{12000};
    // Runs the time-out and the deadline.
    std::shared_ptr<KIVScheduler> scheduler = KIVScheduler::precise();
};

// A complete reply. `status` is absent when the reply was not an HTTP reply.
struct Response {
    std::optional<int> status;
    QByteArray body;
};

// Sends once and waits for the complete reply. A reply with any HTTP status is a result;
// failures to get one (no connection, lost connection, TLS, cancellation, time-out, too many
// redirects) are thrown as URLError. The time-out is an idle time-out: it runs while nothing
// is sent or received, the way the platform's request time-out interval works; the deadline
// bounds the whole exchange, and either ends it with `timedOut`. A body longer than
// maxBodyBytes (announced or counted as it arrives) ends it at once with
// `dataLengthExceedsMaximum`; no more of it is kept.
QCoro::Task<Response> send(Request request);

// The URL error code for a Qt network failure that produced no usable HTTP reply.
URLError::Code urlErrorCodeFor(QNetworkReply::NetworkError error);

// The session shared by every request made on the calling thread.
QNetworkAccessManager& sharedSession();

}  // namespace HttpTransport
