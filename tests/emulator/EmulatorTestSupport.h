/*
 * Gives the emulator tests a fixture that starts an in-process emulator on a free loopback port,
 * mints one session token and talks to it through a QNetworkAccessManager. A request goes out
 * through start and is awaited by finish, which pumps the event loop through waitUntil and copies
 * status, error, body and headers into a Reply before scheduling the QNetworkReply for deletion;
 * send chains the two. get and post add the fixture's bearer token, while control sends none.
 * Client and emulator share the test thread, so every wait must run the event loop for the
 * emulator to answer at all.
 */
#pragma once

// Drives an in-process emulator over real HTTP on loopback with Qt's own HTTP client.

#include "HangLimit.h"
#include "ServiceEmulator.h"

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace emutest {

using Json = nlohmann::json;

// A snapshot that outlives the deleted QNetworkReply; status stays 0 when no HTTP status line
// arrived, as on a dropped connection or a client time-out.
struct Reply {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray header(const QByteArray& name) const {
        for (const auto& [n, v] : headers) {
            // Names compare case-insensitively and the first match wins; a missing header gives an
            // empty array.
            if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
        }
        return {};
    }
    // Parsing with exceptions off turns a body that is not JSON into a discarded value rather than
    // a throw, so a faulted body cannot abort the test.
    Json json() const { return Json::parse(body.constBegin(), body.constEnd(), nullptr, false); }
};

// Runs the event loop until `done` holds or a generous limit passes; false on the limit.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kivtest::hangLimit) {
    // An already-true condition returns at once without starting a loop.
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    // The condition is polled every 5 ms rather than tied to a signal, so any predicate works, at
    // up to 5 ms extra latency per wait.
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    poll.start();
    deadline.start(limit);
    loop.exec();
    return !timedOut;
}

class EmulatorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port; baseUrl and port report the one chosen.
        ASSERT_TRUE(emulator.listen(0)) << emulator.errorString().toStdString();
        token = emulator.mintSession().accessToken.toUtf8();
    }

    QNetworkReply* start(const QByteArray& method, const QByteArray& target,
                         const QByteArray& body = {},
                         const QList<QPair<QByteArray, QByteArray>>& headers = {},
                         int transferTimeoutMs = 0) {
        // The target is appended as raw bytes to the encoded base URL, so percent-escapes in a
        // query reach the server exactly as written.
        QNetworkRequest request(
            QUrl::fromEncoded(emulator.baseUrl().toEncoded() + target, QUrl::StrictMode));
        for (const auto& [n, v] : headers) request.setRawHeader(n, v);
        // Redirects are what the pages answer; the tests look at them.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (transferTimeoutMs > 0) request.setTransferTimeout(transferTimeoutMs);
        // A body defaults to JSON unless the caller gave its own Content-Type.
        if (!body.isEmpty() && !request.hasRawHeader("Content-Type")) {
            request.setRawHeader("Content-Type", "application/json");
        }
        // Only a bodiless GET goes through get(); every other method, DELETE included, goes
        // through sendCustomRequest.
        return body.isEmpty() && method == "GET"
                   ? nam.get(request)
                   : nam.sendCustomRequest(request, method, body);
    }

    static Reply finish(QNetworkReply* reply) {
        // Past the limit the test records a failure but still reads whatever the reply holds.
        const bool finished = waitUntil([reply] { return reply->isFinished(); });
        EXPECT_TRUE(finished) << "no reply within the limit";
        Reply out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.error = reply->error();
        out.body = reply->isOpen() ? reply->readAll() : QByteArray();
        out.headers = reply->rawHeaderPairs();
        // The reply is freed on a later event-loop pass, so the caller must not touch the pointer
        // after finish.
        reply->deleteLater();
        return out;
    }

    Reply send(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
               const QList<QPair<QByteArray, QByteArray>>& headers = {}, int transferTimeoutMs = 0) {
        return finish(start(method, target, body, headers, transferTimeoutMs));
    }

    QList<QPair<QByteArray, QByteArray>> bearer(const QByteArray& t) const {
        return {{"Authorization", "Bearer " + t}};
    }

    Reply get(const QByteArray& target) { return send("GET", target, {}, bearer(token)); }

    Reply post(const QByteArray& target, const Json& body, const QByteArray& idempotencyKey = {}) {
        auto headers = bearer(token);
        if (!idempotencyKey.isEmpty()) headers.append({"Idempotency-Key", idempotencyKey});
        return send("POST", target, QByteArray::fromStdString(body.dump()), headers);
    }

    // Control routes take no bearer token; a null body sends nothing, which for GET means a plain
    // get.
    Reply control(const QByteArray& method, const QByteArray& path, const Json& body = nullptr) {
        return send(method, path, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    }

    kivemu::ServiceEmulator emulator;
    QNetworkAccessManager nam;
    QByteArray token;
};

}  // namespace emutest
