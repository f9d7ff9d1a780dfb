// The request core: base URL rule, URL joining, headers, body, status and error mapping,
// the transport's failures and the classifiers.
#include "RefusingPort.h"
#include "ApiTestSupport.h"

#include "Services/APIClient/HttpTransport.h"
#include "Services/APIClient/URLError.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// ------------------------------------------------------------------ base URL and joining

class EnvironmentGuard {
public:
    // Records both whether the variable existed and its bytes, so the destructor can restore an
    // unset variable as unset. This matters because resolveBaseURL treats a set-but-empty value
    // differently from an absent one.
    EnvironmentGuard() : had_(qEnvironmentVariableIsSet("KIV_API_BASE_URL")), old_(qgetenv("KIV_API_BASE_URL")) {}
    ~EnvironmentGuard() {
        if (had_) qputenv("KIV_API_BASE_URL", old_);
        else qunsetenv("KIV_API_BASE_URL");
    }

private:
    bool had_;
    QByteArray old_;
};

// With the variable unset, resolveBaseURL falls back to builtInOrigin(), which must be https with
// no path beyond "/". A set value is then returned as given, prefix and trailing slash included.
TEST(BaseURL, EnvironmentVariableOrBuiltInOrigin) {
    EnvironmentGuard guard;
    qunsetenv("KIV_API_BASE_URL");
    const QUrl builtIn = KIVAPIClient::resolveBaseURL();
    EXPECT_EQ(builtIn, QUrl(KIVAPIClient::builtInOrigin()));
    EXPECT_EQ(builtIn.scheme(), "https");
    EXPECT_TRUE(builtIn.path().isEmpty() || builtIn.path() == "/");

    qputenv("KIV_API_BASE_URL", "http://127.0.0.1:9/prefix/");
    EXPECT_EQ(KIVAPIClient::resolveBaseURL().toString(), "http://127.0.0.1:9/prefix/");
}

TEST(BaseURL, SetButUnusableValueRefusesToStart) {
    EnvironmentGuard guard;
    // Set but empty counts as set: no fall-back to the built-in origin. Nothing is trimmed.
    for (const char* value : {"", " http://127.0.0.1:9", "not a url", "127.0.0.1:9", "http://"}) {
        SCOPED_TRACE(value);
        qputenv("KIV_API_BASE_URL", value);
        EXPECT_THROW(KIVAPIClient::resolveBaseURL(), KIVAPIBaseURLError);
    }
}

TEST(URLJoining, BaseAndPathAreJoinedWithOneSlash) {
    struct Row {
        const char* base;
        const char* path;
        const char* expected;
    } rows[] = {
        {"https://api.example.test", "/v1/locations", "https://api.example.test/v1/locations"},
        {"https://api.example.test/", "/v1/locations", "https://api.example.test/v1/locations"},
        {"https://api.example.test", "v1/locations", "https://api.example.test/v1/locations"},
        {"https://api.example.test//", "//v1/locations//", "https://api.example.test/v1/locations"},
        {"https://api.example.test/prefix", "/v1/locations", "https://api.example.test/prefix/v1/locations"},
        {"https://api.example.test/prefix/", "/v1/locations", "https://api.example.test/prefix/v1/locations"},
        {"http://127.0.0.1:8080/a/b", "/v1/billing/payments?limit=24",
         "http://127.0.0.1:8080/a/b/v1/billing/payments?limit=24"},
        {"http://127.0.0.1:8080", "/v1/vpn/profile?device_id=a%26b%3Dc%23d%2Be",
         "http://127.0.0.1:8080/v1/vpn/profile?device_id=a%26b%3Dc%23d%2Be"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.base) + " + " + row.path);
        const KIVAPIClient client{QUrl(row.base)};
        // Comparing the FullyEncoded form proves the escapes in the device_id query (%26, %3D,
        // %23, %2B) reach the URL still encoded rather than turning into separators.
        EXPECT_EQ(client.requestURL(row.path).toString(QUrl::FullyEncoded), row.expected);
    }
}

TEST(URLJoining, UnparsableResultIsInvalidResponse) {
    const KIVAPIClient client{QUrl("http://127.0.0.1:9")};
    // A space, a malformed percent escape and a raw newline each make requestURL throw before any
    // request is sent.
    for (const char* path : {"/v1/a b", "/v1/%zz", "/v1/a\nb"}) {
        SCOPED_TRACE(path);
        try {
            client.requestURL(path);
            // Reached only if requestURL returned normally. An exception of a type other than
            // KIVAPIError escapes the try block and fails the test instead.
            ADD_FAILURE() << "no error";
        } catch (const KIVAPIError& e) {
            // An unusable joined URL is reported as invalidResponse, with the same user-facing
            // text as a bad reply.
            EXPECT_EQ(e.errorCase(), KIVAPIError::Case::invalidResponse);
            EXPECT_EQ(e.description(), "Некорректный ответ API.");
        }
    }
}

