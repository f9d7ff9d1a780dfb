// Connect and switch latency of the state object's VPN flows against the real daemon on a
// simulated root (kiv-helper-relocated, macsim's tools, the amneziawg-go stand-in) and the
// service emulator on loopback, through the real helper model.
//
// Connect: from the power toggle to the helper model publishing "connected", and to the end
// of the flow, for the full-tunnel profile and for the emulator's smart-routing profile
// (3,926 prefixes). Beside it, measured in the same run, what no connect can avoid: the
// profile request's round trip and the daemon's bring-up alone ("up" straight on its socket
// with the same file). Beside those, the daemon commands the connect's sequence sends around
// its "up" (the readiness probe's "status" and the "down-keep-antileak" before the "up", on a
// tunnel that is down), timed alone on the socket. Also the longest stall of the main loop
// during the connects.
// Switch: from the switch's start to its end, between two locations.
//
// The application runs with its own limits and scheduler: the helper model polls the status
// every 3 s throughout, as in the product, and the connect's "up" waits as long as the
// product's does. The tunnel program's starts per connect come from macsim's tool log.
//
// Goals: a full-tunnel connect within 1.5 s and within 1.3 times its unavoidable parts; a
// smart-routing connect starts the tunnel program once and is published connected within
// 1.15 times its unavoidable parts. Both ratios count the sequence's own daemon commands
// with the unavoidable parts (ratio'): the sequence sends them on purpose, the pause of its
// "down-keep-antileak" included, so they are no overhead of the connect's.
//
//   bench_appstate_vpn [rounds]    (default 7; one more warm-up round is not counted)
#include "FakeInstaller.h"
#include "ServiceEmulator.h"
#include "TestEnvironment.h"

#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/APIClient/HttpTransport.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Stores/KIVAppState.h"

#include "sim_root.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

template <class T>
QCoro::Task<> finish(QCoro::Task<T> task, bool* done) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

