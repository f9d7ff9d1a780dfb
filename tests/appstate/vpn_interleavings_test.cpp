// Random interleavings of the user's VPN requests, server picks, recovery checks, sign-outs and
// changes of account over held service replies, held daemon commands and time that passes, one
// seed a test. The seed alone decides the order: after each step everything runs until nothing
// is on its way but what is held, and time moves only on the test clock. Whatever the order,
// once everything is through: nothing runs, the tunnel is as the user last asked under the
// account still signed in, the status line says how things ended and matches the tunnel, and
// nothing was sent for an account after it ended.
#include "VpnFlowHarness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QThreadPool>
#include <QUrlQuery>

#include <random>

namespace {

const QByteArray heldRoutes[] = {"/v1/billing/entitlement", "/v1/vpn/profile",  "/v1/devices",
                                 "/v1/vpn/connect",         "/v1/vpn/disconnect", "/v1/devices/usage",
                                 "/v1/diagnostics/client",  "/v1/auth/refresh"};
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

// What the user last asked of the tunnel, and under which sign-in. A disconnect asked for
// while a recovery check runs may be followed by the check's own reconnect.
struct Intent {
    enum Kind { none, connect, disconnect } kind = none;
    int account = 0;
    bool recoveryMayReconnect = false;
};

class InterleavingTest : public VpnFlowHarness, public ::testing::WithParamInterface<unsigned> {
protected:
    // Lets what was started run until it can go no further: no request is on its way but the
    // ones the service holds, and no exchange with the helper but the one the daemon holds (and
    // what waits behind it, since the daemon serves one at a time).
    bool runToTheHolds() {
        return waitUntilStill(
            [&] {
                return openRequests() <= emulator.heldCount() &&
                       (daemon->holding() || KIVHelperClient::exchangePool()->activeThreadCount() == 0) &&
                       QThreadPool::globalInstance()->activeThreadCount() == 0;
            },
            std::chrono::seconds(20));
    }

    void releaseEverything() {
        emulator.clearFaults();
        emulator.releaseHeld();
        daemon->release();
    }