TEST_F(ApiTest, PrefixedBaseKeepsItsPrefixOnTheWire) {
    // The base is the scripted server's own "/api/v2/" path, so the recorded request path shows
    // whether the prefix survived joining.
    const KIVAPIClient prefixed{server.url("/api/v2/"), clock};
    server.script(ScriptedReply::json(200, "[]"));
    ASSERT_TRUE(runTask(prefixed.vpnLocations("tok")).ok());
    EXPECT_EQ(only().path, "/api/v2/v1/locations");
}

// ------------------------------------------------------------------ headers and body

const QList<QByteArray> kClientHeaders = {
    "Accept",          "X-Kiv-Platform",  "X-Kiv-App-Version", "X-Kiv-Build-Number",
    "X-Kiv-Channel",   "X-Kiv-API-Client-Version", "Authorization", "Idempotency-Key",
    "Content-Type",
};

// Keeps only the nine client headers, in the order the server received them. Names are matched
// case-insensitively, but the canonical spelling from kClientHeaders is appended, so the result
// can be compared to that list directly even if the wire lowercased names. Headers outside the
// list are ignored.
QList<QByteArray> clientHeaderOrder(const ReceivedRequest& r) {
    QList<QByteArray> seen;
    for (const auto& name : r.headerNames()) {
        for (const auto& known : kClientHeaders) {
            if (name.compare(known, Qt::CaseInsensitive) == 0) seen.append(known);
        }
    }
    return seen;
}

