// What the client accepts from a service that misbehaves: a reply that drips its bytes ends
// at the overall deadline and gives its connection back, a body past the size limit is
// refused before anything reads it, redirects stop after a few, and replies are decoded on a
// worker, not on the thread that draws the window.
#include "ApiTestSupport.h"
#include "ManualScheduler.h"
#include "ReplyArrivals.h"
#include "WaitUntil.h"

#include "Services/APIClient/HttpTransport.h"
#include "Services/APIClient/URLError.h"

#include <QSemaphore>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

// Not anonymous: the frames of watch<T> hold it (see app/Services/ASYNC.md).
namespace boundstest {

// How a task that runs on its own ended.
struct Ending {
    bool done = false;
    std::exception_ptr error;
};

}  // namespace boundstest

namespace {

using boundstest::Ending;

template <class T>
QCoro::Task<> watch(QCoro::Task<T> task, std::shared_ptr<Ending> ending) {
    try {
        co_await std::move(task);
    } catch (...) {
        ending->error = std::current_exception();
    }
    ending->done = true;
}


// A JSON text of exactly `size` bytes: one string.
QByteArray jsonOfSize(qint64 size) {
    QByteArray text(size, 'x');
    text[0] = '"';
    text[size - 1] = '"';
    return text;
}

// ------------------------------------------------------------------ the deadline

// More dripping replies than Qt opens connections to one host. Each sends a byte far more
// often than the idle time-out, so only the deadline can end them; it ends all of them with
// the time-out error, and the next request goes out on a free connection and succeeds.
TEST(ReplyBounds, DrippingRepliesEndAtTheDeadlineAndTheNextRequestGoesOut) {
    ScriptedHttpServer server;
    KIVManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    auto scheduler = std::make_shared<KIVManualScheduler>();
    const std::chrono::milliseconds idle = 12s;
    const KIVAPIClient client{server.url(), clock, KIVAPIClientSettings{idle, KIVAppInfo{}, scheduler}};
    const auto deadline = HttpTransport::deadlineFor(idle);
    ASSERT_GT(deadline, idle);

    constexpr int connectionsPerHost = 6;
    std::vector<std::shared_ptr<Ending>> endings;
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < connectionsPerHost; ++i) {
        server.script(ScriptedReply::drip(200));
        endings.push_back(std::make_shared<Ending>());
        running.push_back(watch(client.entitlement(QStringLiteral("tok")), endings.back()));
    }
    ASSERT_TRUE(waitUntil([&] { return server.openDrips() == connectionsPerHost; }));
    ASSERT_TRUE(waitUntil([&] { return openReplies().size() == connectionsPerHost; }));
    ReplyArrivals arrivals;
    arrivals.watchOpenReplies();
    const auto ended = [&] {
        return std::count_if(endings.cbegin(), endings.cend(), [](const auto& e) { return e->done; });
    };

    // A byte every 2 s on every connection, each reaching its reply before time moves on: the
    // idle time-out keeps being renewed, so nothing ends before the deadline.
    for (auto elapsed = 0s; elapsed < deadline; elapsed += 2s) {
        ASSERT_EQ(ended(), 0) << "ended after " << elapsed.count() << " s";
        const auto before = arrivals.now();
        ASSERT_EQ(server.drip(), connectionsPerHost);
        ASSERT_TRUE(waitUntil([&] { return arrivals.eachGrewSince(before); }));
        scheduler->advance(2s);
    }
    ASSERT_TRUE(waitUntil([&] { return ended() == connectionsPerHost; }));
    for (const auto& ending : endings) {
        EXPECT_TRUE(isTimeout(ending->error));
    }
    EXPECT_TRUE(waitUntil([&] { return server.openDrips() == 0; }));

    server.script(ScriptedReply::json(200, kEntitlement));
    const auto next = runTask(client.entitlement(QStringLiteral("tok")));
    EXPECT_TRUE(next.ok());
    EXPECT_EQ(server.received().size(), connectionsPerHost + 1);
}