template <class T>
void run(QCoro::Task<T> task) {
    bool done = false;
    finish(std::move(task), &done);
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

// The longest time the main loop went without running a 1 ms timer.
class StallWatch : public QObject {
public:
    StallWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longestMs = std::max(longestMs, double(now - last_) / 1e6);
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        timer_.start(1);
    }
    void stop() { timer_.stop(); }
    double longestMs = 0;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    kivemu::ServiceEmulator emulator;
    if (!emulator.listen(0)) return 1;
    TestEnvironment test;
    KIVAppEnvironment env = test.environment(emulator.baseUrl());

    kivtest::sim_root root;
    env.locations.helperSocket = QString::fromStdString(root.paths().socket_path);
    // Real time for the model's poll and pauses; the product's exchange limits.
    env.scheduler = KIVScheduler::precise();
    root.write("state/config-path", (env.locations.home + QStringLiteral("/.kiv/kiv.conf")).toStdString() + "\n");
    kivtest::daemon_proc daemon(root);
    const std::string socket = root.paths().socket_path;

    AuthSession session;
    session.user = KIVUser{"usr_demo_0001", "demo@kiv.example", "active"};
    session.accessToken = emulator.mintSession(86400).accessToken;
    session.expiresAt = test.clock->now().addSecs(86400).toString(Qt::ISODate);
    KIVServiceFactory factory(env);
    factory.sessionStore().saveSession(session);

    auto state = std::make_unique<KIVAppState>(factory);
    auto helper = factory.helperModel(std::make_shared<RunningDaemonInstaller>(factory.helperClient()));
    run(helper->start());
    run(state->start());
    if (!state->activeTunnel()) {
        std::fprintf(stderr, "the start prepared no tunnel: %s\n", qPrintable(state->statusMessage().value_or("")));
        return 1;
    }
    const KIVAPIClient api = factory.apiClient();
    const std::string up = "up owner_pid=" + std::to_string(::getpid()) + "\n";

    QElapsedTimer clock;
    clock.start();
    qint64 connectedNs = -1;
    QObject::connect(helper.get(), &KIVHelperModel::statusChanged, helper.get(), [&] {
        if (connectedNs < 0 && helper->status().state == VpnConnectionState::connected) connectedNs = clock.nsecsElapsed();
    });
    StallWatch stalls;

    std::printf("connect: toggle to \"connected\" published, against the real daemon, macsim and the emulator\n");
    std::printf("(median of %d rounds after one warm-up; unavoidable = profile request + daemon bring-up alone;\n"
                " ratio' = connected / (unavoidable + the sequence's other daemon commands))\n\n",
                rounds);
    std::printf("%-14s %10s %10s %10s %10s %12s %8s %10s %8s %10s %13s\n", "profile", "connected", "flow end",
                "profile rq", "bring-up", "unavoidable", "ratio", "other cmds", "ratio'", "stall max",
                "tunnel starts");
    bool fullTunnelMet = true;
    bool smartMet = true;
    double fullTunnelConnected = 0, fullTunnelRatio = 0, smartRatio = 0;
    int smartStarts = 0;
    for (const bool smart : {false, true}) {
        state->setSmartRoutingEnabled(smart);
        std::vector<double> connected, flowEnd, profileTrip, bringUp, ratio, otherCommands, ratioWithCommands;
        double stall = 0;
        int mostStarts = 0;
        for (int round = 0; round <= rounds; ++round) {
            // The connect.
            connectedNs = -1;
            stalls.longestMs = 0;
            root.clear_calls();
            stalls.start();
            const qint64 t0 = clock.nsecsElapsed();
            run(state->toggleVPNPower(*helper));
            const qint64 t1 = clock.nsecsElapsed();
            stalls.stop();
            int starts = 0;
            for (const kivtest::call& call : root.calls()) {
                if (call.tool == "amneziawg-go" && call.argv != std::vector<std::string>{"uapi"}) ++starts;
            }
            if (helper->status().state != VpnConnectionState::connected || connectedNs < 0) {
                std::fprintf(stderr, "connect failed: %s / %s\n", qPrintable(state->statusMessage().value_or("")),
                             qPrintable(helper->message().value_or("")));
                return 1;
            }
            const PreparedTunnel tunnel = *state->activeTunnel();
            run(state->disconnectVPN(*helper));

            // The profile request alone, as the connect asks it (the known version aside).
            const qint64 p0 = clock.nsecsElapsed();
            run(api.vpnProfile(session.accessToken, tunnel.device.id, tunnel.locationId,
                               smart ? VpnRoutingMode::allExceptRu : VpnRoutingMode::fullTunnel, std::nullopt));
            const qint64 p1 = clock.nsecsElapsed();

            // The other commands of the sequence, alone, on the tunnel that is down.
            const auto o0 = std::chrono::steady_clock::now();
            kivtest::request(socket, "status\n");
            kivtest::request(socket, "down-keep-antileak\n");
            const auto o1 = std::chrono::steady_clock::now();

            // The daemon's bring-up alone, with the file the connect left.
            const auto b0 = std::chrono::steady_clock::now();
            const auto reply = kivtest::request(socket, up, true, 120s);
            const auto b1 = std::chrono::steady_clock::now();
            kivtest::request(socket, "down-keep-antileak\n");
            if (reply != "ok\n") {
                std::fprintf(stderr, "bring-up alone failed: %s\n", reply.value_or("<none>").c_str());
                return 1;
            }
            if (round == 0) continue;
            mostStarts = std::max(mostStarts, starts);
            connected.push_back(double(connectedNs - t0) / 1e6);
            flowEnd.push_back(double(t1 - t0) / 1e6);
            profileTrip.push_back(double(p1 - p0) / 1e6);
            bringUp.push_back(std::chrono::duration<double, std::milli>(b1 - b0).count());
            ratio.push_back(connected.back() / (profileTrip.back() + bringUp.back()));
            otherCommands.push_back(std::chrono::duration<double, std::milli>(o1 - o0).count());
            ratioWithCommands.push_back(connected.back() /
                                        (profileTrip.back() + bringUp.back() + otherCommands.back()));
            stall = std::max(stall, stalls.longestMs);
        }
        const double unavoidable = median(profileTrip) + median(bringUp);
        std::printf("%-14s %8.0f ms %7.0f ms %7.1f ms %7.0f ms %9.0f ms %8.2f %7.0f ms %8.2f %7.1f ms %13d\n",
                    smart ? "all_except_ru" : "full_tunnel", median(connected), median(flowEnd), median(profileTrip),
                    median(bringUp), unavoidable, median(ratio), median(otherCommands), median(ratioWithCommands),
                    stall, mostStarts);
        if (smart) {
            smartRatio = median(ratioWithCommands);
            smartStarts = mostStarts;
            smartMet = smartStarts == 1 && smartRatio <= 1.15;
        } else {
            fullTunnelConnected = median(connected);
            fullTunnelRatio = median(ratioWithCommands);
            fullTunnelMet = fullTunnelConnected <= 1500 && fullTunnelRatio <= 1.3;
        }
    }

    // Switch between two locations while connected (full tunnel).
    state->setSmartRoutingEnabled(false);
    run(state->toggleVPNPower(*helper));
    std::vector<double> switches;
    const QList<VpnLocation> listed = state->locations();
    for (int round = 0; round <= rounds; ++round) {
        state->selectLocation(listed[round % 2 == 0 ? 1 : 0]);
        const qint64 s0 = clock.nsecsElapsed();
        run(state->applySelectedLocationIfConnected(*helper));
        const qint64 s1 = clock.nsecsElapsed();
        if (helper->status().state != VpnConnectionState::connected) {
            std::fprintf(stderr, "switch failed: %s\n", qPrintable(state->statusMessage().value_or("")));
            return 1;
        }
        if (round > 0) switches.push_back(double(s1 - s0) / 1e6);
    }
    run(state->disconnectVPN(*helper));
    std::printf("\nswitch (full tunnel, de <-> nl), start to end: median %.0f ms, max %.0f ms\n", median(switches),
                *std::max_element(switches.begin(), switches.end()));
    std::printf("full-tunnel goals %s: connected %.0f ms (<= 1500 ms), ratio' %.2f (<= 1.3)\n",
                fullTunnelMet ? "met" : "NOT met", fullTunnelConnected, fullTunnelRatio);
    std::printf("smart-routing goals %s: tunnel starts %d (one per connect), ratio' %.2f (<= 1.15)\n",
                smartMet ? "met" : "NOT met", smartStarts, smartRatio);

    helper.reset();
    state.reset();
    KIVHelperClient::exchangePool()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete &HttpTransport::sharedSession();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