TEST_F(ApiTest, AllNineHeadersInTheirOrder) {
    // A checkout with a token and a JSON body is the request that carries every header, so the
    // order check covers all nine.
    server.script(ScriptedReply::json(200, R"({"id":"c1","plan_id":"p","provider":"x","url":"https://pay","status":"open"})"));
    const BillingPlanOption plan{"p", "x", "Plan", "", "", false, false};
    ASSERT_TRUE(runTask(client.checkoutSession("secret-token", plan)).ok());
    const auto& r = only();
    EXPECT_EQ(clientHeaderOrder(r), kClientHeaders);
    EXPECT_EQ(r.header("Accept"), "application/json");
    // Platform, version, build and channel values come from the fixture's configured client
    // settings.
    EXPECT_EQ(r.header("X-Kiv-Platform"), "macos");
    EXPECT_EQ(r.header("X-Kiv-App-Version"), "2.3.4");
    EXPECT_EQ(r.header("X-Kiv-Build-Number"), "57");
    EXPECT_EQ(r.header("X-Kiv-Channel"), "stable");
    EXPECT_EQ(r.header("X-Kiv-API-Client-Version"), "native-macos-1");
    EXPECT_EQ(r.header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_TRUE(bodyJson(r).is_object());
}

TEST_F(ApiTest, NoTokenNoBodyMeansNoAuthorizationNoContentTypeNoBody) {
    // Default settings give the fallback version "0.1.0" and build "1". A plain GET without token
    // or body then sends only the first six headers and no body.
    reconfigure(KIVAPIClientSettings{});  // a bundle without version facts
    server.script(ScriptedReply::json(200, "[]"));
    ASSERT_TRUE(runTask(client.billingPlans()).ok());
    const auto& r = only();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(clientHeaderOrder(r),
              (QList<QByteArray>{"Accept", "X-Kiv-Platform", "X-Kiv-App-Version",
                                 "X-Kiv-Build-Number", "X-Kiv-Channel", "X-Kiv-API-Client-Version"}));
    EXPECT_EQ(r.header("X-Kiv-App-Version"), "0.1.0");
    EXPECT_EQ(r.header("X-Kiv-Build-Number"), "1");
    EXPECT_TRUE(r.body.isEmpty());
}

TEST_F(ApiTest, EmptyTokenStillSendsBearerWithNothingAfterTheBlank) {
    server.script(ScriptedReply::json(200, R"({"id":"u","email":"e","status":"active"})"));
    // An empty QString token is not treated as absent: Authorization is still sent, as "Bearer "
    // with the trailing space.
    ASSERT_TRUE(runTask(client.currentUser(QString())).ok());
    EXPECT_EQ(only().header("Authorization"), "Bearer ");
}

// ------------------------------------------------------------------ status and error text

TEST_F(ApiTest, FailedRepliesBecomeHttpErrorsWithTheServiceMessage) {
    // A message is taken only from a JSON object whose "message" is a string, even an empty one. A
    // numeric message, other keys, an array or plain text is passed through as the raw body. A
    // body that is not valid UTF-8 becomes "HTTP request failed", and an empty body gives an empty
    // message.
    struct Row {
        int status;
        QByteArray body;
        QString message;
    } rows[] = {
        {401, R"({"message":"Token expired"})", "Token expired"},
        {429, R"({"message":"Слишком много попыток"})", "Слишком много попыток"},
        {500, "", ""},
        {500, R"({"message":""})", ""},
        {500, R"({"message":5})", R"({"message":5})"},
        {400, R"({"error":"x"})", R"({"error":"x"})"},
        {403, R"(["message"])", R"(["message"])"},
        {404, "plain words", "plain words"},
        {502, QByteArray("\xff\xfe not utf-8", 13), "HTTP request failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body.toStdString());
        server.script(ScriptedReply::json(row.status, row.body));
        // Each row reuses the same client. The scripted reply is queued just before the call, so
        // each call gets its own row's reply.
        const auto out = runTask(client.currentUser("tok"));
        const auto error = out.errorAs<KIVAPIError>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), KIVAPIError::Case::http);
        EXPECT_EQ(error->status(), row.status);
        EXPECT_EQ(error->message(), row.message);
        // The description is "HTTP <status>: <message>", for example "HTTP 401: Token expired", or
        // "HTTP 500: " when the message is empty.
        EXPECT_EQ(error->description(), QStringLiteral("HTTP %1: ").arg(row.status) + row.message);
        // Only a 401 counts as unauthorized and only a 429 as rate limited. No HTTP status counts
        // as a timeout.
        EXPECT_EQ(isUnauthorizedAPIError(out.error), row.status == 401);
        EXPECT_EQ(isRateLimitedAPIError(out.error), row.status == 429);
        EXPECT_FALSE(isTimeout(out.error));
    }
}

TEST(ApiErrorMessage, Rules) {
    // The same rules called directly: extra keys are ignored, a null message falls back to the raw
    // body, as does a top-level JSON string, and the invalid UTF-8 sequence yields the fixed
    // fallback text.
    EXPECT_EQ(KIVAPIClient::apiErrorMessage(R"({"message":"m","code":1})"), "m");
    EXPECT_EQ(KIVAPIClient::apiErrorMessage(R"({"message":null})"), R"({"message":null})");
    EXPECT_EQ(KIVAPIClient::apiErrorMessage(R"("message")"), R"("message")");
    EXPECT_EQ(KIVAPIClient::apiErrorMessage(""), "");
    EXPECT_EQ(KIVAPIClient::apiErrorMessage("\xc3\x28"), "HTTP request failed");
}

TEST_F(ApiTest, EmptyAndUndecodableReplies) {
    // 204 without a body: fine where the reply is not used, a decoding error elsewhere.
    server.script(ScriptedReply::json(204, ""));
    // Diagnostics submission does not use the reply, so an empty 204 passes.
    EXPECT_TRUE(runTask(client.submitClientDiagnostics("tok", ClientDiagnosticsReport{})).ok());
    server.script(ScriptedReply::json(204, ""));
    // currentUser must decode a user object, so the same empty 204 fails in the decoder with
    // JsonDecodeError, not as a KIVAPIError.
    EXPECT_TRUE(runTask(client.currentUser("tok")).errorAs<JsonDecodeError>());
    // Any well-formed JSON satisfies an unused reply; malformed JSON never does.
    server.script(ScriptedReply::json(200, "[1,2]"));
    EXPECT_TRUE(runTask(client.submitClientDiagnostics("tok", ClientDiagnosticsReport{})).ok());
    server.script(ScriptedReply::json(200, "not json"));
    EXPECT_TRUE(runTask(client.submitClientDiagnostics("tok", ClientDiagnosticsReport{}))
                    .errorAs<JsonDecodeError>());
    // A 2xx reply of the wrong shape is the decoder's error, unchanged.
    server.script(ScriptedReply::json(200, R"({"id":"u"})"));
    // A user object without email or status parses as JSON but fails decoding, and that decoder
    // error reaches the caller unchanged.
    EXPECT_TRUE(runTask(client.currentUser("tok")).errorAs<JsonDecodeError>());
}

TEST_F(ApiTest, ReplyThatIsNotHttpIsInvalidResponse) {
    // A file URL answers without an HTTP status.
    QTemporaryDir dir_;
    // The directory tree mirrors the request path v1/auth/me, so the client joined to this file
    // base reads a real file holding valid user JSON. The outcome is still invalidResponse,
    // because the answer has no HTTP status.
    QDir(dir_.path()).mkpath("v1/auth");
    QFile me(dir_.filePath("v1/auth/me"));
    ASSERT_TRUE(me.open(QIODevice::WriteOnly));
    me.write(R"({"id":"u","email":"e","status":"active"})");
    me.close();
    const KIVAPIClient local{QUrl::fromLocalFile(dir_.path()), clock};
    const auto error = runTask(local.currentUser("tok")).errorAs<KIVAPIError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), KIVAPIError::Case::invalidResponse);
}