// A reply that is only slow, its bytes a few seconds apart like those of the dripping ones,
// ends well when it is done before the deadline, though it took longer than the idle
// time-out.
TEST(ReplyBounds, ASlowReplyThatKeepsMovingEndsWell) {
    ScriptedHttpServer server;
    KIVManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    auto scheduler = std::make_shared<KIVManualScheduler>();
    const std::chrono::milliseconds idle = 12s;
    const KIVAPIClient client{server.url(), clock, KIVAPIClientSettings{idle, KIVAppInfo{}, scheduler}};
    server.script(ScriptedReply::drip(202, R"({"status":"accepted"})"));
    auto ending = std::make_shared<Ending>();
    auto running = watch(client.submitClientDiagnostics(QStringLiteral("tok"), ClientDiagnosticsReport{}), ending);
    ASSERT_TRUE(waitUntil([&] { return server.openDrips() == 1 && openReplies().size() == 1; }));
    ReplyArrivals arrivals;
    arrivals.watchOpenReplies();
    // Two seconds for every byte.
    while (!ending->done && scheduler->now() < HttpTransport::deadlineFor(idle)) {
        const auto before = arrivals.now();
        if (server.drip() == 0) break;  // the whole body is out
        ASSERT_TRUE(waitUntil([&] { return arrivals.eachGrewSince(before) || ending->done; }));
        scheduler->advance(2s);
    }
    ASSERT_TRUE(waitUntil([&] { return ending->done; }));
    EXPECT_FALSE(ending->error);
    EXPECT_GT(scheduler->now(), idle);
}

// ------------------------------------------------------------------ the size limit

TEST_F(ApiTest, BodiesPastTheLimitAreRefusedBeforeTheyAreRead) {
    constexpr qint64 limit = HttpTransport::maxBodyBytes;
    ASSERT_EQ(limit, 16 * 1024 * 1024);
    struct Row {
        const char* name;
        ScriptedReply reply;
        bool accepted;
    } rows[] = {
        {"exactly the limit", ScriptedReply::json(200, jsonOfSize(limit)), true},
        {"one byte past it, announced", ScriptedReply::json(200, jsonOfSize(limit + 1)), false},
        {"one byte past it, not announced", ScriptedReply::unannounced(200, jsonOfSize(limit + 1)), false},
        {"announced past it, the body never comes", ScriptedReply::announced(200, limit + 1), false},
        {"an error status with a body past it", ScriptedReply::json(500, jsonOfSize(limit + 1)), false},
        {"a body without end", ScriptedReply::stream(200), false},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qint64 before = server.streamedBytes();
        server.script(std::move(row.reply));
        // A reply whose body is not used: any well-formed JSON would do.
        const auto out = runTask(client.submitClientDiagnostics(QStringLiteral("tok"), ClientDiagnosticsReport{}));
        if (row.accepted) {
            EXPECT_TRUE(out.ok());
        } else {
            const auto error = out.errorAs<KIVAPIError>();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCase(), KIVAPIError::Case::invalidResponse);
            EXPECT_EQ(error->description(), QStringLiteral("Некорректный ответ API."));
        }
        // Reading stopped at the limit: a stream is not read on.
        EXPECT_LT(server.streamedBytes() - before, 2 * limit);
        // The next request is answered as ever.
        server.script(ScriptedReply::json(200, kEntitlement));
        EXPECT_TRUE(runTask(client.entitlement(QStringLiteral("tok"))).ok());
    }
}

// The transport's own error for it, as the platform names it.
TEST(ReplyBounds, TheTransportSaysTheResourceExceedsTheMaximumSize) {
    ScriptedHttpServer server;
    server.script(ScriptedReply::announced(200, HttpTransport::maxBodyBytes + 1));
    HttpTransport::Request request;
    request.url = server.url(QStringLiteral("/v1/locations"));
    request.method = "GET";
    const auto error = runTask(HttpTransport::send(request)).errorAs<URLError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->urlCode(), URLError::dataLengthExceedsMaximum);
    EXPECT_EQ(error->code(), -1103);
    EXPECT_EQ(error->description(), "resource exceeds maximum size");
}

