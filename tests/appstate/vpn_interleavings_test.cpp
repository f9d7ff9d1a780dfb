// Random interleavings of the user's VPN requests, server picks, recovery checks, sign-outs and
// changes of account over held service replies, held daemon commands and time that passes, one
// seed a test. Every request waits at the service and every exchange with the helper at the
// daemon until the test lets it in, one at a time and only once everything the last one started
// has run, and time moves only on the test clock: the seed alone decides the order, and each
// seed runs twice to show it. The subscription may lapse and come back on the way. Whatever the
// order, once everything is through: every task ended without an error, nothing runs, the tunnel
// is as the user last asked (a connect that found no access left it as it was), the status line
// says how things ended and matches the tunnel, no press brought the tunnel up twice, and
// nothing was sent for an account after it ended but the user's own disconnect.
#include "VpnFlowHarness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QThreadPool>
#include <QUrlQuery>

#include <random>

namespace {

// The diagnostics report twice: a refused or failed flow ends on it, and what the user asks
// meanwhile is carried out once it is through.
const QByteArray heldRoutes[] = {"/v1/billing/entitlement", "/v1/vpn/profile",         "/v1/devices",
                                 "/v1/vpn/connect",         "/v1/vpn/disconnect",      "/v1/devices/usage",
                                 "/v1/diagnostics/client",  "/v1/diagnostics/client", "/v1/auth/refresh"};
const QString pickable[] = {QStringLiteral("de"), QStringLiteral("nl"), QStringLiteral("fi")};
const KIVUser secondUser{QStringLiteral("usr_other"), QStringLiteral("other@kiv.example"), QStringLiteral("active")};

// Texts that announce work still under way; the last operation to end replaces them.
const QStringList workingTexts = {
    QStringLiteral("Отключаем VPN."),
    QStringLiteral("Отменяем подключение VPN."),
    QStringLiteral("Подключим VPN после отключения."),
    QStringLiteral("Подключим VPN после текущей операции."),
    QStringLiteral("Готовим VPN-профиль."),
    QStringLiteral("Переключаем сервер VPN."),
};

// Qt's network session opens at most this many connections to one host; further requests wait
// in the session until one is free.
constexpr qsizetype connectionsPerHost = 6;

// Numbers the requests of the network session in the order the application makes them, in a
// cookie the service sees: whichever order they arrive in, the service can take them in the
// order they were made.
class RequestNumbers final : public QNetworkCookieJar {
public:
    static inline const QByteArray name = "kiv-request";

    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override {
        return {QNetworkCookie(name, QByteArray::number(++made_))};
    }

private:
    mutable qint64 made_ = 0;
};

qint64 requestNumber(const kivemu::RecordedRequest& r) {
    const QByteArray cookie = r.header("Cookie");
    return cookie.startsWith(RequestNumbers::name + '=') ? cookie.mid(RequestNumbers::name.size() + 1).toLongLong()
                                                          : 0;
}

// The service's device a request names, in its body or its query; empty when none. (A
// registration names the installation, which every account shares.)
QString namedDevice(const kivemu::RecordedRequest& r) {
    if (r.path == "/v1/devices/register") return {};
    const QString fromQuery = QUrlQuery(QString::fromUtf8(r.query)).queryItemValue(QStringLiteral("device_id"));
    if (!fromQuery.isEmpty()) return fromQuery;
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    return body.value(QStringLiteral("device_id")).toString();
}

QString bearerOf(const kivemu::RecordedRequest& r) {
    return QString::fromUtf8(r.header("Authorization")).remove(QStringLiteral("Bearer "));
}

bool startsWithDown(const std::string& command) { return command.rfind("down", 0) == 0; }

// What the user last asked of the tunnel, and under which sign-in. A disconnect asked for while
// a recovery check takes the tunnel down is followed by the check's own reconnect. A connect
// asked for while the subscription had lapsed and nothing ran finds no access, and leaves the
// tunnel as it was then.
struct Intent {
    enum Kind { none, connect, disconnect } kind = none;
    int account = 0;
    bool recoveryReconnects = false;
    bool withoutAccess = false;
    bool upWhenAsked = false;
};

const QString noAccessText = QStringLiteral("Для VPN нужна активная подписка.");

// What a run of a seed did, in order: its steps, the helper commands, every status text and the
// requests the service heard.
struct Trace {
    QStringList steps;
    std::vector<std::string> commands;
    QStringList texts;
    QStringList requests;

