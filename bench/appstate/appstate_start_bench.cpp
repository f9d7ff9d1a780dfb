// Start-up of the state object against the service emulator on loopback, through the real
// services: the time from start() to the end of the last loader (the end of the data
// refresh), beside the round trip of the slowest single request sent in the same run. The
// loaders run concurrently, so the goal is a ratio of at most 1.5. Each request's round trip
// is taken at the client, from the reply's creation to its end.
//
//   bench_appstate_start [runs]     (default 30; the first run, with new connections, is
//                                    reported on its own)
#include "ServiceEmulator.h"
#include "TestEnvironment.h"

#include "Services/APIClient/HttpTransport.h"
#include "Stores/KIVAppState.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

// Times every reply of the shared network session: created (the request is handed to Qt)
// to finished.
class ReplyClock : public QObject {
public:
    explicit ReplyClock(QNetworkAccessManager& session) : session_(session) {
        session_.installEventFilter(this);
        connect(&session_, &QNetworkAccessManager::finished, this, [this](QNetworkReply* reply) {
            const auto it = started_.constFind(reply);
            if (it == started_.constEnd()) return;
            done.push_back({reply->url().path(), *it, clock.nsecsElapsed()});
            started_.erase(it);
        });
        clock.start();
    }
    ~ReplyClock() override { session_.removeEventFilter(this); }

    struct Trip {
        QString path;
        qint64 startNs, endNs;
        double ms() const { return double(endNs - startNs) / 1e6; }
    };
    QElapsedTimer clock;
    std::vector<Trip> done;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &session_ && event->type() == QEvent::ChildAdded) {
            started_.insert(static_cast<QChildEvent*>(event)->child(), clock.nsecsElapsed());
        }
        return false;
    }

private:
    QNetworkAccessManager& session_;
    QHash<QObject*, qint64> started_;
};

QCoro::Task<> markDone(QCoro::Task<> task, bool* done) {
    co_await std::move(task);
    *done = true;
}

template <class T>
QCoro::Task<> ignoreResult(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

void runUntil(const bool& done) {
    while (!done) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Run {
    double loadersMs;
    double slowestMs;
    QString slowestPath;
    int requests;
    double leadMs;  // start() to the first request handed to Qt
    double tailMs;  // the last reply to the end of the last loader
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(2, atoi(argv[1])) : 30;

    kivemu::ServiceEmulator emulator;
    if (!emulator.listen(0)) {
        std::fprintf(stderr, "emulator: %s\n", qPrintable(emulator.errorString()));
        return 1;
    }
    TestEnvironment test;
    KIVAppEnvironment env = test.environment(emulator.baseUrl());
    AuthSession session;
    session.user = KIVUser{"usr_demo_0001", "demo@kiv.example", "active"};
    session.accessToken = emulator.mintSession(86400).accessToken;
    session.expiresAt = test.clock->now().addSecs(86400).toString(Qt::ISODate);
    KIVServiceFactory(env).sessionStore().saveSession(session);

    auto replyClock = std::make_unique<ReplyClock>(HttpTransport::sharedSession());
    ReplyClock& replies = *replyClock;
    std::vector<Run> results;
    std::map<QString, std::vector<double>> perPath;
    for (int i = 0; i < runs; ++i) {
        KIVAppState state(env);
        qint64 loadersEndNs = -1;
        QObject::connect(&state, &KIVAppState::isLoadingChanged, &state, [&] {
            if (!state.isLoading() && loadersEndNs < 0) loadersEndNs = replies.clock.nsecsElapsed();
        });
        const std::size_t firstTrip = replies.done.size();
        const qint64 startNs = replies.clock.nsecsElapsed();
        bool done = false;
        markDone(state.start(), &done);
        runUntil(done);
        if (loadersEndNs < 0 || !state.user() || !state.billingSummary()) {
            std::fprintf(stderr, "run %d: the start did not load the account\n", i);
            return 1;
        }
        Run run{double(loadersEndNs - startNs) / 1e6, 0, {}, 0, 0, 0};
        qint64 firstStartNs = loadersEndNs, lastEndNs = startNs;
        for (std::size_t t = firstTrip; t < replies.done.size(); ++t) {
            const auto& trip = replies.done[t];
            if (trip.endNs > loadersEndNs) continue;  // the profile warm-up and the socket come after
            ++run.requests;
            firstStartNs = std::min(firstStartNs, trip.startNs);
            lastEndNs = std::max(lastEndNs, trip.endNs);
            if (i > 0) perPath[trip.path].push_back(trip.ms());
            if (trip.ms() > run.slowestMs) {
                run.slowestMs = trip.ms();
                run.slowestPath = trip.path;
            }
        }
        run.leadMs = double(firstStartNs - startNs) / 1e6;
        run.tailMs = double(loadersEndNs - lastEndNs) / 1e6;
        results.push_back(run);
        // Let the support socket's opening end before the next object.
        QEventLoop settle;
        QTimer::singleShot(20, &settle, &QEventLoop::quit);
        settle.exec();
    }

    std::printf("start() to the last loader done, against the emulator on loopback (%d runs)\n", runs);
    const Run& cold = results.front();
    std::printf("first run (new connections): loaders %.2f ms, slowest request %.2f ms (%s), %d requests, "
                "ratio %.2f\n",
                cold.loadersMs, cold.slowestMs, qPrintable(cold.slowestPath), cold.requests,
                cold.loadersMs / cold.slowestMs);
    std::vector<double> loaders, slowest, ratios, leads, tails;
    for (std::size_t i = 1; i < results.size(); ++i) {
        loaders.push_back(results[i].loadersMs);
        slowest.push_back(results[i].slowestMs);
        ratios.push_back(results[i].loadersMs / results[i].slowestMs);
        leads.push_back(results[i].leadMs);
        tails.push_back(results[i].tailMs);
    }
    std::printf("later runs, median: loaders %.2f ms, slowest request %.2f ms, ratio %.2f (max %.2f; goal <= 1.5)\n",
                median(loaders), median(slowest), median(ratios), *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  of which before the first request %.2f ms, after the last reply %.2f ms\n", median(leads),
                median(tails));
    std::printf("median round trip per route in the later runs:\n");
    for (const auto& [path, ms] : perPath) {
        std::printf("  %-28s %7.2f ms\n", qPrintable(path), median(ms));
    }

    // The same requests one at a time, each alone on the wire.
    const KIVAPIClient api = KIVServiceFactory(env).apiClient();
    const QString token = session.accessToken;
    std::map<QString, std::vector<double>> solo;
    for (int i = 0; i < 10; ++i) {
        const auto one = [&](auto task) {
            const std::size_t before = replies.done.size();
            bool finished = false;
            markDone(ignoreResult(std::move(task)), &finished);
            runUntil(finished);
            for (std::size_t t = before; t < replies.done.size(); ++t) solo[replies.done[t].path].push_back(replies.done[t].ms());
        };
        one(api.currentUser(token));
        one(api.vpnLocations(token));
        one(api.supportTickets(token));
        one(api.appUpdateCheck());
        one(api.appRemoteConfig());
        one(api.billingPlans());
        one(api.entitlement(token));
        one(api.billingPayments(token, 24));
    }
    double slowestSolo = 0;
    std::printf("median round trip per route alone:\n");
    for (const auto& [path, ms] : solo) {
        std::printf("  %-28s %7.2f ms\n", qPrintable(path), median(ms));
        slowestSolo = std::max(slowestSolo, median(ms));
    }
    std::printf("loaders beside the slowest route alone: ratio %.2f\n", median(loaders) / slowestSolo);

    replyClock.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete &HttpTransport::sharedSession();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