// ------------------------------------------------------------------ transport failures

TEST_F(ApiTest, HeldReplyTimesOutWithThePlatformError) {
    // A 300 ms timeout against a reply the server never sends. The resulting URLError carries the
    // platform timeout identity: code -1001 in NSURLErrorDomain.
    reconfigure(settingsWithTimeout(std::chrono::milliseconds(300)));
    server.script(ScriptedReply::hold());
    const auto out = runTask(client.entitlement("tok"));
    const auto error = out.errorAs<URLError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->urlCode(), URLError::timedOut);
    EXPECT_EQ(error->code(), -1001);
    EXPECT_EQ(error->domain(), "NSURLErrorDomain");
    EXPECT_EQ(error->description(), "The request timed out.");
    EXPECT_TRUE(isTimeout(out.error));
    EXPECT_FALSE(isUnauthorizedAPIError(out.error));
}

TEST_F(ApiTest, ConnectionFailuresUseThePlatformTexts) {
    // More drops are queued than requests are expected, so a re-sent request is dropped as well.
    // The received count below therefore allows one or two requests.
    for (int i = 0; i < 5; ++i) server.script(ScriptedReply::drop());
    auto lost = runTask(client.entitlement("tok")).errorAs<URLError>();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->urlCode(), URLError::networkConnectionLost);
    EXPECT_EQ(lost->description(), "The network connection was lost.");
    // Qt Network re-sends once when a connection closes before any byte of a reply.
    EXPECT_GE(server.received().size(), 1);
    EXPECT_LE(server.received().size(), 2);

    server.script(ScriptedReply::garbage());
    // A second garbage reply is queued for the same reason. Only the error type is checked, not
    // its code.
    server.script(ScriptedReply::garbage());
    const auto garbled = runTask(client.entitlement("tok"));
    EXPECT_TRUE(garbled.errorAs<URLError>());

    // RefusingPort supplies a URL whose connection is refused. This maps to cannotConnectToHost,
    // which is not a timeout.
    const RefusingPort closed;
    const KIVAPIClient refused{closed.url(), clock};
    const auto out = runTask(refused.entitlement("tok"));
    const auto error = out.errorAs<URLError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->urlCode(), URLError::cannotConnectToHost);
    EXPECT_EQ(error->description(), "Could not connect to the server.");
    EXPECT_FALSE(isTimeout(out.error));
}

// A request aborted from outside (the session going away, for one) says "cancelled".
QCoro::Task<> abortInFlightSoon() {
    // The timer fires on the event loop 100 ms later and aborts every QNetworkReply owned by the
    // shared session. That includes the held entitlement request waiting in the next runTask.
    QTimer::singleShot(100, [] {
        for (auto* reply : HttpTransport::sharedSession().findChildren<QNetworkReply*>()) reply->abort();
    });
    // Returns at once. The abort happens only when the timer fires during a later event-loop run.
    co_return;
}

TEST_F(ApiTest, AbortedRequestIsCancelledNotTimedOut) {
    server.script(ScriptedReply::hold());
    // The pending task is created before the timer is armed but driven afterwards, so the abort
    // lands while runTask waits on the held reply.
    auto pending = client.entitlement("tok");
    runTask(abortInFlightSoon());
    const auto out = runTask(std::move(pending));
    const auto error = out.errorAs<URLError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->urlCode(), URLError::cancelled);
    // An aborted request reports cancelled (-999), never timedOut, even though its reply was held.
    EXPECT_EQ(error->code(), -999);
    EXPECT_EQ(error->description(), "cancelled");
    EXPECT_FALSE(isTimeout(out.error));
}