    // What the user sees the power control do: with nothing running it follows the tunnel;
    // while something runs it turns that around, and the application says which way.
    Intent::Kind press(std::vector<QCoro::Task<>>& running) {
        const bool runs = state->isVpnBusy() || helper->isBusy();
        const VpnConnectionState shown = helper->status().state;
        running.push_back(state->toggleVPNPower(*helper));
        if (runs) {
            const bool reconnects = optionalText(state->statusMessage()) == "Подключим VPN после отключения.";
            return reconnects ? Intent::connect : Intent::disconnect;
        }
        const bool up = shown == VpnConnectionState::connected || shown == VpnConnectionState::connecting;
        return up ? Intent::disconnect : Intent::connect;
    }
};

TEST_P(InterleavingTest, EveryOrderEndsAsTheUserLastAsked) {
    std::mt19937 random(GetParam());
    const auto below = [&](unsigned n) { return unsigned(random() % n); };
    startSignedIn(below(2) == 0);
    // Some seeds run with a tunnel that looks stale, so that the recovery check acts.
    if (below(3) == 0) {
        daemon->setConnectedLine(
            "state=connected iface=utun7 socket_exists=true route_ok=true rx=0 tx=0 leak_protection=armed\n");
    }

    std::vector<QCoro::Task<>> running;
    QStringList trace;
    Intent intent;
    // The sign-ins so far; an intent belongs to the one it was given under.
    int account = 1;
    bool signedIn = true;
    // Once a request of the service timed out, a connect may have failed for it.
    bool timedOut = false;
    // Each ended account's token, with how many requests had arrived when it ended.
    QMap<QString, qsizetype> endedTokens;
    // Since the last account ended and until the user acts again: the helper commands that had
    // arrived or were on their way then, and whether a command was running, behind which a
    // cancel asked for before may still wait.
    std::optional<size_t> commandsAtAccountEnd;
    bool helperBusyAtAccountEnd = false;
    std::vector<QCoro::Task<>> recoveries;

    const auto endAccount = [&] {
        if (state->session()) endedTokens.insert(state->session()->accessToken, emulator.requests().size());
        commandsAtAccountEnd =
            daemon->configsSeen().size() + size_t(KIVHelperClient::exchangePool()->activeThreadCount());
        helperBusyAtAccountEnd = helper->isBusy();
        ++account;
    };
    // Nothing reached the helper for the account that ended, but what was on its way: the
    // commands then sent, and a cancel's "down" that waited for the running one.
    const auto checkNothingSentForTheEndedAccount = [&] {
        if (!commandsAtAccountEnd) return;
        const auto seen = daemon->configsSeen();
        for (size_t i = *commandsAtAccountEnd; i < seen.size(); ++i) {
            const std::string& command = seen[i].first;
            EXPECT_TRUE(helperBusyAtAccountEnd && command.rfind("down", 0) == 0)
                << command << " after the account ended; " << trace.join(", ").toStdString();
        }
    };
    const auto userActs = [&](Intent::Kind kind) {
        if (kind == Intent::none) return;
        const bool recovering = std::any_of(recoveries.begin(), recoveries.end(),
                                            [](const QCoro::Task<>& task) { return !task.isReady(); });
        intent = Intent{kind, account, kind == Intent::disconnect && recovering};
    };

    // What the start left on its way (the support socket's ticket) arrives first.
    ASSERT_TRUE(runToTheHolds());

    const int steps = 8 + int(below(6));
    for (int step = 0; step < steps; ++step) {
        const unsigned action = below(13);
        if (action <= 5 || action == 12) checkNothingSentForTheEndedAccount();
        switch (action) {
            case 0:
            case 1:
                trace << "power";
                userActs(press(running));
                commandsAtAccountEnd.reset();
                break;
            case 2:
                trace << "connect";
                running.push_back(state->connectVPN(*helper));
                userActs(Intent::connect);
                commandsAtAccountEnd.reset();
                break;
            case 3:
                trace << "disconnect";
                running.push_back(state->disconnectVPN(*helper));
                userActs(Intent::disconnect);
                commandsAtAccountEnd.reset();
                break;
            case 4: {
                const QString id = pickable[below(3)];
                trace << "pick " + id;
                // A pick moves a connected tunnel, when nothing else runs, to another server.
                const bool moves = signedIn && helper->status().state == VpnConnectionState::connected &&
                                   !state->isVpnBusy() && !helper->isBusy() &&
                                   !(state->activeTunnel() && state->activeTunnel()->locationId == id);
                for (const VpnLocation& location : state->locations()) {
                    if (location.id == id) state->selectLocation(location);
                }
                running.push_back(state->applySelectedLocationIfConnected(*helper));
                if (moves) userActs(Intent::connect);
                commandsAtAccountEnd.reset();
                break;
            }
            case 5:
                trace << "recover";
                recoveries.push_back(state->recoverTunnelIfNeeded(*helper));
                commandsAtAccountEnd.reset();
                break;
            case 6:
                trace << "sign out";
                endAccount();
                state->signOut();
                signedIn = false;
                break;
            case 7: {
                // The other account (or the seed one again) signs in, as a start finds it.
                const bool other = account % 2 == 1;
                trace << (other ? "other account" : "seed account");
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
                trace << "hold " + QString::fromUtf8(route);
                emulator.addFault(fault(route, std::nullopt, true));
                break;
            }
            case 10: {
                const std::string command = below(2) == 0 ? "up" : "down";
                trace << "hold daemon " + QString::fromStdString(command);
                daemon->hold(command);
                break;
            }
            case 11:
                trace << "release";
                emulator.releaseHeld();
                daemon->release();
                break;
            case 12:
                // Past the service's idle limit: what the service holds has timed out, and what
                // waits behind the daemon has not (its limit is far longer).
                trace << "13 s pass";
                if (emulator.heldCount() > 0) timedOut = true;
                test.scheduler->advance(std::chrono::seconds(13));
                ASSERT_TRUE(runToTheHolds());
                emulator.releaseHeld();
                break;
        }
        ASSERT_TRUE(runToTheHolds()) << trace.join(", ").toStdString();
    }
    SCOPED_TRACE(trace.join(", ").toStdString());

    releaseEverything();
    ASSERT_TRUE(runToTheHolds());
    checkNothingSentForTheEndedAccount();
    for (auto& task : running) {
        releaseEverything();
        ASSERT_TRUE(runTask(std::move(task)).ok());
    }
    for (auto& task : recoveries) {
        releaseEverything();
        ASSERT_TRUE(runTask(std::move(task)).ok());
    }
    ASSERT_TRUE(waitForQuiet());
    checkNothingSentForTheEndedAccount();
    const QString shown = optionalText(state->statusMessage());
    SCOPED_TRACE("status: " + shown.toStdString());

    // Nothing runs.
    EXPECT_FALSE(state->isVpnBusy());
    EXPECT_FALSE(helper->isBusy());

    // The tunnel is as the user last asked, while the sign-in it was asked under lasts: down
    // after a disconnect or a cancel (unless a recovery check that was running reconnects, as
    // it does); up after a connect, unless a request timed out on its way.
    const bool up = daemon->tunnelUp();
    EXPECT_EQ(helper->status().state == VpnConnectionState::connected, up);
    if (intent.account == account) {
        if (intent.kind == Intent::disconnect && !intent.recoveryMayReconnect) {
            EXPECT_FALSE(up);
        }
        if (intent.kind == Intent::connect && signedIn && !timedOut) {
            EXPECT_TRUE(up);
        }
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