// ------------------------------------------------------------------ redirects

// Five redirects are followed; a longer chain ends with the platform's error after about as
// many requests, where Qt would go on for fifty. Each hop is a server of its own: Qt follows a
// chain over connections that one server has just closed less reliably than a client meets
// in use, and now and then follows one more after re-sending a request (hence the range).
TEST(ReplyBounds, RedirectsStopAfterFive) {
    struct Row {
        const char* name;
        int redirects;  // before the final reply
        bool ok;
        int fewestRequests, mostRequests;
    } rows[] = {
        {"five are followed", 5, true, 6, 6},
        {"a chain of twenty is not", 20, false, 6, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<ScriptedHttpServer>> hops;
        for (int i = 0; i <= row.redirects; ++i) hops.push_back(std::make_unique<ScriptedHttpServer>());
        for (int i = 0; i < row.redirects; ++i) {
            hops[i]->script(ScriptedReply::redirect(307, hops[i + 1]->url(QStringLiteral("/v1/locations"))));
        }
        hops.back()->script(ScriptedReply::json(200, "[]"));
        HttpTransport::Request request;
        request.url = hops.front()->url(QStringLiteral("/v1/locations"));
        request.method = "GET";
        const auto out = runTask(HttpTransport::send(request));
        EXPECT_EQ(out.ok(), row.ok) << (out.error ? localizedDescription(out.error).toStdString() : "");
        if (!row.ok) {
            const auto error = out.errorAs<URLError>();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->urlCode(), URLError::httpTooManyRedirects);
        }
        int requests = 0;
        for (const auto& hop : hops) requests += int(hop->received().size());
        EXPECT_GE(requests, row.fewestRequests);
        EXPECT_LE(requests, row.mostRequests);
    }
}

// A followed redirect's own body is not part of the reply.
TEST_F(ApiTest, AFollowedRedirectsBodyIsNotTheReply) {
    ScriptedReply moved = ScriptedReply::redirect(307, server.url(QStringLiteral("/v1/billing/entitlement")));
    moved.body = R"({"active":false,"vpn_access":false})";
    moved.contentLength = moved.body.size();
    server.script(moved);
    server.script(ScriptedReply::json(200, kEntitlement));
    const auto out = runTask(client.entitlement(QStringLiteral("tok")));
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out.value->hasAccess());
}

// ------------------------------------------------------------------ decoding on a worker

// With every worker of the pool busy, a reply that has arrived waits for one to read it:
// nothing of it is decoded on the thread that awaits it.
TEST_F(ApiTest, RepliesAreDecodedOnAWorker) {
    QThreadPool& pool = *QThreadPool::globalInstance();
    ASSERT_TRUE(waitUntil([&] { return pool.activeThreadCount() == 0; }));
    // Held by the jobs, and let go however the test ends.
    auto gate = std::make_shared<QSemaphore>();
    const int workers = pool.maxThreadCount();
    const std::unique_ptr<QSemaphore, std::function<void(QSemaphore*)>> opensAtTheEnd(
        gate.get(), [workers, &pool](QSemaphore* g) {
            g->release(workers);
            pool.waitForDone();
        });
    for (int i = 0; i < workers; ++i) pool.start([gate] { gate->acquire(); });
    ASSERT_TRUE(waitUntil([&] { return pool.activeThreadCount() == workers; }));

    server.script(ScriptedReply::json(200, kEntitlement));
    auto ending = std::make_shared<Ending>();
    auto running = watch(client.entitlement(QStringLiteral("tok")), ending);
    // The reply is complete and what its end queued has run.
    ASSERT_TRUE(waitUntil([this] { return server.received().size() == 1 && openReplies().isEmpty(); }));
    drainEvents();
    EXPECT_FALSE(ending->done);

    gate->release(workers);
    ASSERT_TRUE(waitUntil([&] { return ending->done; }));
    EXPECT_FALSE(ending->error);
}

}  // namespace