    bool operator==(const Trace&) const = default;
};

void PrintTo(const Trace& trace, std::ostream* os) {
    *os << "steps: " << trace.steps.join(", ").toStdString() << "\ncommands:";
    for (const std::string& c : trace.commands) *os << ' ' << c;
    *os << "\ntexts: " << trace.texts.join(" | ").toStdString();
    *os << "\nrequests: " << trace.requests.join(", ").toStdString();
}

// One run of a seed, on an environment, service and daemon of its own.
class SeedRun : public VpnFlowHarness {
public:
    explicit SeedRun(unsigned seed) : seed_(seed) {}
    void TestBody() override {}

    void run() {
        SetUp();
        if (!HasFatalFailure()) play();
        TearDown();
    }

    Trace trace;
    // Whether the end was checked against the user's last intent.
    bool intentChecked = false;
    // Whether a connect found no access (the line said so).
    bool reachedNoAccess = false;

protected:
    void SetUp() override {
        VpnFlowHarness::SetUp();
        emulator.setAdmission(true);
        keepSupportSocketClosed();
        daemon->gate(true);
        HttpTransport::sharedSession().setCookieJar(new RequestNumbers);
        // Jobs and exchanges with the helper run one at a time, in the order they were started.
        globalThreads_ = QThreadPool::globalInstance()->maxThreadCount();
        exchangeThreads_ = KIVHelperClient::exchangePool()->maxThreadCount();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        KIVHelperClient::exchangePool()->setMaxThreadCount(1);
    }

    void TearDown() override {
        emulator.clearFaults();
        emulator.setAdmission(false);
        emulator.releaseHeld();
        daemon->gate(false);
        daemon->release();
        VpnFlowHarness::TearDown();
        HttpTransport::sharedSession().setCookieJar(new QNetworkCookieJar);
        QThreadPool::globalInstance()->setMaxThreadCount(globalThreads_);
        KIVHelperClient::exchangePool()->setMaxThreadCount(exchangeThreads_);
    }

private:
    void play();

    // The support socket stays closed (its ticket is refused, and asked for again on the test
    // clock): its opening handshake is traffic that no admission orders, and it plays no part
    // in the VPN flows.
    void keepSupportSocketClosed() { emulator.addFault(fault("/v1/support-ws-ticket", 503, false, -1)); }

    // Lets what was started run until it can go no further: one waiting request or exchange
    // with the helper at a time (the helper's first, then the request made first), each only
    // once everything the previous one started has run or waits, until nothing waits but what
    // the service or the daemon holds.
    bool runToTheHolds() {
        const auto still = [&] {
            const qsizetype open = openRequests();
            const qsizetype atService = emulator.waitingRequests().size() + emulator.openHeldCount();
            return atService == std::min(open, connectionsPerHost) &&
                   KIVHelperClient::exchangePool()->activeThreadCount() == daemon->waitingExchanges() &&
                   QThreadPool::globalInstance()->activeThreadCount() == 0;
        };
        for (;;) {
            if (!waitUntilStill(still)) return false;
            if (daemon->waitsForAdmission()) {
                daemon->admit();
                continue;
            }
            const QList<kivemu::RecordedRequest> waiting = emulator.waitingRequests();
            if (waiting.isEmpty()) return true;
            const auto first = std::min_element(waiting.cbegin(), waiting.cend(), [](const auto& a, const auto& b) {
                return requestNumber(a) < requestNumber(b);
            });
            if (requestNumber(*first) == 0) {
                ADD_FAILURE() << first->path.toStdString() << " came without the number of its making";
                return false;
            }
            emulator.admit(first->seq);
        }
    }

    // Lets everything held go, one at a time in the order it was held (the daemon's command
    // last), running to the holds after each.
    bool releaseAll() {
        while (emulator.heldCount() > 0) {
            emulator.releaseFirstHeld();
            if (!runToTheHolds()) return false;
        }
        daemon->release();
        return runToTheHolds();
    }

