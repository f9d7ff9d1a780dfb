// Random interleavings of the user's VPN wishes, server picks, recovery checks, sign-outs and
// changes of account over held service replies and held daemon commands, one seed a test. The
// order differs from seed to seed; whatever it is, once everything is through: nothing runs,
// the tunnel is as the last wish wants it, the status line says how things ended and matches
// the tunnel, and nothing of one account was sent with another's token or is still shown.
#include "VpnFlowHarness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <random>

namespace {

const QByteArray heldRoutes[] = {"/v1/billing/entitlement", "/v1/vpn/profile",  "/v1/devices",
                                 "/v1/vpn/connect",         "/v1/vpn/disconnect", "/v1/devices/usage",
                                 "/v1/diagnostics/client"};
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

class InterleavingTest : public VpnFlowHarness, public ::testing::WithParamInterface<unsigned> {
protected:
    // Lets what was started go on for a while: until nothing is on its way but what is held,
    // or the moment has passed. Nothing is concluded from it.
    void letRun(std::chrono::milliseconds moment) {
        waitUntil(
            [&] {
                return openRequests() <= emulator.heldCount() &&
                       KIVHelperClient::exchangePool()->activeThreadCount() == 0;
            },
            moment);
        drainEvents();
    }

    void releaseEverything() {
        emulator.clearFaults();
        emulator.releaseHeld();
        daemon->release();
    }
};

TEST_P(InterleavingTest, EveryOrderEndsAsTheLastWishSays) {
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
    quint64 generation = state->vpnOperationGeneration();
    // Whether the account changed since the last wish was recorded.
    bool accountChangedSinceWish = false;
    bool other = false;

    const int steps = 8 + int(below(6));
    for (int step = 0; step < steps; ++step) {
        switch (below(12)) {
            case 0:
            case 1:
                trace << "power";
                running.push_back(state->toggleVPNPower(*helper));
                break;
            case 2:
                trace << "connect";
                running.push_back(state->connectVPN(*helper));
                break;
            case 3:
                trace << "disconnect";
                running.push_back(state->disconnectVPN(*helper));
                break;
            case 4: {
                const QString id = pickable[below(3)];
                trace << "pick " + id;
                for (const VpnLocation& location : state->locations()) {
                    if (location.id == id) state->selectLocation(location);
                }
                running.push_back(state->applySelectedLocationIfConnected(*helper));
                break;
            }
            case 5:
                trace << "recover";
                running.push_back(state->recoverTunnelIfNeeded(*helper));
                break;
            case 6:
                trace << "sign out";
                state->signOut();
                accountChangedSinceWish = true;
                break;
            case 7:
                // The other account (or the seed one again) signs in, as a start finds it.
                other = !other;
                trace << (other ? "other account" : "seed account");
                state->signOut();
                storeSession(86400, other ? secondUser : seedUser());
                running.push_back(state->start());
                accountChangedSinceWish = true;
                break;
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
        }
        letRun(std::chrono::milliseconds(below(120)));
        if (state->vpnOperationGeneration() != generation) {
            generation = state->vpnOperationGeneration();
            accountChangedSinceWish = false;
        }
    }

    releaseEverything();
    for (auto& task : running) {
        releaseEverything();
        ASSERT_TRUE(runTask(std::move(task)).ok());
    }
    ASSERT_TRUE(waitForQuiet());
    // A reconnect started by the end of another operation counts as that wish's.
    if (state->vpnOperationGeneration() != generation) accountChangedSinceWish = false;
    SCOPED_TRACE(trace.join(", ").toStdString());
    const QString shown = optionalText(state->statusMessage());
    SCOPED_TRACE("status: " + shown.toStdString());

    // Nothing runs.
    EXPECT_FALSE(state->isVpnBusy());
    EXPECT_FALSE(helper->isBusy());

    // The tunnel is as the last wish wants it: down after a disconnect or cancel; up after a
    // connect while its account is still the one signed in.
    const bool up = daemon->tunnelUp();
    EXPECT_EQ(helper->status().state == VpnConnectionState::connected, up);
    if (!state->vpnWishIsConnected()) {
        EXPECT_FALSE(up);
    } else if (state->session() && !accountChangedSinceWish) {
        EXPECT_TRUE(up);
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

    // Every device a request named was one of the account whose token it carried.
    for (const auto& r : emulator.requests()) {
        const QString device = namedDevice(r);
        if (device.isEmpty()) continue;
        const QString token = QString::fromUtf8(r.header("Authorization")).remove(QStringLiteral("Bearer "));
        const QString account = emulator.accountOfToken(token);
        EXPECT_TRUE(emulator.deviceIdsOf(account).contains(device))
            << r.path.toStdString() << " named " << device.toStdString() << " for " << account.toStdString();
    }

    // The tunnel shown is the signed-in account's own; signed out, none is.
    if (!state->session()) {
        EXPECT_FALSE(state->activeTunnel());
    } else if (state->activeTunnel()) {
        EXPECT_TRUE(emulator.deviceIdsOf(state->session()->user.id).contains(state->activeTunnel()->device.id));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, InterleavingTest, ::testing::Range(1u, 25u));

}  // namespace