// Where a redirect may take a request. Two loopback servers on different ports are two
// origins.
TEST(HttpTransportRedirects, ABearerTokenOrABodyNeverFollowsARedirectToAnotherOrigin) {
    // A redirect is followed when it stays on the same origin, or when the request carries neither
    // a bearer token nor a body. A cross-origin redirect with either one is not followed, and the
    // 307 itself is returned as the reply.
    struct Row {
        const char* name;
        bool bearer;
        bool body;
        bool sameOrigin;
        int expectedStatus;  // the redirect's own reply when it is not followed
    } rows[] = {
        {"bearer, same origin", true, false, true, 200},
        {"bearer, other origin", true, false, false, 307},
        {"sign-in exchange body, same origin", false, true, true, 200},
        {"sign-in exchange body, other origin", false, true, false, 307},
        {"neither, other origin", false, false, false, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedHttpServer origin;
        ScriptedHttpServer other;
        // On a same-origin row the redirect points back to the first server. Otherwise it points
        // to the second server.
        ScriptedHttpServer& target = row.sameOrigin ? origin : other;
        origin.script(ScriptedReply::redirect(307, target.url(QStringLiteral("/v1/moved"))));
        target.script(ScriptedReply::json(200, "{}"));

        HttpTransport::Request request;
        request.url = origin.url(QStringLiteral("/v1/auth/me"));
        request.method = row.body ? "POST" : "GET";
        if (row.body) request.body = QByteArray(R"({"code":"c","code_verifier":"secret-verifier"})");
        if (row.bearer) request.headers.append(std::pair<QByteArray, QByteArray>("Authorization", "Bearer secret-token"));
        const auto out = runTask(HttpTransport::send(request));
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.value->status, row.expectedStatus);

        const bool followed = row.expectedStatus == 200;
        // Expected count at the target: on the same origin the original request also arrives
        // there, plus one if the redirect was followed. So "bearer, same origin" expects 2 and
        // "bearer, other origin" expects 0.
        ASSERT_EQ(target.received().size(), (row.sameOrigin ? 1 : 0) + (followed ? 1 : 0));
        if (followed) {
            const ReceivedRequest& moved = target.received().back();
            EXPECT_EQ(moved.path, "/v1/moved");
            // A followed same-origin redirect keeps the Authorization header. Rows without a
            // bearer must arrive with no Authorization at all.
            EXPECT_EQ(moved.header("Authorization"),
                      row.bearer ? std::optional<QByteArray>("Bearer secret-token") : std::nullopt);
        }
        if (!row.sameOrigin && row.expectedStatus != 200) {
            // Restates, for the unfollowed cross-origin rows, that the other origin saw no
            // request, so neither token nor body left the original origin.
            EXPECT_TRUE(other.received().isEmpty());
        }
    }
}