    // What the user sees the power control do: with nothing running (`quiet`) it follows the
    // tunnel; while something runs it turns that around, and the application says which way.
    Intent::Kind press(std::vector<QCoro::Task<>>& running, bool quiet) {
        const VpnConnectionState shown = helper->status().state;
        running.push_back(state->toggleVPNPower(*helper));
        if (!quiet) {
            const bool reconnects = optionalText(state->statusMessage()) == "Подключим VPN после отключения.";
            return reconnects ? Intent::connect : Intent::disconnect;
        }
        const bool up = shown == VpnConnectionState::connected || shown == VpnConnectionState::connecting;
        return up ? Intent::disconnect : Intent::connect;
    }

    unsigned seed_;
    int globalThreads_ = 0;
    int exchangeThreads_ = 0;
};

void SeedRun::play() {
    std::mt19937 random(seed_);
    const auto below = [&](unsigned n) { return unsigned(random() % n); };

    storeSession();
    build();
    if (below(2) == 0) state->setSmartRoutingEnabled(false);
    helper = factory->helperModel(installer);
    // Some seeds run with a tunnel that looks stale, so that the recovery check acts.
    if (below(3) == 0) {
        daemon->setConnectedLine(
            "state=connected iface=utun7 socket_exists=true route_ok=true rx=0 tx=0 leak_protection=armed\n");
    }
    std::vector<QCoro::Task<>> running;
    running.push_back(state->start());
    ASSERT_TRUE(runToTheHolds());
    ASSERT_TRUE(running.back().isReady());

    QStringList& steps = trace.steps;
    Intent intent;
    // The sign-ins so far; an intent belongs to the one it was given under.
    int account = 1;
    bool signedIn = true;
    // A request of the service timed out since the user last asked for something: a connect
    // may have failed for it.
    bool timedOut = false;
    // Each ended account's token, with how many requests had arrived when it ended.
    QMap<QString, qsizetype> endedTokens;
    // Since the last account ended and until the user acts again: the helper commands that had
    // arrived then; whether an "up" was on its way, its command having sent only the "down" that
    // comes first; and whether a disconnect asked for then may still be carried out.
    std::optional<size_t> commandsAtAccountEnd;
    bool upOnItsWayAtAccountEnd = false;
    bool disconnectAskedAtAccountEnd = false;
    // A disconnect or cancel was asked for since the helper was last idle with nothing running:
    // its "down" may still wait behind a command the daemon holds.
    bool disconnectAskedSinceIdle = false;
    // The recovery checks, each with how many helper commands had arrived when it began.
    std::vector<std::pair<QCoro::Task<>, size_t>> recoveries;
    // How many helper commands had arrived at each act of the user or of a recovery check.
    std::vector<size_t> acts;
    bool subscriptionActive = true;
    // The subscription lapsed or came back since the user last asked for something, or, when
    // something ran then, since nothing did: a running connect the user's connect was left to
    // may have asked for it before.
    bool subscriptionChanged = false;
    bool subscriptionChangedSinceIdle = false;
    // A recovery check began since the user last asked for something.
    bool recoveryBegan = false;

    const auto endAccount = [&] {
        if (state->session()) endedTokens.insert(state->session()->accessToken, emulator.requests().size());
        const auto seen = daemon->configsSeen();
        commandsAtAccountEnd = seen.size();
        upOnItsWayAtAccountEnd = helper->isBusy() && helper->status().state == VpnConnectionState::connecting &&
                                 !seen.empty() && seen.back().first == "down-keep-antileak";
        disconnectAskedAtAccountEnd = disconnectAskedSinceIdle || intent.kind == Intent::disconnect;
        ++account;
    };
    // Nothing reached the helper for the account that ended but what was on its way then and
    // the user's own disconnect.
    const auto checkNothingSentForTheEndedAccount = [&] {
        if (!commandsAtAccountEnd) return;
        const auto seen = daemon->configsSeen();
        bool upAllowed = upOnItsWayAtAccountEnd;
        for (size_t i = *commandsAtAccountEnd; i < seen.size(); ++i) {
            const std::string& command = seen[i].first;
            if (upAllowed && command.rfind("up", 0) == 0) {
                upAllowed = false;
                continue;
            }
            EXPECT_TRUE(disconnectAskedAtAccountEnd && startsWithDown(command))
                << command << " after the account ended; " << steps.join(", ").toStdString();
        }
    };
    // Each act of the user or of a recovery check brings the tunnel up at most once: once all
    // is through, the helper commands that began between two acts brought it up once at most.
    // An "up" command begins with the "down-keep-antileak" the helper sends right before it.
    const auto checkOneBringUpPerAct = [&] {
        const auto seen = daemon->configsSeen();
        std::vector<size_t> bringUps = daemon->bringUps();
        for (size_t& i : bringUps) {
            if (i > 0 && seen[i - 1].first == "down-keep-antileak") --i;
        }
        for (size_t a = 0; a < acts.size(); ++a) {
            const size_t from = acts[a];
            const size_t to = a + 1 < acts.size() ? acts[a + 1] : seen.size();
            const auto n = std::count_if(bringUps.cbegin(), bringUps.cend(), [&](size_t i) { return i >= from && i < to; });
            std::string commands;
            for (size_t i = from; i < to; ++i) commands += seen[i].first + "; ";
            EXPECT_LE(n, 1) << "act " << a + 1 << ": " << commands;
        }
    };
    // A recovery check is taking the tunnel down itself: it waits for the first "down" since
    // it began, or for its report of that disconnect, not for its look-up or its report of
    // the stale tunnel.
    const auto recoveryTakesTheTunnelDown = [&] {
        bool reportHeld = false;
        for (const kivemu::RecordedRequest& r : emulator.heldRequests()) {
            if (r.path == "/v1/devices/usage" || r.path == "/v1/diagnostics/client") return false;
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            reportHeld = reportHeld || (r.path == "/v1/vpn/disconnect" &&
                                        body.value("reason").toString() == "watchdog_recovery");
        }
        const auto seen = daemon->configsSeen();
        for (const auto& [task, mark] : recoveries) {
            if (task.isReady()) continue;
            if (reportHeld) return true;
            const auto firstDown = std::find_if(seen.begin() + std::ptrdiff_t(std::min(mark, seen.size())), seen.end(),
                                                [](const auto& c) { return startsWithDown(c.first); });
            if (daemon->waitingExchanges() > 0 && firstDown != seen.end() && firstDown + 1 == seen.end()) return true;
        }
        return false;
    };
    // `quiet`: nothing ran when the user asked; `checksAccess`: a connect asked for goes through
    // the subscription check (a server switch does not).
    const auto userActs = [&](Intent::Kind kind, bool duringRecoverysDown, bool quiet = false,
                              bool checksAccess = false) {
        acts.push_back(daemon->configsSeen().size());
        commandsAtAccountEnd.reset();
        if (kind == Intent::none) return;
        if (kind == Intent::disconnect) disconnectAskedSinceIdle = true;
        timedOut = false;
        subscriptionChanged = !quiet && subscriptionChangedSinceIdle;
        recoveryBegan = false;
        const bool withoutAccess = kind == Intent::connect && !subscriptionActive && quiet && checksAccess;
        intent = Intent{kind, account, kind == Intent::disconnect && duringRecoverysDown, withoutAccess,
                        daemon->tunnelUp()};
    };

    const int count = 8 + int(below(6));
    for (int step = 0; step < count; ++step) {
        const unsigned action = below(15);
        if (action <= 5 || action == 12) checkNothingSentForTheEndedAccount();
        const bool quiet = !state->isVpnBusy() && !helper->isBusy();
        switch (action) {
            case 0:
            case 1: {
                steps << "power";
                const bool recovering = recoveryTakesTheTunnelDown();
                const Intent::Kind kind = press(running, quiet);
                userActs(kind, recovering, quiet, true);
                break;
            }
            case 2:
                steps << "connect";
                running.push_back(state->connectVPN(*helper));
                userActs(Intent::connect, false, quiet, true);
                break;
            case 3: {
                steps << "disconnect";
                const bool recovering = recoveryTakesTheTunnelDown();
                running.push_back(state->disconnectVPN(*helper));
                userActs(Intent::disconnect, recovering);
                break;
            }
            case 4: {
                const QString id = pickable[below(3)];
                steps << "pick " + id;
                // A pick moves a connected tunnel, when nothing else runs, to another server.
                const bool moves = signedIn && helper->status().state == VpnConnectionState::connected &&
                                   !state->isVpnBusy() && !helper->isBusy() &&
                                   !(state->activeTunnel() && state->activeTunnel()->locationId == id);
                for (const VpnLocation& location : state->locations()) {
                    if (location.id == id) state->selectLocation(location);
                }
                running.push_back(state->applySelectedLocationIfConnected(*helper));
                userActs(moves ? Intent::connect : Intent::none, false, quiet);
                break;
            }
            case 5:
                steps << "recover";
                recoveries.emplace_back(state->recoverTunnelIfNeeded(*helper), daemon->configsSeen().size());
                userActs(Intent::none, false);
                recoveryBegan = true;
                break;
            case 6:
                steps << "sign out";
                endAccount();
                state->signOut();
                signedIn = false;
                break;
            case 7: {
                // The other account (or the seed one again) signs in, as a start finds it.
                const bool other = account % 2 == 1;
                steps << (other ? "other account" : "seed account");
                endAccount();
                state->signOut();
                storeSession(86400, other ? secondUser : seedUser());
                running.push_back(state->start());
                signedIn = true;
                break;
            }
            case 8:
            case 9: {
                const QByteArray route = heldRoutes[below(std::size(heldRoutes))];
                steps << "hold " + QString::fromUtf8(route);
                emulator.addFault(fault(route, std::nullopt, true));
                break;
            }
            case 10: {
                const std::string command = below(2) == 0 ? "up" : "down";
                steps << "hold daemon " + QString::fromStdString(command);
                daemon->hold(command);
                break;
            }
            case 11:
                steps << "release";
                ASSERT_TRUE(releaseAll()) << steps.join(", ").toStdString();
                break;
            case 12:
                // Past the service's idle limit: what the service holds times out, and what
                // waits behind the daemon does not (its limit is far longer).
                steps << "13 s pass";
                if (emulator.openHeldCount() > 0) timedOut = true;
                test.scheduler->advance(std::chrono::seconds(13));
                ASSERT_TRUE(runToTheHolds()) << steps.join(", ").toStdString();
                while (emulator.releaseFirstHeld()) ASSERT_TRUE(runToTheHolds()) << steps.join(", ").toStdString();
                break;
            case 13:
            case 14:
                subscriptionActive = !subscriptionActive;
                steps << (subscriptionActive ? "subscription back" : "subscription lapses");
                emulator.setSubscriptionActive(subscriptionActive);
                subscriptionChanged = true;
                subscriptionChangedSinceIdle = true;
                break;
        }
        ASSERT_TRUE(runToTheHolds()) << steps.join(", ").toStdString();
        if (!helper->isBusy() && !state->isVpnBusy() && KIVHelperClient::exchangePool()->activeThreadCount() == 0) {
            disconnectAskedSinceIdle = false;
            subscriptionChangedSinceIdle = false;
        }
    }
    SCOPED_TRACE(steps.join(", ").toStdString());

    emulator.clearFaults();
    keepSupportSocketClosed();
    ASSERT_TRUE(releaseAll());
    checkNothingSentForTheEndedAccount();
    // Every task the run started has ended by itself, and without an error.
    for (auto& task : running) {
        ASSERT_TRUE(task.isReady());
        EXPECT_TRUE(runTask(std::move(task)).ok());
    }
    for (auto& [task, mark] : recoveries) {
        ASSERT_TRUE(task.isReady());
        EXPECT_TRUE(runTask(std::move(task)).ok());
    }
    trace.commands = daemon->commands();
    trace.texts = statusTexts;
    for (const kivemu::RecordedRequest& r : emulator.requests()) {
        trace.requests << QString::fromUtf8(r.method + ' ' + r.path);
    }
    reachedNoAccess = statusTexts.contains(noAccessText);
    checkOneBringUpPerAct();
    const QString shown = optionalText(state->statusMessage());
    SCOPED_TRACE("status: " + shown.toStdString());

    // Nothing runs.
    EXPECT_FALSE(state->isVpnBusy());
    EXPECT_FALSE(helper->isBusy());

    // The tunnel is as the user last asked: down after a disconnect or a cancel, whoever is
    // signed in by now (unless a recovery check was taking the tunnel down, which it then brings
    // back, as it does); after a connect while the sign-in it was asked under lasts, up unless a
    // request timed out on its way, or as it was when the connect found no access.
    const bool up = daemon->tunnelUp();
    EXPECT_EQ(helper->status().state == VpnConnectionState::connected, up);
    if (intent.kind == Intent::disconnect && !intent.recoveryReconnects) {
        intentChecked = true;
        EXPECT_FALSE(up);
    }
    const bool sameSignIn = intent.kind == Intent::connect && intent.account == account && signedIn;
    if (sameSignIn && subscriptionActive && !subscriptionChanged && !timedOut) {
        intentChecked = true;
        EXPECT_TRUE(up);
    }
    if (sameSignIn && intent.withoutAccess && !subscriptionChanged && !recoveryBegan) {
        intentChecked = true;
        EXPECT_EQ(up, intent.upWhenAsked) << "a connect without access changed the tunnel";
    }

    // The status line says how things ended, and says nothing the tunnel contradicts.
    EXPECT_FALSE(workingTexts.contains(shown));
    if (up) {
        EXPECT_NE(shown, "VPN отключен.");
        EXPECT_NE(shown, "Подключение VPN отменено.");
    } else {
        EXPECT_FALSE(shown.startsWith("VPN подключен через"));
        EXPECT_FALSE(shown.startsWith("VPN переключен на"));
    }

    const QList<kivemu::RecordedRequest> requests = emulator.requests();
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const kivemu::RecordedRequest& r = requests[i];
        const QString token = bearerOf(r);
        // No request went out with an account's token once that account had ended.
        if (endedTokens.contains(token)) {
            EXPECT_LT(i, endedTokens.value(token)) << r.path.toStdString() << " after its account ended";
        }
        // Every device a request named was one of the account whose token it carried.
        const QString device = namedDevice(r);
        if (device.isEmpty()) continue;
        const QString owner = emulator.accountOfToken(token);
        EXPECT_TRUE(emulator.deviceIdsOf(owner).contains(device))
            << r.path.toStdString() << " named " << device.toStdString() << " for " << owner.toStdString();
    }

    // The tunnel shown is the signed-in account's own; signed out, none is.
    if (!state->session()) {
        EXPECT_FALSE(state->activeTunnel());
    } else if (state->activeTunnel()) {
        EXPECT_TRUE(emulator.deviceIdsOf(state->session()->user.id).contains(state->activeTunnel()->device.id));
    }
}

class InterleavingTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(InterleavingTest, EveryOrderEndsAsTheUserLastAsked) {
    SeedRun first(GetParam());
    first.run();
    ASSERT_FALSE(HasFailure()) << ::testing::PrintToString(first.trace);
    RecordProperty("intent_checked", first.intentChecked ? 1 : 0);
    RecordProperty("no_access", first.reachedNoAccess ? 1 : 0);
    // The same seed again: the same commands, texts and requests, in the same order.
    SeedRun again(GetParam());
    again.run();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(again.trace, first.trace);
}

// Seeds 1 to 24; KIV_INTERLEAVING_SEEDS="first-last" runs another range (a wide one by hand).
std::vector<unsigned> seeds() {
    unsigned first = 1;
    unsigned last = 24;
    const QStringList range = qEnvironmentVariable("KIV_INTERLEAVING_SEEDS").split(u'-');
    if (range.size() == 2 && range[0].toUInt() >= 1 && range[1].toUInt() >= range[0].toUInt()) {
        first = range[0].toUInt();
        last = range[1].toUInt();
    }
    std::vector<unsigned> out;
    for (unsigned seed = first; seed <= last; ++seed) out.push_back(seed);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Seeds, InterleavingTest, ::testing::ValuesIn(seeds()),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