TEST(URLErrorMapping, QtFailuresToPlatformCodesAndTexts) {
    using E = QNetworkReply::NetworkError;
    struct Row {
        E qt;
        URLError::Code code;
        const char* text;
    } rows[] = {
        {E::TimeoutError, URLError::timedOut, "The request timed out."},
        {E::RemoteHostClosedError, URLError::networkConnectionLost, "The network connection was lost."},
        {E::ConnectionRefusedError, URLError::cannotConnectToHost, "Could not connect to the server."},
        {E::UnknownNetworkError, URLError::notConnectedToInternet,
         "The Internet connection appears to be offline."},
        {E::TemporaryNetworkFailureError, URLError::notConnectedToInternet,
         "The Internet connection appears to be offline."},
        {E::OperationCanceledError, URLError::cancelled, "cancelled"},
        {E::HostNotFoundError, URLError::cannotFindHost,
         "A server with the specified hostname could not be found."},
        {E::SslHandshakeFailedError, URLError::secureConnectionFailed,
         "An SSL error has occurred and a secure connection to the server cannot be made."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Each Qt error is passed through urlErrorCodeFor and wrapped in a URLError.
        // UnknownNetworkError and TemporaryNetworkFailureError both map to notConnectedToInternet,
        // and every row reports NSURLErrorDomain.
        const URLError error(HttpTransport::urlErrorCodeFor(row.qt));
        EXPECT_EQ(error.urlCode(), row.code);
        EXPECT_EQ(error.description(), QString::fromUtf8(row.text));
        EXPECT_EQ(error.domain(), "NSURLErrorDomain");
    }
}

// isTimeout accepts a URLError timedOut, or a PlatformError with -1001 only in NSURLErrorDomain;
// the same code in another domain does not count. HTTP 408 is not a timeout. A non-std exception
// (an int) and an empty exception_ptr give false for all three classifiers.
TEST(Classifiers, TimeoutUnauthorizedRateLimited) {
    struct Row {
        std::exception_ptr error;
        bool timeout, unauthorized, rateLimited;
    } rows[] = {
        {std::make_exception_ptr(URLError(URLError::timedOut)), true, false, false},
        {std::make_exception_ptr(URLError(URLError::cannotConnectToHost)), false, false, false},
        {std::make_exception_ptr(URLError(URLError::cancelled)), false, false, false},
        {std::make_exception_ptr(PlatformError("NSURLErrorDomain", -1001, "x")), true, false, false},
        {std::make_exception_ptr(PlatformError("NSPOSIXErrorDomain", -1001, "x")), false, false, false},
        {std::make_exception_ptr(PlatformError("NSURLErrorDomain", -1004, "x")), false, false, false},
        {std::make_exception_ptr(KIVAPIError::http(401, "")), false, true, false},
        {std::make_exception_ptr(KIVAPIError::http(429, "")), false, false, true},
        {std::make_exception_ptr(KIVAPIError::http(408, "")), false, false, false},
        {std::make_exception_ptr(KIVAPIError::invalidResponse()), false, false, false},
        {std::make_exception_ptr(std::runtime_error("other")), false, false, false},
        {std::make_exception_ptr(42), false, false, false},
        {std::exception_ptr(), false, false, false},
    };
    int i = 0;
    for (const auto& row : rows) {
        // These rows have no names, so the running index identifies a failing row.
        SCOPED_TRACE(i++);
        EXPECT_EQ(isTimeout(row.error), row.timeout);
        EXPECT_EQ(isUnauthorizedAPIError(row.error), row.unauthorized);
        EXPECT_EQ(isRateLimitedAPIError(row.error), row.rateLimited);
    }
}

// ------------------------------------------------------------------ absolutize and socket URL

TEST(Absolutize, Rules) {
    const KIVAPIClient client{QUrl("https://api.example.test/prefix/")};
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"", ""},
        {"https://cdn.example.test/a.dmg", "https://cdn.example.test/a.dmg"},
        {"http://cdn.example.test/a.dmg", "http://cdn.example.test/a.dmg"},
        {"/downloads/a.dmg", "https://api.example.test/prefix/downloads/a.dmg"},
        {"downloads/a.dmg", "https://api.example.test/prefix/downloads/a.dmg"},
        {"HTTPS://cdn.example.test/a.dmg", "https://api.example.test/prefix/HTTPS://cdn.example.test/a.dmg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(client.absolutize(row.in), row.out);
    }
}

// The socket URL keeps the base host and port and maps https to wss and http to ws, an uppercase
// scheme included. The base path and query are dropped in favour of /v1/support-ws. The ticket is
// trimmed of surrounding whitespace and percent-encoded, so "t&k=1#x+y" becomes
// "t%26k%3D1%23x%2By".
TEST(SocketURL, SchemeHostPortPathAndTicket) {
    struct Row {
        const char* base;
        const char* ticket;
        const char* expected;
    } rows[] = {
        {"https://api.example.test:8443/prefix/?x=1", "abc", "wss://api.example.test:8443/v1/support-ws?ticket=abc"},
        {"HTTPS://api.example.test", "abc", "wss://api.example.test/v1/support-ws?ticket=abc"},
        {"http://127.0.0.1:8080/p", " \n t&k=1#x+y \t", "ws://127.0.0.1:8080/v1/support-ws?ticket=t%26k%3D1%23x%2By"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.base);
        const KIVAPIClient client{QUrl(row.base)};
        const QUrl url = client.socketURLForTicket(row.ticket);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), row.expected);
        // No '&' in the encoded query proves the ticket stayed one value and did not split into
        // extra query items.
        EXPECT_EQ(url.query(QUrl::FullyEncoded).count('&'), 0);
    }
    const KIVAPIClient client{QUrl("https://api.example.test")};
    // A ticket that is empty, or empty after trimming, throws KIVAPIError instead of producing a
    // URL.
    EXPECT_THROW(client.socketURLForTicket(" \n\t "), KIVAPIError);
    EXPECT_THROW(client.socketURLForTicket(""), KIVAPIError);
}

}  // namespace
