// The VPN flows of the state object: connect with its recovery and failover, the overlaps of
// wishes, the server switch, the disconnect and the tunnel recovery check, through the real
// helper model over a fake daemon and the fake installer, against the service emulator.
#include "VpnFlowHarness.h"

#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

#include <functional>

namespace {

using kivemu::Json;

const QString frankfurt = QStringLiteral("VPN подключен через 🇩🇪 Frankfurt.");
const QString amsterdam = QStringLiteral("VPN подключен через 🇳🇱 Amsterdam.");
const QString commandFailed = QStringLiteral("Не удалось выполнить команду VPN.");
const QByteArray kProfile = "/v1/vpn/profile";

Json bodyOf(const kivemu::RecordedRequest& request) { return Json::parse(request.body.toStdString()); }

// The commands a daemon received after the first `skip`.
std::vector<std::string> after(const std::vector<std::string>& commands, size_t skip) {
    return {commands.begin() + std::min(skip, commands.size()), commands.end()};
}

// ---------------------------------------------------------------- connect

class ConnectTest : public VpnFlowHarness {};

TEST_F(ConnectTest, ASuccessfulConnectWritesTheFileThenBringsTheTunnelUpAndReportsIt) {
    // The automatic choice picks "de", the fastest, while the stored choice is "fi".
    KIVAppSettings(env.locations.settingsFile).setText(KIVAppSettings::Key::selectedLocationId, "fi");
    startSignedIn();
    statusTexts.clear();

    ASSERT_TRUE(runTask(state->toggleVPNPower(*helper)).ok());

    // The installer's readiness, then the command runner's own, then the commands.
    EXPECT_EQ(installer->readyCalls, (std::vector<bool>{true, true}));
    EXPECT_TRUE(helper->installState());
    EXPECT_EQ(daemon->requests(), (std::vector<std::string>{"down-keep-antileak", upCommand(), "status"}));
    ASSERT_TRUE(state->activeTunnel());
    const PreparedTunnel tunnel = *state->activeTunnel();
    EXPECT_EQ(tunnel.locationId, "de");
    // The file held the tunnel's resolved configuration before the tunnel came up.
    const auto seen = daemon->configsSeen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, upCommand());
    EXPECT_EQ(seen[1].second, helperConfigOf(tunnel));
    EXPECT_TRUE(seen[1].second.contains("AllowedIPs = "));

    // The service hears of the connection.
    const auto connects = emulator.requestsTo("/v1/vpn/connect");
    ASSERT_EQ(connects.size(), 1);
    const Json body = bodyOf(connects.front());
    EXPECT_EQ(body["device_id"], tunnel.device.id.toStdString());
    EXPECT_EQ(body["client_time"], "2026-06-01T12:00:00Z");
    ASSERT_TRUE(tunnel.profileVersion);
    EXPECT_EQ(body["profile_version"], *tunnel.profileVersion);
    EXPECT_EQ(body["protocol"], "amneziawg");

    EXPECT_EQ(statusTexts, QStringList({"Готовим VPN-профиль.", frankfurt}));
    EXPECT_EQ(state->storedSelectedLocationId(), "fi");
    EXPECT_FALSE(state->isVpnBusy());
    EXPECT_FALSE(state->vpnBusyOwner());
    EXPECT_TRUE(reports().empty());
}

// ---------------------------------------------------------------- recovery by cause

struct CauseRow {
    const char* name;
    // Emulator replies for the prepared device.
    std::function<void(kivemu::ServiceEmulator&, const QString& deviceId)> arrange;
    std::vector<std::string> ups;  // the daemon's replies to the "up" commands, then "ok"
    bool upStaysDown;              // an "ok" that leaves the tunnel down
    QString text;
    QStringList reasons;
    QString cause;  // the status of the first failure's report
    int rotations;
    QString connectedTo;  // empty: the connect fails
    QString storedId;
    QString mode;
    bool autoServer;
    QString lastError;  // the "error" sample of a final failure's report
};

void PrintTo(const CauseRow& row, std::ostream* os) { *os << row.name; }

std::vector<std::string> failures(int count, std::string last = TunnelDaemon::failedReply) {
    std::vector<std::string> out(size_t(count - 1), TunnelDaemon::failedReply);
    out.push_back(std::move(last));
    return out;
}

// Usage figures that call the device's connection stale: the server is to blame.
void staleUsage(kivemu::ServiceEmulator& emulator, const QString& deviceId) {
    kivemu::Fault f;
    f.path = "/v1/devices/usage";
    f.status = 200;
    f.body = QByteArray::fromStdString(Json{{"usage", Json::array({{{"device_id", deviceId.toStdString()},
                                                                      {"connection_status", "stale"},
                                                                      {"connected", false}}})}}
                                           .dump());
    emulator.addFault(f);
}

const CauseRow causeRows[] = {
    {"AProfileThatDemandsANewKeyRotatesIt",
     [](kivemu::ServiceEmulator& e, const QString& device) {
         e.setProfileReply(device, kivemu::ProfileReply::rotationRequired, 1);
     },
     failures(2), false, frankfurt, {"vpn_autopilot_initial_failed"}, "network", 1, "de", "de", "auto", true, {}},
    {"ANetworkCauseRetriesTheSameLocation", nullptr, failures(2), false, frankfurt,
     {"vpn_autopilot_initial_failed"}, "network", 0, "de", "de", "auto", true, {}},
    {"AServerCauseFailsOverOnceAndStoresTheChoice", staleUsage, failures(4), false, amsterdam,
     {"vpn_autopilot_initial_failed", "vpn_autopilot_failover"}, "server", 0, "nl", "nl", "manual", false, {}},
    {"ThreeFailedTunnelsShowTheLastHelperMessage", staleUsage, failures(6, "error: socket closed\n"), false,
     "Helper запускается...",
     {"vpn_autopilot_initial_failed", "vpn_autopilot_failover", "vpn_connect_failed"}, "server", 0, {}, "nl",
     "manual", false, "Helper запускается..."},
    // The helper model's success text after an "ok" is never shown as the failure.
    {"AnOkReplyWithoutATunnelIsNoSuccess", nullptr, {}, true, "VPN connection failed.",
     {"vpn_autopilot_initial_failed", "vpn_connect_failed"}, "network", 0, {}, "de", "auto", true,
     "VPN connection failed."},
};

class RecoveryByCauseTest : public VpnFlowHarness, public ::testing::WithParamInterface<CauseRow> {};

TEST_P(RecoveryByCauseTest, RepairsRetriesOrFailsOverByTheAssessedCause) {
    const CauseRow& row = GetParam();
    startSignedIn();
    if (row.arrange) row.arrange(emulator, state->activeTunnel()->device.id);
    daemon->scriptUps(row.ups);
    daemon->setUpStaysDown(row.upStaysDown);

    ASSERT_TRUE(runTask(state->toggleVPNPower(*helper)).ok());

    EXPECT_EQ(optionalText(state->statusMessage()), row.text);
    EXPECT_EQ(reportReasons(), row.reasons);
    const auto sent = reports();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front()["status"], row.cause.toStdString());
    EXPECT_TRUE(sent.front()["samples"].contains("error"));
    EXPECT_EQ(count("/v1/vpn/rotate-key"), row.rotations);
    EXPECT_EQ(state->storedSelectedLocationId(), row.storedId);
    EXPECT_EQ(state->serverSelectionMode(), row.mode);
    EXPECT_EQ(state->autoServerEnabled(), row.autoServer);
    EXPECT_FALSE(state->isVpnBusy());
    if (row.connectedTo.isEmpty()) {
        EXPECT_FALSE(daemon->tunnelUp());
        EXPECT_EQ(count("/v1/vpn/connect"), 0);
        EXPECT_EQ(sent.back()["samples"]["error"], row.lastError.toStdString());
    } else {
        EXPECT_EQ(helper->status().state, VpnConnectionState::connected);
        ASSERT_TRUE(state->activeTunnel());
        EXPECT_EQ(state->activeTunnel()->locationId, row.connectedTo);
        // The file the daemon read for the last "up" is the connected tunnel's.
        EXPECT_EQ(daemon->configsSeen().back().second, helperConfigOf(*state->activeTunnel()));
        EXPECT_EQ(count("/v1/vpn/connect"), 1);
    }
    if (row.reasons.contains("vpn_autopilot_failover")) {
        const Json& failover = sent[1];
        EXPECT_EQ(failover["samples"]["previous_location_id"], "de");
        EXPECT_EQ(failover["samples"]["next_location_id"], "nl");
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, RecoveryByCauseTest, ::testing::ValuesIn(causeRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- overlapping wishes

class OverlapTest;

// One overlap: an operation meets a held reply of the service; something else happens
// meanwhile; then the reply goes out and everything ends.
struct OverlapRow {
    const char* name;
    bool smartRouting;
    std::function<void(OverlapTest&)> arrange;   // before the operation; may connect first
    QByteArray held;                              // the route whose next reply is held
    std::optional<int> heldStatus;                // and the status it then has (none: the route's)
    std::function<QCoro::Task<>(KIVAppState&, KIVHelperModel&)> operation;
    std::function<void(OverlapTest&)> meanwhile;  // while the reply is held
    std::function<void(OverlapTest&)> afterOperation;  // once the operation has ended
    std::vector<std::string> commands;            // helper commands from the operation on
    QString text;
    QStringList tunnelReports;                    // from the operation on
    VpnConnectionState helperState;
    QStringList reasons = {};                     // diagnostics reports sent
};

void PrintTo(const OverlapRow& row, std::ostream* os) { *os << row.name; }

class OverlapTest : public VpnFlowHarness, public ::testing::WithParamInterface<OverlapRow> {
public:
    using AppStateHarness::reports;
    using VpnFlowHarness::listed;

    // Tasks the intervention started that the test awaits at its end.
    std::vector<QCoro::Task<>> pending;
    size_t commandsBefore = 0;
    qsizetype tunnelReportsBefore = 0;

    // A count a row takes while the reply is held, to compare once everything has ended.
    qsizetype mark = 0;

    KIVAppState& app() { return *state; }
    KIVHelperModel& model() { return *helper; }
    TunnelDaemon& helperDaemon() { return *daemon; }
    kivemu::ServiceEmulator& emulatorForTest() { return emulator; }
    void connectFirst() { connectTunnel(); }
    qsizetype requestsTo(const QByteArray& path) const { return count(path); }
    void addFault(const QByteArray& path, std::optional<int> status, int times) {
        emulator.addFault(fault(path, status, false, times));
    }
    // The session falls due for renewal: the next token a flow asks for is renewed first.
    void sessionFallsDue() { test.clock->advance((86400 - 100) * 1000); }
    bool cachedFor(const QString& locationId) const {
        return factory->profileService().cache().forAccount(seedUser().id).load(locationId, VpnRoutingMode::allExceptRu)
            .has_value();
    }
};

// The tunnel the daemon reports: up, but without a handshake and with nothing moved.
const std::string staleLine =
    "state=connected iface=utun7 socket_exists=true route_ok=true rx=0 tx=0 leak_protection=armed\n";

QCoro::Task<> pressPower(KIVAppState& s, KIVHelperModel& h) { return s.toggleVPNPower(h); }
QCoro::Task<> applyChoice(KIVAppState& s, KIVHelperModel& h) { return s.applySelectedLocationIfConnected(h); }

// A menu disconnect while something else runs: it is promised, not yet done.
void promiseDisconnect(OverlapTest& t) {
    ASSERT_TRUE(runTask(t.app().disconnectVPN(t.model())).ok());
    EXPECT_EQ(optionalText(t.app().statusMessage()), "Отключаем VPN.");
}

// The power control while a connect or switch runs: the cancel takes the tunnel down at once.
void pressToCancel(OverlapTest& t) {
    ASSERT_TRUE(runTask(t.app().toggleVPNPower(t.model())).ok());
    EXPECT_EQ(t.model().status().state, VpnConnectionState::disconnected);
}

void connectThenChooseNl(OverlapTest& t) {
    t.connectFirst();
    t.app().selectLocation(t.listed("nl"));
}

const OverlapRow overlapRows[] = {
    // A press cancels the connect waiting for its profile; a third press starts another.
    // The cancelled one, resuming while the newer one brings its tunnel up, neither sends
    // an interrupt nor touches the newer one's busy flag, and shows nothing.
    {"ASecondPressWhileTheProfileIsHeld", true, nullptr, "/v1/vpn/profile", std::nullopt,
     [](KIVAppState& s, KIVHelperModel& h) { return s.toggleVPNPower(h); },
     [](OverlapTest& t) {
         EXPECT_EQ(t.app().vpnBusyOwner(), 1u);
         ASSERT_TRUE(runTask(t.app().toggleVPNPower(t.model())).ok());
         // The interrupt is through and nothing else runs: the cancelled connect only waits
         // for a reply it will drop.
         EXPECT_EQ(optionalText(t.app().statusMessage()), "Подключение VPN отменено.");
         EXPECT_FALSE(t.app().isVpnBusy());
         // The newer connect is bringing its tunnel up when the old profile arrives.
         t.helperDaemon().hold("up");
         t.pending.push_back(t.app().toggleVPNPower(t.model()));
         ASSERT_TRUE(t.helperDaemon().waitForCommands(t.commandsBefore + 3));
         EXPECT_EQ(t.app().vpnBusyOwner(), 3u);
     },
     [](OverlapTest& t) {
         // The first connect has ended; the third still runs and still holds the flag.
         EXPECT_TRUE(t.app().isVpnBusy());
         EXPECT_EQ(t.app().vpnBusyOwner(), 3u);
         t.helperDaemon().release();
     },
     {"down-keep-antileak", "down-keep-antileak", "<up>"}, frankfurt, {"connect"}, VpnConnectionState::connected},
    // A repeated connect leaves the running one alone.
    {"ARepeatedConnect", true, nullptr, "/v1/vpn/profile", std::nullopt,
     [](KIVAppState& s, KIVHelperModel& h) { return s.connectVPN(h); },
     [](OverlapTest& t) {
         ASSERT_TRUE(runTask(t.app().connectVPN(t.model())).ok());
         EXPECT_EQ(optionalText(t.app().statusMessage()), "Операция VPN уже выполняется.");
         EXPECT_EQ(t.app().vpnOperationGeneration(), 1u);
         EXPECT_EQ(t.app().vpnBusyOwner(), 1u);
     },
     nullptr, {"down-keep-antileak", "<up>"}, frankfurt, {"connect"}, VpnConnectionState::connected},
    // A repeated disconnect leaves the running one alone and says that it disconnects.
    {"ARepeatedDisconnect", true, [](OverlapTest& t) { t.connectFirst(); }, "/v1/vpn/disconnect", std::nullopt,
     [](KIVAppState& s, KIVHelperModel& h) { return s.disconnectVPN(h); },
     [](OverlapTest& t) {
         const quint64 generation = t.app().vpnOperationGeneration();
         ASSERT_TRUE(runTask(t.app().disconnectVPN(t.model())).ok());
         EXPECT_EQ(optionalText(t.app().statusMessage()), "Отключаем VPN.");
         EXPECT_EQ(t.app().vpnOperationGeneration(), generation);
     },
     nullptr, {"down-keep-antileak"}, "VPN отключен.", {"disconnect:user"}, VpnConnectionState::disconnected},
    // A disconnect wish during a switch is carried out when the switch stops.
    {"ADisconnectWishMidSwitch", true,
     [](OverlapTest& t) {
         t.connectFirst();
         t.app().selectLocation(t.listed("nl"));
     },
     "/v1/vpn/profile", std::nullopt,
     [](KIVAppState& s, KIVHelperModel& h) { return s.applySelectedLocationIfConnected(h); },
     [](OverlapTest& t) {
         const auto owner = t.app().vpnBusyOwner();
         ASSERT_TRUE(runTask(t.app().disconnectVPN(t.model())).ok());
         EXPECT_EQ(optionalText(t.app().statusMessage()), "Отключаем VPN.");
         EXPECT_EQ(t.app().vpnBusyOwner(), owner);
     },
     nullptr, {"down-keep-antileak"}, "VPN отключен.", {"disconnect:user"}, VpnConnectionState::disconnected},
    // The same with the anti-leak setting off: the kill switch is released as well.
    {"ADisconnectWishMidSwitchWithoutAntiLeak", true,
     [](OverlapTest& t) {
         t.connectFirst();
         t.app().setAntiLeakEnabled(false);
         t.app().selectLocation(t.listed("nl"));
     },
     "/v1/vpn/profile", std::nullopt,
     [](KIVAppState& s, KIVHelperModel& h) { return s.applySelectedLocationIfConnected(h); },
     [](OverlapTest& t) { ASSERT_TRUE(runTask(t.app().disconnectVPN(t.model())).ok()); }, nullptr, {"down"},
     "VPN отключен.", {"disconnect:user"}, VpnConnectionState::disconnected},
    // The recovery check leaves a connect alone while it reports its tunnel, even when the
    // tunnel looks stale (no handshake, nothing moved).
    {"TheRecoveryCheckDuringAConnect", true,
     [](OverlapTest& t) {
         t.helperDaemon().setConnectedLine(
             "state=connected iface=utun7 socket_exists=true route_ok=true rx=0 tx=0 leak_protection=armed\n");
     },
     "/v1/vpn/connect", std::nullopt, [](KIVAppState& s, KIVHelperModel& h) { return s.toggleVPNPower(h); },
     [](OverlapTest& t) {
         ASSERT_EQ(t.model().status().state, VpnConnectionState::connected);
         ASSERT_FALSE(t.model().isBusy());
         ASSERT_TRUE(t.app().isVpnBusy());
         ASSERT_TRUE(runTask(t.app().recoverTunnelIfNeeded(t.model())).ok());
         EXPECT_EQ(t.app().vpnOperationGeneration(), 1u);
         EXPECT_EQ(t.app().vpnBusyOwner(), 1u);
         EXPECT_TRUE(t.reports().empty());
     },
     nullptr, {"down-keep-antileak", "<up>"}, frankfurt, {"connect"}, VpnConnectionState::connected},
    // A press while the profile is requested; the request then fails. The failure arrives
    // after the wish changed: it is the cancellation's, neither shown nor reported.
    {"AProfileFailureAfterThePress", true, nullptr, "/v1/vpn/profile", 500,
     [](KIVAppState& s, KIVHelperModel& h) { return s.toggleVPNPower(h); },
     [](OverlapTest& t) { ASSERT_TRUE(runTask(t.app().toggleVPNPower(t.model())).ok()); }, nullptr,
     {"down-keep-antileak"}, "Подключение VPN отменено.", {}, VpnConnectionState::disconnected},
    // A press during the same-location retry (the server is to blame, so a failover would be
    // next): the retry's failure arrives after the wish changed and counts as the
    // cancellation. No failover moves the stored choice, no failure is reported.
    {"APressDuringTheSameLocationRetry", false,
     [](OverlapTest& t) {
         staleUsage(t.emulatorForTest(), t.app().activeTunnel()->device.id);
         t.helperDaemon().scriptUps(failures(2));
     },
     "/v1/vpn/profile", 500, [](KIVAppState& s, KIVHelperModel& h) { return s.toggleVPNPower(h); },
     [](OverlapTest& t) {
         ASSERT_TRUE(runTask(t.app().toggleVPNPower(t.model())).ok());
         EXPECT_EQ(optionalText(t.app().statusMessage()), "Подключение VPN отменено.");
     },
     [](OverlapTest& t) {
         EXPECT_EQ(t.app().storedSelectedLocationId(), "de");
         EXPECT_EQ(t.app().serverSelectionMode(), "auto");
         EXPECT_TRUE(t.app().autoServerEnabled());
     },
     {"down-keep-antileak", "<up>", "down-keep-antileak", "down-keep-antileak", "<up>", "down-keep-antileak",
      "down-keep-antileak"},
     "Подключение VPN отменено.", {}, VpnConnectionState::disconnected, {"vpn_autopilot_initial_failed"}},
    // A disconnect while the recovery check reports a stale tunnel: the check ends there. It
    // neither takes the tunnel down a second time nor brings it up again.
    {"ADisconnectDuringTheRecoverysReport", true,
     [](OverlapTest& t) {
         t.helperDaemon().setConnectedLine(staleLine);
         t.connectFirst();
     },
     "/v1/diagnostics/client", std::nullopt,
     [](KIVAppState& s, KIVHelperModel& h) { return s.recoverTunnelIfNeeded(h); },
     [](OverlapTest& t) { ASSERT_TRUE(runTask(t.app().disconnectVPN(t.model())).ok()); }, nullptr,
     {"down-keep-antileak"}, "VPN отключен.", {"disconnect:user"}, VpnConnectionState::disconnected,
     {"native_watchdog_stale_tunnel"}},
    // A disconnect while the switch prepares its profile: nothing more of the preparation
    // reaches the service or the profile cache.
    {"ADisconnectWhileTheSwitchPrepares", true, connectThenChooseNl, "/v1/billing/entitlement", std::nullopt,
     applyChoice,
     [](OverlapTest& t) {
         promiseDisconnect(t);
         t.mark = t.requestsTo("/v1/devices") + t.requestsTo("/v1/vpn/profile");
     },
     [](OverlapTest& t) {
         EXPECT_EQ(t.requestsTo("/v1/devices") + t.requestsTo("/v1/vpn/profile"), t.mark);
         EXPECT_FALSE(t.cachedFor("nl"));
     },
     {"down-keep-antileak"}, "VPN отключен.", {"disconnect:user"}, VpnConnectionState::disconnected},
    // A cancel while the session is renewed before the subscription check: the subscription
    // is not even asked for.
    {"ACancelDuringTheSessionRenewal", false, [](OverlapTest& t) { t.sessionFallsDue(); }, "/v1/auth/refresh",
     std::nullopt, pressPower,
     [](OverlapTest& t) {
         t.mark = t.requestsTo("/v1/billing/entitlement");
         pressToCancel(t);
     },
     [](OverlapTest& t) { EXPECT_EQ(t.requestsTo("/v1/billing/entitlement"), t.mark); },
     {"down-keep-antileak"}, "Подключение VPN отменено.", {}, VpnConnectionState::disconnected},
    // The subscription check is refused and the session renewed; a cancel meanwhile: the check
    // is not asked again, and a second refusal cannot sign the user out.
    {"ACancelDuringTheSubscriptionChecksRenewal", false,
     [](OverlapTest& t) { t.addFault("/v1/billing/entitlement", 401, 2); }, "/v1/auth/refresh", std::nullopt,
     pressPower,
     [](OverlapTest& t) {
         t.mark = t.requestsTo("/v1/billing/entitlement");
         pressToCancel(t);
     },
     [](OverlapTest& t) {
         EXPECT_EQ(t.requestsTo("/v1/billing/entitlement"), t.mark);
         EXPECT_TRUE(t.app().session());
     },
     {"down-keep-antileak"}, "Подключение VPN отменено.", {}, VpnConnectionState::disconnected},
    // The profile service's own subscription check is refused after a cancel: the session is
    // not renewed for a connect that was called off.
    {"ACancelBeforeTheProfilesRefusal", true,
     [](OverlapTest& t) { t.addFault("/v1/billing/entitlement", std::nullopt, 1); },  // the gate's passes
     "/v1/billing/entitlement", 401, pressPower, pressToCancel,
     [](OverlapTest& t) {
         EXPECT_EQ(t.requestsTo("/v1/auth/refresh"), 0);
         EXPECT_TRUE(t.app().session());
     },
     {"down-keep-antileak"}, "Подключение VPN отменено.", {}, VpnConnectionState::disconnected},
    // A menu disconnect while the switch reports the old tunnel's end or the new one's start:
    // the switch ends without announcing itself, and the disconnect it was promised follows.
    {"ADisconnectWhileTheSwitchReportsTheOldTunnel", true, connectThenChooseNl, "/v1/vpn/disconnect",
     std::nullopt, applyChoice, promiseDisconnect, nullptr,
     {"down-keep-antileak", "down-keep-antileak", "<up>", "down-keep-antileak"}, "VPN отключен.",
     {"disconnect:server_switch", "connect", "disconnect:user"}, VpnConnectionState::disconnected},
    {"ADisconnectWhileTheSwitchReportsTheNewTunnel", true, connectThenChooseNl, "/v1/vpn/connect", std::nullopt,
     applyChoice, promiseDisconnect, nullptr,
     {"down-keep-antileak", "down-keep-antileak", "<up>", "down-keep-antileak"}, "VPN отключен.",
     {"disconnect:server_switch", "connect", "disconnect:user"}, VpnConnectionState::disconnected},
    // The new tunnel fails and the previous one comes back; a menu disconnect while the
    // failure is reported takes it down after all.
    {"ADisconnectWhileTheFailedSwitchReports", true,
     [](OverlapTest& t) {
         connectThenChooseNl(t);
         t.helperDaemon().scriptUps({TunnelDaemon::failedReply});
     },
     "/v1/diagnostics/client", std::nullopt, applyChoice, promiseDisconnect, nullptr,
     {"down-keep-antileak", "down-keep-antileak", "<up>", "down-keep-antileak", "<up>", "down-keep-antileak"},
     "VPN отключен.", {"disconnect:user"}, VpnConnectionState::disconnected, {"vpn_server_switch_failed"}},
    // A second press while the connect reports its tunnel: the cancel took the tunnel down, so
    // the screen does not say it is connected.
    {"ASecondPressWhileTheConnectReports", true, nullptr, "/v1/vpn/connect", std::nullopt, pressPower,
     pressToCancel, nullptr, {"down-keep-antileak", "<up>", "down-keep-antileak"}, "Подключение VPN отменено.",
     {"connect"}, VpnConnectionState::disconnected},
    {"APressWhileTheSwitchReports", true, connectThenChooseNl, "/v1/vpn/connect", std::nullopt, applyChoice,
     pressToCancel, nullptr, {"down-keep-antileak", "down-keep-antileak", "<up>", "down-keep-antileak"},
     "Переключение сервера отменено.", {"disconnect:server_switch", "connect"}, VpnConnectionState::disconnected},
    // A profile warm-up overtaken by a connect to another server publishes nothing: the tunnel
    // shown is the one that runs, and picking it again says so.
    {"AWarmUpOvertakenByAConnect", true, [](OverlapTest& t) { t.app().selectLocation(t.listed("nl")); },
     "/v1/vpn/profile", std::nullopt, applyChoice,
     [](OverlapTest& t) {
         t.app().selectLocation(t.listed("fi"));
         ASSERT_TRUE(runTask(t.app().toggleVPNPower(t.model())).ok());
         ASSERT_EQ(t.model().status().state, VpnConnectionState::connected);
     },
     [](OverlapTest& t) {
         ASSERT_TRUE(t.app().activeTunnel());
         EXPECT_EQ(t.app().activeTunnel()->locationId, "fi");
         t.app().selectLocation(t.listed("fi"));
         ASSERT_TRUE(runTask(t.app().applySelectedLocationIfConnected(t.model())).ok());
     },
     {"down-keep-antileak", "<up>"}, "Этот сервер уже подключен.", {"connect"}, VpnConnectionState::connected},
};

TEST_P(OverlapTest, EachWishIsCarriedOutOnceAndNoStaleFlowActs) {
    const OverlapRow& row = GetParam();
    startSignedIn(row.smartRouting);
    if (row.arrange) row.arrange(*this);
    commandsBefore = daemon->commands().size();
    tunnelReportsBefore = tunnelReports().size();

    emulator.addFault(fault(row.held, row.heldStatus, true));
    auto operation = row.operation(*state, *helper);
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    row.meanwhile(*this);
    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(operation)).ok());
    if (row.afterOperation) row.afterOperation(*this);
    for (auto& task : pending) ASSERT_TRUE(runTask(std::move(task)).ok());
    pending.clear();
    ASSERT_TRUE(waitForQuiet());

    std::vector<std::string> expected = row.commands;
    for (std::string& c : expected) {
        if (c == "<up>") c = upCommand();
    }
    EXPECT_EQ(after(daemon->commands(), commandsBefore), expected);
    EXPECT_EQ(optionalText(state->statusMessage()), row.text);
    EXPECT_EQ(tunnelReports().mid(tunnelReportsBefore), row.tunnelReports);
    EXPECT_EQ(reportReasons(), row.reasons);
    EXPECT_EQ(helper->status().state, row.helperState);
    EXPECT_FALSE(state->isVpnBusy());
    EXPECT_FALSE(state->vpnBusyOwner());
}

INSTANTIATE_TEST_SUITE_P(Races, OverlapTest, ::testing::ValuesIn(overlapRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- cancelling a connect

// A cancel while the connect waits at one of its awaits: the service then hears nothing more
// from it and the helper's file is not written again.
struct CancelRow {
    const char* name;
    bool smartRouting;  // smart routing asks for a fresh profile on connect; full tunnel uses the cache
    // Before the connect: what makes it reach its await.
    std::function<void(kivemu::ServiceEmulator&, TunnelDaemon&, const QString& deviceId)> arrange;
    QByteArray held;  // the service request the cancel meets; empty: the helper's "up"
    // Where the connect stands then: helper commands sent and reports made.
    size_t commandsBefore;
    QStringList reasonsBefore;
};

void PrintTo(const CancelRow& row, std::ostream* os) { *os << row.name; }

// The first bring-up fails over both endpoint candidates.
void firstAttemptFails(kivemu::ServiceEmulator&, TunnelDaemon& d, const QString&) { d.scriptUps(failures(2)); }

const CancelRow cancelRows[] = {
    // The account's device list of the profile preparation; the managed profile would come next.
    {"DuringTheProfile", true, nullptr, "/v1/devices", 0, {}},
    {"DuringTheBringUp", false, nullptr, {}, 2, {}},
    // The service's reachability half of the probe, after two candidates failed.
    {"DuringTheProbe", false, firstAttemptFails, "/v1/app/remote-config", 6, {}},
    {"DuringTheUsage", false, firstAttemptFails, "/v1/devices/usage", 6, {}},
    // The profile demands a new key: the new key's upload, then its profile would follow.
    {"DuringTheKeyRepair", true,
     [](kivemu::ServiceEmulator& e, TunnelDaemon& d, const QString& device) {
         e.setProfileReply(device, kivemu::ProfileReply::rotationRequired, 1);
         d.scriptUps(failures(2));
     },
     "/v1/vpn/rotate-key", 6, {"vpn_autopilot_initial_failed"}},
    // The same location's fresh profile: its device list.
    {"DuringTheRetry", false, firstAttemptFails, "/v1/devices", 6, {"vpn_autopilot_initial_failed"}},
};

class CancelConnectTest : public VpnFlowHarness, public ::testing::WithParamInterface<CancelRow> {
protected:
    // The service requests so far, by path (the support socket's, sent on its own time, excepted).
    QStringList serviceRequests() const {
        QStringList out;
        for (const auto& r : emulator.requests()) {
            if (!r.path.startsWith("/v1/support-ws")) out << QString::fromUtf8(r.path);
        }
        return out;
    }
};

TEST_P(CancelConnectTest, NothingIsSentOrWrittenAfterTheCancel) {
    const CancelRow& row = GetParam();
    startSignedIn(row.smartRouting);
    if (row.arrange) row.arrange(emulator, *daemon, state->activeTunnel()->device.id);
    const size_t commandsBefore = daemon->commands().size();
    if (row.held.isEmpty()) {
        daemon->hold("up");
    } else {
        emulator.addFault(fault(row.held, std::nullopt, true));
    }

    auto connect = state->toggleVPNPower(*helper);
    if (row.held.isEmpty()) {
        ASSERT_TRUE(daemon->waitForCommands(commandsBefore + 2));  // "down-keep-antileak", then the "up"
    } else {
        ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    }

    const size_t commandsAtCancel = daemon->configsSeen().size();
    ASSERT_EQ(commandsAtCancel - commandsBefore, row.commandsBefore);
    ASSERT_EQ(reportReasons(), row.reasonsBefore);

    // The press that cancels. Whatever the flow writes from now on replaces the marker.
    const QStringList sentBefore = serviceRequests();
    const QString marker = QStringLiteral("written before the cancel\n");
    QDir().mkpath(QFileInfo(configPath()).path());
    QFile file(configPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(marker.toUtf8());
    file.close();
    const qsizetype reportsBefore = reports().size();
    statusTexts.clear();
    auto cancel = state->toggleVPNPower(*helper);

    if (row.held.isEmpty()) {
        daemon->release();
    } else {
        emulator.releaseHeld();
    }
    ASSERT_TRUE(runTask(std::move(connect)).ok());
    ASSERT_TRUE(runTask(std::move(cancel)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(serviceRequests().mid(sentBefore.size()), QStringList());
    EXPECT_EQ(reports().size(), reportsBefore);
    EXPECT_EQ(fileText(), marker);
    // Only the cancel's own interrupt reaches the helper.
    std::vector<std::string> commandsAfter;
    for (const auto& [command, config] : daemon->configsSeen()) commandsAfter.push_back(command);
    EXPECT_EQ(after(commandsAfter, commandsAtCancel), (std::vector<std::string>{"down-keep-antileak"}));
    EXPECT_EQ(statusTexts, QStringList({"Отменяем подключение VPN.", "Подключение VPN отменено."}));
    EXPECT_EQ(helper->status().state, VpnConnectionState::disconnected);
    EXPECT_FALSE(state->isVpnBusy());
    EXPECT_FALSE(state->vpnBusyOwner());
}

INSTANTIATE_TEST_SUITE_P(Awaits, CancelConnectTest, ::testing::ValuesIn(cancelRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The user cancels a connect, and while its "up" still runs presses the power control again:
// they are promised a reconnect, and it comes when the cancelled connect has ended.
TEST_F(ConnectTest, APressAfterACancelIsCarriedOutWhenTheCancelledConnectEnds) {
    startSignedIn(false);
    daemon->hold("up");
    auto connect = state->toggleVPNPower(*helper);
    ASSERT_TRUE(daemon->waitForCommands(2));

    auto cancel = state->toggleVPNPower(*helper);
    EXPECT_EQ(optionalText(state->statusMessage()), "Отменяем подключение VPN.");
    ASSERT_TRUE(runTask(state->toggleVPNPower(*helper)).ok());
    EXPECT_EQ(optionalText(state->statusMessage()), "Подключим VPN после отключения.");

    daemon->release();
    ASSERT_TRUE(runTask(std::move(connect)).ok());
    ASSERT_TRUE(runTask(std::move(cancel)).ok());
    ASSERT_TRUE(waitUntil([&] { return !state->isVpnBusy() && !helper->isBusy() && daemon->tunnelUp(); }));
    ASSERT_TRUE(waitForQuiet());

    // The cancelled "up", the interrupt, then the promised connect.
    EXPECT_EQ(daemon->commands(), (std::vector<std::string>{"down-keep-antileak", upCommand(), "down-keep-antileak",
                                                            "down-keep-antileak", upCommand()}));
    EXPECT_EQ(helper->status().state, VpnConnectionState::connected);
    EXPECT_EQ(optionalText(state->statusMessage()), frankfurt);
    EXPECT_EQ(count("/v1/vpn/connect"), 1);
    EXPECT_FALSE(state->isVpnBusy());
}

// A connect cancelled while its subscription check waits, then a newer connect that succeeds:
// the old check's failure, arriving last, leaves the newer connect's text alone.
TEST_F(ConnectTest, AStaleSubscriptionCheckLeavesTheNewerConnectsText) {
    startSignedIn(false);
    emulator.addFault(fault("/v1/billing/entitlement", 500, true));
    auto stale = state->toggleVPNPower(*helper);
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    ASSERT_TRUE(runTask(state->toggleVPNPower(*helper)).ok());  // the cancel
    ASSERT_TRUE(runTask(state->toggleVPNPower(*helper)).ok());  // a new connect, to its end
    ASSERT_EQ(helper->status().state, VpnConnectionState::connected);
    ASSERT_EQ(optionalText(state->statusMessage()), frankfurt);

    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(stale)).ok());

    EXPECT_EQ(optionalText(state->statusMessage()), frankfurt);
    EXPECT_EQ(helper->status().state, VpnConnectionState::connected);
    EXPECT_FALSE(state->isVpnBusy());
}

// The daemon holds the cancel's "down"; the cancelled connect ends meanwhile, and the user asks
// again before the interrupt is through. When it is, nothing else runs: the status line says
// how it all ended instead of the work it announced.
struct HeldInterruptRow {
    const char* name;
    std::function<void(KIVAppState&, KIVHelperModel&, std::vector<QCoro::Task<>>& pending)> meanwhile;
    QString text;
};

void PrintTo(const HeldInterruptRow& row, std::ostream* os) { *os << row.name; }

const HeldInterruptRow heldInterruptRows[] = {
    {"ThenAMenuDisconnect",
     [](KIVAppState& s, KIVHelperModel& h, std::vector<QCoro::Task<>>&) {
         ASSERT_TRUE(runTask(s.disconnectVPN(h)).ok());
         EXPECT_EQ(optionalText(s.statusMessage()), "Отключаем VPN.");
     },
     "VPN отключен."},
    {"ThenTwoPresses",
     [](KIVAppState& s, KIVHelperModel& h, std::vector<QCoro::Task<>>& pending) {
         ASSERT_TRUE(runTask(s.toggleVPNPower(h)).ok());
         EXPECT_EQ(optionalText(s.statusMessage()), "Подключим VPN после отключения.");
         pending.push_back(s.toggleVPNPower(h));  // a second cancel, whose "down" waits too
         EXPECT_EQ(optionalText(s.statusMessage()), "Отменяем подключение VPN.");
     },
     "Подключение VPN отменено."},
};

class HeldInterruptTest : public VpnFlowHarness, public ::testing::WithParamInterface<HeldInterruptRow> {};

TEST_P(HeldInterruptTest, TheStatusLineEndsOnHowItEnded) {
    startSignedIn(false);
    daemon->hold("down");
    auto connect = state->connectVPN(*helper);
    auto cancel = state->toggleVPNPower(*helper);
    ASSERT_TRUE(daemon->waitForCommands(1));  // the cancel's "down" is with the daemon
    ASSERT_TRUE(runTask(std::move(connect)).ok());
    EXPECT_EQ(optionalText(state->statusMessage()), "Подключение VPN отменено.");

    std::vector<QCoro::Task<>> pending;
    GetParam().meanwhile(*state, *helper, pending);
    daemon->release();
    ASSERT_TRUE(runTask(std::move(cancel)).ok());
    for (auto& task : pending) ASSERT_TRUE(runTask(std::move(task)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(optionalText(state->statusMessage()), GetParam().text);
    EXPECT_EQ(helper->status().state, VpnConnectionState::disconnected);
    EXPECT_FALSE(daemon->tunnelUp());
    EXPECT_FALSE(state->isVpnBusy());
    EXPECT_EQ(count("/v1/vpn/connect"), 0);
}

INSTANTIATE_TEST_SUITE_P(Asks, HeldInterruptTest, ::testing::ValuesIn(heldInterruptRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The subscription has lapsed: the menu's connect says so, leaves the tunnel as it was and
// reports it. What the user asks while that report is on its way is carried out once it ends,
// but a connect, which this path never starts; the line then says how things ended, never the
// work it announced.
struct RefusedConnectRow {
    const char* name;
    bool connected;  // the tunnel is up when the connect is refused
    std::function<void(KIVAppState&, KIVHelperModel&, std::vector<QCoro::Task<>>& pending)> meanwhile;
    bool up;
    QString text;
    std::vector<std::string> commands;  // what the helper was asked after the refusal
    QStringList tunnelReports;          // what the service heard of the tunnel after it
};

void PrintTo(const RefusedConnectRow& row, std::ostream* os) { *os << row.name; }

const QString noAccess = QStringLiteral("Для VPN нужна активная подписка.");

const RefusedConnectRow refusedConnectRows[] = {
    {"MenuDisconnectWhileConnected", true,
     [](KIVAppState& s, KIVHelperModel& h, std::vector<QCoro::Task<>>& pending) {
         pending.push_back(s.disconnectVPN(h));
         EXPECT_EQ(optionalText(s.statusMessage()), "Отключаем VPN.");
     },
     false, "VPN отключен.", {"down-keep-antileak"}, {"disconnect:user"}},
    {"MenuDisconnectWhileDisconnected", false,
     [](KIVAppState& s, KIVHelperModel& h, std::vector<QCoro::Task<>>& pending) {
         pending.push_back(s.disconnectVPN(h));
     },
     false, "VPN отключен.", {}, {}},
    {"PowerWhileConnected", true,
     // The cancel's interrupt reaches the helper at once, and may be through before the press
     // returns.
     [](KIVAppState& s, KIVHelperModel& h, std::vector<QCoro::Task<>>& pending) { pending.push_back(s.toggleVPNPower(h)); },
     false, "Подключение VPN отменено.", {"down-keep-antileak"}, {}},
    {"MenuDisconnectThenPowerWhileConnected", true,
     [](KIVAppState& s, KIVHelperModel& h, std::vector<QCoro::Task<>>& pending) {
         pending.push_back(s.disconnectVPN(h));
         pending.push_back(s.toggleVPNPower(h));
         EXPECT_EQ(optionalText(s.statusMessage()), "Подключим VPN после отключения.");
     },
     true, noAccess, {}, {}},
};

class RefusedConnectTest : public VpnFlowHarness, public ::testing::WithParamInterface<RefusedConnectRow> {};

TEST_P(RefusedConnectTest, WhatTheUserAsksDuringItsReportIsCarriedOutButAConnect) {
    const RefusedConnectRow& row = GetParam();
    startSignedIn(false);
    if (row.connected) connectTunnel();
    emulator.setSubscriptionActive(false);
    const size_t commandsBefore = daemon->commands().size();
    const qsizetype requestsBefore = emulator.requests().size();
    const qsizetype reportsBefore = tunnelReports().size();

    emulator.addFault(fault("/v1/diagnostics/client", std::nullopt, true));
    auto refused = state->connectVPN(*helper);
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    EXPECT_EQ(optionalText(state->statusMessage()), noAccess);
    std::vector<QCoro::Task<>> pending;
    row.meanwhile(*state, *helper, pending);
    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(refused)).ok());
    for (auto& task : pending) ASSERT_TRUE(runTask(std::move(task)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(daemon->tunnelUp(), row.up);
    EXPECT_EQ(helper->status().state == VpnConnectionState::connected, row.up);
    EXPECT_EQ(optionalText(state->statusMessage()), row.text);
    EXPECT_FALSE(state->isVpnBusy());
    EXPECT_EQ(after(daemon->commands(), commandsBefore), row.commands);
    EXPECT_EQ(reportReasons(), QStringList{"entitlement_missing_before_connect"});
    EXPECT_EQ(tunnelReports().mid(reportsBefore), row.tunnelReports);
    for (const auto& r : emulator.requests().mid(requestsBefore)) {
        EXPECT_NE(r.path, kProfile) << "the refused connect prepared a profile";
    }
}

INSTANTIATE_TEST_SUITE_P(Asks, RefusedConnectTest, ::testing::ValuesIn(refusedConnectRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectTest, AWarmUpDuringAConnectLeavesTheHelpersFileAlone) {
    startSignedIn();
    daemon->hold("up");
    auto connect = state->toggleVPNPower(*helper);
    ASSERT_TRUE(daemon->waitForCommands(2));  // the "up" is with the daemon
    const QString connecting = fileText();

    // The user picks another server while the tunnel comes up.
    state->selectLocation(listed("nl"));
    ASSERT_TRUE(runTask(state->applySelectedLocationIfConnected(*helper)).ok());
    daemon->release();
    ASSERT_TRUE(runTask(std::move(connect)).ok());

    ASSERT_EQ(helper->status().state, VpnConnectionState::connected);
    ASSERT_TRUE(state->activeTunnel());
    EXPECT_EQ(state->activeTunnel()->locationId, "de");
    // The file still describes the tunnel that runs, and "nl" was not even asked for.
    EXPECT_EQ(fileText(), connecting);
    EXPECT_EQ(fileText(), helperConfigOf(*state->activeTunnel()));
    for (const auto& r : emulator.requestsTo(kProfile)) {
        EXPECT_FALSE(QUrlQuery(QString::fromUtf8(r.query)).queryItemValue("location") == "nl");
    }
}

// ---------------------------------------------------------------- a long bring-up

// The daemon answers an up command only when its bring-up has ended: with the thousands of
// routes of smart routing, long after the usual limit of every other exchange. The test's
// usual limit is the product's shortened; the up's own outlasts the hold on any machine. The
// daemon holds the up until the test lets it go, once status reads the busy daemon left
// unanswered show that the usual limit has passed.
struct LongBringUpRow {
    const char* name;
    // What the user does while the up waits (nothing, the power control again, the menu's
    // disconnect command).
    std::function<QCoro::Task<>(KIVAppState&, KIVHelperModel&)> meanwhile;
    std::vector<std::string> commands;
    QString text;
    QStringList tunnelReports;
    VpnConnectionState helperState;
};

void PrintTo(const LongBringUpRow& row, std::ostream* os) { *os << row.name; }

const LongBringUpRow longBringUpRows[] = {
    {"ConnectsOnceAndStaysUp", nullptr, {"down-keep-antileak", "<up>"}, frankfurt, {"connect"},
     VpnConnectionState::connected},
    {"ACancelIsPendingUntilTheDaemonIsFree",
     [](KIVAppState& s, KIVHelperModel& h) { return s.toggleVPNPower(h); },
     {"down-keep-antileak", "<up>", "down-keep-antileak"}, "Подключение VPN отменено.", {},
     VpnConnectionState::disconnected},
    {"ADisconnectCommandIsPendingUntilTheDaemonIsFree",
     [](KIVAppState& s, KIVHelperModel& h) { return s.disconnectVPN(h); },
     {"down-keep-antileak", "<up>", "down-keep-antileak"}, "Подключение VPN отменено.", {},
     VpnConnectionState::disconnected},
};

class LongBringUpTest : public VpnFlowHarness, public ::testing::WithParamInterface<LongBringUpRow> {
protected:
    // One status read that the busy daemon does not answer: each of its attempts fails after
    // the usual limit; the pauses between them pass on the manual clock.
    void unansweredStatusRead() {
        const auto pause = env.intervals.helperExchange.statusRetryDelay;
        auto read = helper->refreshStatus(true);
        while (!read.isReady()) {
            ASSERT_TRUE(waitUntil([&] { return read.isReady() || test.scheduler->hasCallDueIn(pause); }));
            if (!read.isReady()) test.scheduler->advance(pause);
        }
    }
};

TEST_P(LongBringUpTest, TheUpWaitsForTheDaemonAndNothingUndoesIt) {
    const LongBringUpRow& row = GetParam();
    env.intervals.helperExchange.sendTimeout = 150ms;
    env.intervals.helperExchange.receiveTimeout = 150ms;
    env.intervals.helperExchange.upReceiveTimeout = kivtest::hangLimit;
    startSignedIn();  // smart routing on, as it is by default
    statusTexts.clear();
    daemon->hold("up");

    auto connect = state->toggleVPNPower(*helper);
    ASSERT_TRUE(daemon->waitForCommands(2));  // the up is with the daemon
    // Three unanswered reads in a row: a busy daemon, not a broken tunnel.
    for (int read = 0; read < 3; ++read) unansweredStatusRead();
    // The home screen's recovery check finds nothing to recover meanwhile.
    ASSERT_TRUE(runTask(state->recoverTunnelIfNeeded(*helper)).ok());
    EXPECT_EQ(helper->status().state, VpnConnectionState::connecting);
    EXPECT_EQ(optionalText(state->statusMessage()), "Готовим VPN-профиль.");
    EXPECT_FALSE(helper->message());

    std::optional<QCoro::Task<>> cancel;
    if (row.meanwhile) {
        cancel.emplace(row.meanwhile(*state, *helper));
        EXPECT_EQ(optionalText(state->statusMessage()), "Отменяем подключение VPN.");
        unansweredStatusRead();  // the usual limit has passed since the press
        // The disconnect waits for the daemon instead of giving up on it, and shows so.
        EXPECT_FALSE(cancel->isReady());
        EXPECT_TRUE(state->isVpnBusy());
        EXPECT_EQ(helper->status().state, VpnConnectionState::disconnecting);
        EXPECT_FALSE(helper->message());
    }

    daemon->release();
    ASSERT_TRUE(runTask(std::move(connect)).ok());
    if (cancel) {
        ASSERT_TRUE(runTask(std::move(*cancel)).ok());
    }
    ASSERT_TRUE(waitForQuiet());

    std::vector<std::string> expected = row.commands;
    for (std::string& c : expected) {
        if (c == "<up>") c = upCommand();
    }
    EXPECT_EQ(daemon->commands(), expected);
    EXPECT_EQ(optionalText(state->statusMessage()), row.text);
    EXPECT_EQ(tunnelReports(), row.tunnelReports);
    EXPECT_EQ(helper->status().state, row.helperState);
    EXPECT_EQ(daemon->tunnelUp(), row.helperState == VpnConnectionState::connected);
    EXPECT_TRUE(reports().empty());  // no failure, no failover
    EXPECT_EQ(state->storedSelectedLocationId(), "de");
    EXPECT_TRUE(state->autoServerEnabled());
    EXPECT_FALSE(state->isVpnBusy());
}

INSTANTIATE_TEST_SUITE_P(SmartRouting, LongBringUpTest, ::testing::ValuesIn(longBringUpRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- switch

class SwitchTest : public VpnFlowHarness {};

TEST_F(SwitchTest, TheNewFileComesFirstThenTheOldTunnelGoesAndTheNewOneComesUp) {
    startSignedIn();
    connectTunnel();
    const PreparedTunnel old = *state->activeTunnel();
    const size_t before = daemon->requests().size();
    const size_t seenBefore = daemon->configsSeen().size();

    // QML hands over a record of the list.
    state->requestSelectLocation(QVariantMap{{"id", "nl"}});
    EXPECT_EQ(optionalText(state->statusMessage()), "Выбран сервер: 🇳🇱 Amsterdam.");
    EXPECT_EQ(state->storedSelectedLocationId(), "nl");
    EXPECT_EQ(state->serverSelectionMode(), "manual");
    EXPECT_FALSE(state->autoServerEnabled());
    const qsizetype reportsBefore = emulator.requests().size();

    ASSERT_TRUE(runTask(state->applySelectedLocationIfConnected(*helper)).ok());

    EXPECT_EQ(after(daemon->requests(), before),
              (std::vector<std::string>{"down-keep-antileak", "status", "down-keep-antileak", upCommand(), "status"}));
    ASSERT_TRUE(state->activeTunnel());
    const PreparedTunnel next = *state->activeTunnel();
    EXPECT_EQ(next.locationId, "nl");
    // The daemon found the new tunnel's file already when the old tunnel went down.
    const auto seen = daemon->configsSeen();
    ASSERT_EQ(seen.size(), seenBefore + 3);
    for (size_t i = seenBefore; i < seen.size(); ++i) EXPECT_EQ(seen[i].second, helperConfigOf(next));

    // The old device tunnel's end, then the new one's start.
    QList<kivemu::RecordedRequest> switchReports;
    for (const auto& r : emulator.requests().mid(reportsBefore)) {
        if (r.path == "/v1/vpn/connect" || r.path == "/v1/vpn/disconnect") switchReports << r;
    }
    ASSERT_EQ(switchReports.size(), 2);
    EXPECT_EQ(switchReports[0].path, "/v1/vpn/disconnect");
    EXPECT_EQ(bodyOf(switchReports[0])["reason"], "server_switch");
    EXPECT_EQ(bodyOf(switchReports[0])["device_id"], old.device.id.toStdString());
    EXPECT_EQ(switchReports[1].path, "/v1/vpn/connect");
    EXPECT_EQ(bodyOf(switchReports[1])["device_id"], next.device.id.toStdString());
    EXPECT_EQ(optionalText(state->statusMessage()), "VPN переключен на 🇳🇱 Amsterdam.");
    EXPECT_FALSE(state->isVpnBusy());

    // The same location again sends nothing.
    const size_t settled = daemon->requests().size();
    ASSERT_TRUE(runTask(state->applySelectedLocationIfConnected(*helper)).ok());
    EXPECT_EQ(optionalText(state->statusMessage()), "Этот сервер уже подключен.");
    EXPECT_EQ(daemon->requests().size(), settled);

    // The automatic choice back on moves to the fastest location and names it; the stored
    // manual choice stays.
    state->setAutoServerEnabled(true);
    ASSERT_TRUE(runTask(state->applySelectedLocationIfConnected(*helper)).ok());
    EXPECT_EQ(state->activeTunnel()->locationId, "de");
    EXPECT_EQ(optionalText(state->statusMessage()), "VPN переключен на 🇩🇪 Frankfurt.");
    EXPECT_EQ(state->storedSelectedLocationId(), "nl");
    EXPECT_TRUE(reports().empty());
}

TEST_F(SwitchTest, ChoosingWhileDisconnectedOnlyStoresAndPrepares) {
    startSignedIn();
    state->selectLocation(listed("nl"));
    ASSERT_TRUE(runTask(state->applySelectedLocationIfConnected(*helper)).ok());
    EXPECT_TRUE(daemon->requests().empty());
    ASSERT_TRUE(state->activeTunnel());
    EXPECT_EQ(state->activeTunnel()->locationId, "nl");
    EXPECT_EQ(optionalText(state->statusMessage()), "Профиль сервера готов.");
    EXPECT_FALSE(QFile::exists(configPath()));
}

struct SwitchFailureRow {
    const char* name;
    std::function<void(VpnFlowHarness&, kivemu::ServiceEmulator&, TunnelDaemon&)> arrange;
    bool forgetPrevious;  // the routing mode was set again while connected: no previous tunnel
    std::vector<std::string> commands;
    QString text;
    QString error;             // the report's "error" sample
    bool backOnPrevious;       // the previous tunnel is connected and active again
};

void PrintTo(const SwitchFailureRow& row, std::ostream* os) { *os << row.name; }

const SwitchFailureRow switchFailureRows[] = {
    {"AFailedProfileIsRolledBackAndVerified",
     [](VpnFlowHarness&, kivemu::ServiceEmulator& e, TunnelDaemon&) {
         kivemu::Fault f;
         f.path = "/v1/vpn/profile";
         f.status = 500;
         f.body = "{\"message\":\"boom\"}";
         f.times = 1;
         e.addFault(f);
     },
     false, {"down-keep-antileak", "<up>"}, "Не удалось переключиться на выбранный сервер. Вернули предыдущий.",
     "HTTP 500: boom", true},
    {"ARollbackThatFailsIsNotReportedAsBack",
     [](VpnFlowHarness&, kivemu::ServiceEmulator&, TunnelDaemon& d) {
         d.scriptUps({TunnelDaemon::failedReply, TunnelDaemon::failedReply});
     },
     false, {"down-keep-antileak", "down-keep-antileak", "<up>", "down-keep-antileak", "<up>"},
     "Не удалось переключиться на выбранный сервер. Не удалось выполнить команду VPN.", commandFailed, false},
    {"AnOkReplyWithoutATunnelIsNoSuccess",
     [](VpnFlowHarness&, kivemu::ServiceEmulator&, TunnelDaemon& d) { d.setUpStaysDown(true); }, false,
     {"down-keep-antileak", "down-keep-antileak", "<up>", "down-keep-antileak", "<up>"},
     "Не удалось переключиться на выбранный сервер.", "VPN switch failed.", false},
    {"WithoutAPreviousTunnelNothingIsReconnected",
     [](VpnFlowHarness&, kivemu::ServiceEmulator& e, TunnelDaemon&) {
         kivemu::Fault f;
         f.path = "/v1/vpn/profile";
         f.status = 500;
         f.body = "{\"message\":\"boom\"}";
         f.times = 1;
         e.addFault(f);
     },
     true, {}, "Не удалось переключиться на выбранный сервер. HTTP 500: boom", "HTTP 500: boom", false},
};

class SwitchFailureTest : public VpnFlowHarness, public ::testing::WithParamInterface<SwitchFailureRow> {};

TEST_P(SwitchFailureTest, TheOutcomeSaysWhetherThePreviousTunnelIsBack) {
    const SwitchFailureRow& row = GetParam();
    startSignedIn();
    connectTunnel();
    const PreparedTunnel previous = *state->activeTunnel();
    if (row.forgetPrevious) state->setSmartRoutingEnabled(true);
    state->selectLocation(listed("nl"));
    row.arrange(*this, emulator, *daemon);
    const size_t before = daemon->commands().size();

    ASSERT_TRUE(runTask(state->applySelectedLocationIfConnected(*helper)).ok());

    std::vector<std::string> expected = row.commands;
    for (std::string& c : expected) {
        if (c == "<up>") c = upCommand();
    }
    EXPECT_EQ(after(daemon->commands(), before), expected);
    EXPECT_EQ(optionalText(state->statusMessage()), row.text);
    ASSERT_EQ(reportReasons(), QStringList{"vpn_server_switch_failed"});
    const Json report = reports().front();
    EXPECT_EQ(report["status"], "error");
    EXPECT_EQ(report["samples"]["error"], row.error.toStdString());
    // Without a previous tunnel the previous location is the stored choice, "nl" by now.
    EXPECT_EQ(report["samples"]["previous_location_id"], row.forgetPrevious ? "nl" : "de");
    EXPECT_EQ(report["samples"]["next_location_id"], "nl");
    // The stored choice goes back to the previous location when there was one.
    EXPECT_EQ(state->storedSelectedLocationId(), row.forgetPrevious ? "nl" : "de");
    if (row.backOnPrevious) {
        EXPECT_EQ(helper->status().state, VpnConnectionState::connected);
        EXPECT_EQ(state->activeTunnel(), previous);
        EXPECT_EQ(fileText(), helperConfigOf(previous));
    } else if (!row.forgetPrevious) {
        EXPECT_NE(helper->status().state, VpnConnectionState::connected);
        EXPECT_FALSE(state->activeTunnel());
    }
    EXPECT_EQ(count("/v1/vpn/connect"), 1);  // only the first connect's
    EXPECT_FALSE(state->isVpnBusy());
}

INSTANTIATE_TEST_SUITE_P(Failures, SwitchFailureTest, ::testing::ValuesIn(switchFailureRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- disconnect

struct DisconnectRow {
    const char* name;
    bool connectFirst;
    bool antiLeak;
    std::string downReply;
    // While the disconnect waits for the daemon's answer.
    std::function<void(VpnFlowHarness&, KIVAppState&, KIVHelperModel&)> meanwhile;
    std::vector<std::string> commands;
    QString text;
    QStringList tunnelReports;
    bool tunnelKept;  // `activeTunnel` still names the tunnel
    VpnConnectionState helperState;
};

void PrintTo(const DisconnectRow& row, std::ostream* os) { *os << row.name; }

const DisconnectRow disconnectRows[] = {
    {"AlreadyDownSendsNothing", false, true, "ok\n", nullptr, {}, "VPN отключен.", {}, false,
     VpnConnectionState::disconnected},
    {"WithAntiLeakTheKillSwitchStays", true, true, "ok\n", nullptr, {"down-keep-antileak"}, "VPN отключен.",
     {"disconnect:user"}, false, VpnConnectionState::disconnected},
    {"WithoutAntiLeakItIsReleased", true, false, "ok\n", nullptr, {"down"}, "VPN отключен.", {"disconnect:user"},
     false, VpnConnectionState::disconnected},
    {"AFailedDownKeepsTheTunnelAndTellsTheServiceNothing", true, true, "error: route busy\n", nullptr,
     {"down-keep-antileak"}, commandFailed, {}, true, VpnConnectionState::connected},
    {"APressDuringTheDisconnectReconnectsAtItsEnd", true, true, "ok\n",
     [](VpnFlowHarness&, KIVAppState& s, KIVHelperModel& h) {
         ASSERT_TRUE(runTask(s.toggleVPNPower(h)).ok());
         EXPECT_EQ(optionalText(s.statusMessage()), "Подключим VPN после отключения.");
     },
     {"down-keep-antileak", "down-keep-antileak", "<up>"}, frankfurt, {"disconnect:user", "connect"}, true,
     VpnConnectionState::connected},
};

class DisconnectTest : public VpnFlowHarness, public ::testing::WithParamInterface<DisconnectRow> {};

TEST_P(DisconnectTest, TakesTheTunnelDownAndReportsOnlyWhatHappened) {
    const DisconnectRow& row = GetParam();
    startSignedIn(false);
    state->setAntiLeakEnabled(row.antiLeak);
    if (row.connectFirst) connectTunnel();
    ASSERT_TRUE(state->activeTunnel());
    const size_t before = daemon->commands().size();
    const qsizetype reportsBefore = tunnelReports().size();
    daemon->setDownReply(row.downReply);

    if (row.meanwhile) daemon->hold("down");
    auto disconnect = state->disconnectVPN(*helper);
    if (row.meanwhile) {
        ASSERT_TRUE(daemon->waitForCommands(before + 1));
        row.meanwhile(*this, *state, *helper);
        daemon->release();
    }
    ASSERT_TRUE(runTask(std::move(disconnect)).ok());

    std::vector<std::string> expected = row.commands;
    for (std::string& c : expected) {
        if (c == "<up>") c = upCommand();
    }
    EXPECT_EQ(after(daemon->commands(), before), expected);
    EXPECT_EQ(optionalText(state->statusMessage()), row.text);
    EXPECT_EQ(tunnelReports().mid(reportsBefore), row.tunnelReports);
    EXPECT_EQ(bool(state->activeTunnel()), row.tunnelKept);
    EXPECT_EQ(helper->status().state, row.helperState);
    EXPECT_FALSE(state->isVpnBusy());
    EXPECT_TRUE(reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DisconnectTest, ::testing::ValuesIn(disconnectRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the recovery check

struct StalenessRow {
    const char* name;
    std::optional<qint64> handshakeAge;  // seconds before the test clock's now; none: no handshake
    quint64 received;
    bool autoRecovery;
    bool acts;
    QString cause;
    QString recovery;
    QString next;
};

void PrintTo(const StalenessRow& row, std::ostream* os) { *os << row.name; }

const StalenessRow stalenessRows[] = {
    {"AHandshake180SecondsOldIsFresh", 180, 2048, true, false, {}, {}, {}},
    {"AHandshake181SecondsOldIsStaleAndFailsOver", 181, 2048, true, true, "server", "failover_location", "nl"},
    {"NoHandshakeAndNothingMovedIsStale", std::nullopt, 0, true, true, "unknown", "controlled_reconnect", "de"},
    {"NoHandshakeButBytesReceivedIsFresh", std::nullopt, 2048, true, false, {}, {}, {}},
    {"WithoutAutomaticRecoveryNothingHappens", 600, 2048, false, false, {}, {}, {}},
};

class RecoveryCheckTest : public VpnFlowHarness, public ::testing::WithParamInterface<StalenessRow> {};

TEST_P(RecoveryCheckTest, AStaleTunnelIsReportedAndReconnectedOnTheTestClock) {
    const StalenessRow& row = GetParam();
    startSignedIn(false);
    connectTunnel();
    state->setAutoRecoveryEnabled(row.autoRecovery);

    // The helper's status as the next poll finds it, against the test clock.
    std::string line = "state=connected iface=utun7 endpoint=127.0.0.1:51820 socket_exists=true route_ok=true rx=" +
                       std::to_string(row.received) + " tx=0 leak_protection=armed";
    if (row.handshakeAge) {
        line += " latest_handshake=" + std::to_string(test.clock->now().toSecsSinceEpoch() - *row.handshakeAge);
    }
    daemon->setConnectedLine(line + "\n");
    ASSERT_TRUE(runTask(helper->refreshStatus(true)).ok());
    const size_t before = daemon->commands().size();
    const qsizetype reportsBefore = tunnelReports().size();
    const QString textBefore = optionalText(state->statusMessage());

    ASSERT_TRUE(runTask(state->recoverTunnelIfNeeded(*helper)).ok());

    if (!row.acts) {
        EXPECT_TRUE(reports().empty());
        EXPECT_EQ(daemon->commands().size(), before);
        EXPECT_EQ(optionalText(state->statusMessage()), textBefore);
        return;
    }
    ASSERT_EQ(reportReasons(), QStringList{"native_watchdog_stale_tunnel"});
    const Json report = reports().front();
    EXPECT_EQ(report["status"], row.cause.toStdString());
    EXPECT_EQ(report["samples"]["recovery"], row.recovery.toStdString());
    EXPECT_EQ(report["samples"]["previous_location_id"], "de");
    EXPECT_EQ(report["samples"]["next_location_id"], row.next.toStdString());
    // The usage entry of the connected device: connected, 12 s since its handshake.
    EXPECT_EQ(report["samples"]["usage_connection_status"], "connected");
    EXPECT_EQ(report["samples"]["usage_seconds_since_handshake"], "12");
    // A full disconnect, then a fresh connect to the target as it now stands.
    EXPECT_EQ(after(daemon->commands(), before),
              (std::vector<std::string>{"down-keep-antileak", "down-keep-antileak", upCommand()}));
    EXPECT_EQ(tunnelReports().mid(reportsBefore), QStringList({"disconnect:watchdog_recovery", "connect"}));
    ASSERT_TRUE(state->activeTunnel());
    EXPECT_EQ(state->activeTunnel()->locationId, row.next);
    const bool failedOver = row.recovery == "failover_location";
    EXPECT_EQ(state->storedSelectedLocationId(), failedOver ? "nl" : "de");
    EXPECT_EQ(state->serverSelectionMode(), failedOver ? "manual" : "auto");
    EXPECT_EQ(state->autoServerEnabled(), !failedOver);
    EXPECT_FALSE(state->isVpnBusy());
}

INSTANTIATE_TEST_SUITE_P(Staleness, RecoveryCheckTest, ::testing::ValuesIn(stalenessRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A press while the recovery check's disconnect runs asks for the tunnel back: the disconnect
// brings it up at its end, and the check, whose reconnect that was, brings up nothing more.
TEST_F(ConnectTest, APressDuringTheRecoverysDisconnectBringsTheTunnelUpOnce) {
    startSignedIn(false);
    daemon->setConnectedLine(staleLine);
    connectTunnel();
    const size_t before = daemon->commands().size();
    const qsizetype reportsBefore = tunnelReports().size();

    daemon->hold("down");
    auto recovery = state->recoverTunnelIfNeeded(*helper);
    ASSERT_TRUE(daemon->waitForCommands(before + 1));
    ASSERT_TRUE(runTask(state->toggleVPNPower(*helper)).ok());
    EXPECT_EQ(optionalText(state->statusMessage()), "Подключим VPN после отключения.");
    daemon->release();
    ASSERT_TRUE(runTask(std::move(recovery)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(after(daemon->commands(), before),
              (std::vector<std::string>{"down-keep-antileak", "down-keep-antileak", upCommand()}));
    EXPECT_EQ(tunnelReports().mid(reportsBefore), QStringList({"disconnect:watchdog_recovery", "connect"}));
    EXPECT_TRUE(daemon->tunnelUp());
    EXPECT_EQ(optionalText(state->statusMessage()), frankfurt);
    EXPECT_FALSE(state->isVpnBusy());
}


// ---------------------------------------------------------------- accounts

const KIVUser otherUser{QStringLiteral("usr_other"), QStringLiteral("other@kiv.example"), QStringLiteral("active")};

class AccountTest : public VpnFlowHarness {
protected:
    // The other account signs in, as the next start finds its stored session.
    void signInOther() {
        storeSession(86400, otherUser);
        ASSERT_TRUE(runTask(state->start()).ok());
        ASSERT_EQ(state->session()->user.id, otherUser.id);
    }

    // The requests since `mark` that carry `token`.
    QStringList requestsWithToken(qsizetype mark, const QString& token) const {
        QStringList out;
        for (const auto& r : emulator.requests().mid(mark)) {
            if (r.header("Authorization") == "Bearer " + token.toUtf8()) out << QString::fromUtf8(r.path);
        }
        return out;
    }
};

// The profile cache belongs to the system user, not to an account: a tunnel prepared for one
// account (its device, its keys' profile) is never offered to the next one.
TEST_F(AccountTest, EachAccountConnectsWithItsOwnDeviceAndProfile) {
    startSignedIn(false);  // full tunnel: a connect takes its location's cached profile
    connectTunnel();
    const PreparedTunnel first = *state->activeTunnel();
    const QString firstToken = state->session()->accessToken;
    ASSERT_TRUE(emulator.deviceIdsOf(seedUser().id).contains(first.device.id));

    state->signOut();
    EXPECT_FALSE(state->activeTunnel());
    EXPECT_EQ(helper->status().state, VpnConnectionState::connected);  // the tunnel stays up
    const qsizetype mark = emulator.requests().size();
    signInOther();
    // The start's warm-up prepared the other account's own tunnel.
    ASSERT_TRUE(state->activeTunnel()) << optionalText(state->statusMessage()).toStdString();
    EXPECT_TRUE(emulator.deviceIdsOf(otherUser.id).contains(state->activeTunnel()->device.id))
        << state->activeTunnel()->device.id.toStdString() << " is not one of the other account's devices ("
        << emulator.deviceIdsOf(otherUser.id).join(',').toStdString() << ")";

    ASSERT_TRUE(runTask(state->connectVPN(*helper)).ok());
    ASSERT_EQ(helper->status().state, VpnConnectionState::connected);
    const PreparedTunnel second = *state->activeTunnel();
    EXPECT_TRUE(emulator.deviceIdsOf(otherUser.id).contains(second.device.id));
    EXPECT_NE(second.device.id, first.device.id);
    EXPECT_EQ(fileText(), helperConfigOf(second));
    EXPECT_NE(fileText(), helperConfigOf(first));
    // Its profiles were asked for its own device, and its report names that device.
    qsizetype profiles = 0;
    for (const auto& r : emulator.requests().mid(mark)) {
        if (r.path != kProfile) continue;
        ++profiles;
        EXPECT_EQ(QUrlQuery(QString::fromUtf8(r.query)).queryItemValue("device_id"), second.device.id);
    }
    EXPECT_GE(profiles, 1);
    const auto connects = emulator.requestsTo("/v1/vpn/connect");
    ASSERT_EQ(connects.size(), 2);
    EXPECT_EQ(bodyOf(connects.back())["device_id"], second.device.id.toStdString());
    EXPECT_EQ(requestsWithToken(mark, firstToken), QStringList());
}

// The account ends while its connect waits: on the usage look-up after a failed bring-up, or on
// the daemon's "up". The connect then stops at its next check point: nothing more of that
// account is sent, reported, queued or published, and the next connect starts cleanly.
struct AccountEndRow {
    const char* name;
    bool anotherAccount;  // another account signs in; else only a sign-out
    bool upHeld;          // the daemon holds the "up"; else the service holds the usage look-up
};

void PrintTo(const AccountEndRow& row, std::ostream* os) { *os << row.name; }

const AccountEndRow accountEndRows[] = {
    {"SignOutDuringTheUsageLookUp", false, false},
    {"AnotherAccountDuringTheUsageLookUp", true, false},
    {"SignOutDuringTheUp", false, true},
    {"AnotherAccountDuringTheUp", true, true},
};

class AccountEndTest : public AccountTest, public ::testing::WithParamInterface<AccountEndRow> {};

TEST_P(AccountEndTest, TheConnectOfAnEndedAccountStopsAndLeavesNothingBehind) {
    const AccountEndRow& row = GetParam();
    startSignedIn(false);
    const QString firstToken = state->session()->accessToken;
    if (row.upHeld) {
        daemon->hold("up");
    } else {
        daemon->scriptUps(failures(2));
        emulator.addFault(fault("/v1/devices/usage", std::nullopt, true));
    }
    auto connect = state->toggleVPNPower(*helper);
    if (row.upHeld) {
        ASSERT_TRUE(daemon->waitForCommands(2));
    } else {
        ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    }
    const size_t commandsAtEnd = daemon->configsSeen().size();

    const qsizetype mark = emulator.requests().size();
    const size_t reportsAtEnd = reports().size();
    state->signOut();
    if (row.anotherAccount) signInOther();
    const QString shown = optionalText(state->statusMessage());
    const std::optional<PreparedTunnel> published = state->activeTunnel();

    if (row.upHeld) {
        daemon->release();
    } else {
        emulator.releaseHeld();
    }
    ASSERT_TRUE(runTask(std::move(connect)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(requestsWithToken(mark, firstToken), QStringList());
    EXPECT_EQ(reports().size(), reportsAtEnd);
    EXPECT_EQ(state->activeTunnel(), published);
    EXPECT_EQ(optionalText(state->statusMessage()), shown);
    EXPECT_FALSE(state->isVpnBusy());
    // What the helper was doing finishes; nothing more is asked of it.
    EXPECT_EQ(daemon->configsSeen().size(), commandsAtEnd);

    if (!row.anotherAccount) return;
    // The next account's connect starts from here and brings up its own tunnel.
    ASSERT_TRUE(runTask(state->connectVPN(*helper)).ok());
    EXPECT_EQ(helper->status().state, VpnConnectionState::connected) << optionalText(state->statusMessage()).toStdString();
    ASSERT_TRUE(state->activeTunnel());
    EXPECT_TRUE(emulator.deviceIdsOf(otherUser.id).contains(state->activeTunnel()->device.id));
    EXPECT_EQ(optionalText(state->statusMessage()), frankfurt);
}

INSTANTIATE_TEST_SUITE_P(Ends, AccountEndTest, ::testing::ValuesIn(accountEndRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a server switch waits when its account ends.
enum class SwitchWait { fileWrite, down, previousTunnel };

struct EndedSwitchRow {
    const char* name;
    SwitchWait wait;
};

void PrintTo(const EndedSwitchRow& row, std::ostream* os) { *os << row.name; }

const EndedSwitchRow endedSwitchRows[] = {
    // The name look-up of the new tunnel's file.
    {"SignOutDuringTheFileWrite", SwitchWait::fileWrite},
    // The old tunnel's "down-keep-antileak".
    {"SignOutDuringTheDown", SwitchWait::down},
    // The new tunnel failed; the previous one's "up" is on its way back.
    {"SignOutWhileThePreviousTunnelComesBack", SwitchWait::previousTunnel},
};

class EndedSwitchTest : public AccountTest, public ::testing::WithParamInterface<EndedSwitchRow> {};

// The account ends while a switch waits: what was on its way finishes, and nothing more of the
// switch reaches the helper, the service, the stored choice or the screen.
TEST_P(EndedSwitchTest, TheSwitchOfAnEndedAccountAsksNothingMore) {
    const EndedSwitchRow& row = GetParam();
    std::shared_ptr<LookUpGate> lookUps;
    if (row.wait == SwitchWait::fileWrite) lookUps = gateLookUps();
    startSignedIn(false);
    if (lookUps) {
        // The new location's profile is prepared beforehand, so the switch's first look-up is
        // its file's.
        state->selectLocation(listed("nl"));
        ASSERT_TRUE(runTask(state->applySelectedLocationIfConnected(*helper)).ok());
        state->selectLocation(listed("de"));
    }
    connectTunnel();
    const QString token = state->session()->accessToken;
    state->selectLocation(listed("nl"));

    std::function<bool()> waiting;
    switch (row.wait) {
        case SwitchWait::fileWrite:
            lookUps->hold();
            waiting = [&] { return lookUps->holding(); };
            break;
        case SwitchWait::down:
            daemon->hold("down");
            waiting = [&] { return daemon->holding(); };
            break;
        case SwitchWait::previousTunnel:
            daemon->scriptUps({TunnelDaemon::failedReply});
            daemon->hold("up", 1);
            waiting = [&] { return daemon->holding(); };
            break;
    }
    auto move = state->applySelectedLocationIfConnected(*helper);
    ASSERT_TRUE(waitUntil(waiting));

    const size_t commandsAtEnd = daemon->configsSeen().size();
    const qsizetype mark = emulator.requests().size();
    const size_t reportsAtEnd = reports().size();
    state->signOut();
    if (lookUps) lookUps->release();
    daemon->release();
    ASSERT_TRUE(runTask(std::move(move)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(daemon->configsSeen().size(), commandsAtEnd);
    EXPECT_EQ(requestsWithToken(mark, token), QStringList());
    EXPECT_EQ(reports().size(), reportsAtEnd);
    EXPECT_EQ(state->storedSelectedLocationId(), "nl");
    EXPECT_EQ(optionalText(state->statusMessage()), "Вы вышли из аккаунта.");
    EXPECT_FALSE(state->activeTunnel());
    EXPECT_FALSE(state->isVpnBusy());
}

INSTANTIATE_TEST_SUITE_P(Waits, EndedSwitchTest, ::testing::ValuesIn(endedSwitchRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The profile warm-up of a pick while disconnected, whose account ends while it waits for the
// service: it asks nothing more, and caches and shows nothing.
struct EndedWarmUpRow {
    const char* name;
    QByteArray held;  // empty: the name look-up of the profile's endpoint, after the last reply
    bool anotherAccount;
};

void PrintTo(const EndedWarmUpRow& row, std::ostream* os) { *os << row.name; }

const EndedWarmUpRow endedWarmUpRows[] = {
    {"SignOutDuringTheSubscriptionCheck", "/v1/billing/entitlement", false},
    {"SignOutDuringTheDeviceList", "/v1/devices", false},
    {"AnotherAccountDuringTheDeviceList", "/v1/devices", true},
    {"SignOutDuringTheEndpointLookUp", {}, false},
};

class EndedWarmUpTest : public AccountTest, public ::testing::WithParamInterface<EndedWarmUpRow> {};

TEST_P(EndedWarmUpTest, TheWarmUpOfAnEndedAccountSendsAndCachesNothingMore) {
    const EndedWarmUpRow& row = GetParam();
    const std::shared_ptr<LookUpGate> lookUps = row.held.isEmpty() ? gateLookUps() : nullptr;
    startSignedIn(false);
    const QString token = state->session()->accessToken;
    state->selectLocation(listed("nl"));
    if (lookUps) {
        lookUps->hold();
    } else {
        emulator.addFault(fault(row.held, std::nullopt, true));
    }
    auto warmUp = state->applySelectedLocationIfConnected(*helper);
    ASSERT_TRUE(waitUntil([&] { return lookUps ? lookUps->holding() : emulator.heldCount() == 1; }));

    const qsizetype mark = emulator.requests().size();
    state->signOut();
    if (lookUps) lookUps->release();  // the next account's start looks its own names up
    if (row.anotherAccount) signInOther();
    const QString shown = optionalText(state->statusMessage());
    const std::optional<PreparedTunnel> published = state->activeTunnel();
    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(warmUp)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(requestsWithToken(mark, token), QStringList());
    EXPECT_FALSE(factory->profileService().cache().forAccount(seedUser().id).load("nl", VpnRoutingMode::fullTunnel));
    EXPECT_EQ(optionalText(state->statusMessage()), shown);
    EXPECT_EQ(state->activeTunnel(), published);
}

INSTANTIATE_TEST_SUITE_P(Holds, EndedWarmUpTest, ::testing::ValuesIn(endedWarmUpRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A connect waits for the subscription check when the user cancels it and another account signs
// in and connects. The first connect ends only then: the next account's tunnel came up once, and
// the ended connect's trailing rule does not bring it up again.
TEST_F(AccountTest, AConnectThatEndsAfterTheNextAccountsConnectStartsNoOther) {
    startSignedIn(false);
    emulator.addFault(fault("/v1/billing/entitlement", std::nullopt, true));
    auto first = state->connectVPN(*helper);
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    ASSERT_TRUE(runTask(state->toggleVPNPower(*helper)).ok());
    ASSERT_EQ(optionalText(state->statusMessage()), "Подключение VPN отменено.");
    state->signOut();
    signInOther();
    connectTunnel();
    const size_t before = daemon->commands().size();

    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(first)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(after(daemon->commands(), before), std::vector<std::string>{});
    EXPECT_TRUE(daemon->tunnelUp());
    EXPECT_EQ(optionalText(state->statusMessage()), frankfurt);
    EXPECT_EQ(count("/v1/vpn/connect"), 1);
    EXPECT_FALSE(state->isVpnBusy());
}

// The user asks to disconnect while a flow waits, then the account ends before the flow's next
// step. The account's end stops what would act for it, never the user's disconnect: the tunnel
// goes down, and neither the ended account nor the next one reports it, and the screen keeps
// what the account's end showed.
struct EndedDisconnectRow {
    const char* name;
    bool switchServer;        // a server switch runs; else a connect again while connected
    QByteArray held;          // the service route the flow waits on when the user disconnects
    bool endDuringInterrupt;  // the account ends while the stopped flow's own "down" waits
    bool anotherAccount;
};

void PrintTo(const EndedDisconnectRow& row, std::ostream* os) { *os << row.name; }

const EndedDisconnectRow endedDisconnectRows[] = {
    {"ConnectReportThenSignOut", false, "/v1/vpn/connect", false, false},
    {"ConnectReportThenAnotherAccount", false, "/v1/vpn/connect", false, true},
    {"SwitchReportThenSignOut", true, "/v1/vpn/disconnect", false, false},
    {"SwitchReportThenAnotherAccount", true, "/v1/vpn/disconnect", false, true},
    {"SignOutDuringTheStoppedConnectsDown", false, "/v1/billing/entitlement", true, false},
};

class EndedDisconnectTest : public AccountTest, public ::testing::WithParamInterface<EndedDisconnectRow> {};

TEST_P(EndedDisconnectTest, TheUsersDisconnectOutlivesTheAccount) {
    const EndedDisconnectRow& row = GetParam();
    startSignedIn(false);
    connectTunnel();
    const QString token = state->session()->accessToken;
    emulator.addFault(fault(row.held, std::nullopt, true));
    std::vector<QCoro::Task<>> running;
    if (row.switchServer) {
        state->selectLocation(listed("nl"));
        running.push_back(state->applySelectedLocationIfConnected(*helper));
    } else {
        running.push_back(state->connectVPN(*helper));
    }
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    running.push_back(state->disconnectVPN(*helper));
    EXPECT_EQ(optionalText(state->statusMessage()), "Отключаем VPN.");
    if (row.endDuringInterrupt) {
        daemon->hold("down");
        emulator.releaseHeld();
        ASSERT_TRUE(waitUntil([&] { return daemon->holding(); }));
    }

    const qsizetype mark = emulator.requests().size();
    state->signOut();
    if (row.anotherAccount) signInOther();
    const QString shown = optionalText(state->statusMessage());
    emulator.releaseHeld();
    daemon->release();
    for (auto& task : running) ASSERT_TRUE(runTask(std::move(task)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_FALSE(daemon->tunnelUp());
    EXPECT_EQ(helper->status().state, VpnConnectionState::disconnected);
    EXPECT_EQ(optionalText(state->statusMessage()), shown);
    EXPECT_EQ(requestsWithToken(mark, token), QStringList());
    for (const auto& r : emulator.requests().mid(mark)) {
        EXPECT_FALSE(r.path == "/v1/vpn/connect" || r.path == "/v1/vpn/disconnect")
            << r.path.toStdString() << " after the account ended";
    }
    EXPECT_FALSE(state->isVpnBusy());
}

INSTANTIATE_TEST_SUITE_P(Waits, EndedDisconnectTest, ::testing::ValuesIn(endedDisconnectRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A connect's failure report waits for the uploader, busy with the diagnostics sent to support;
// the account ends meanwhile. The report that was on its way goes out, the waiting one is
// neither sent nor kept for later.
TEST_F(AccountTest, AReportWaitingForTheUploaderIsDroppedWhenItsAccountEnds) {
    startSignedIn(false);
    const QString token = state->session()->accessToken;
    emulator.addFault(fault("/v1/diagnostics/client", std::nullopt, true));
    auto support = state->sendSupportDiagnostics(*helper);
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));

    // A location not prepared yet: the connect asks for its profile, which fails.
    state->selectLocation(listed("nl"));
    emulator.addFault(fault(kProfile, 500));
    const qsizetype profilesBefore = count(kProfile);
    auto connect = state->connectVPN(*helper);
    ASSERT_TRUE(waitForQuiet(1));
    ASSERT_EQ(count(kProfile), profilesBefore + 1);

    const qsizetype mark = emulator.requests().size();
    state->signOut();
    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(connect)).ok());
    ASSERT_TRUE(runTask(std::move(support)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(requestsWithToken(mark, token), QStringList());
    EXPECT_EQ(reportReasons(), QStringList{"manual_support_diagnostics"});
    EXPECT_TRUE(factory->diagnosticsService()->loadQueue(seedUser().id).isEmpty());
    EXPECT_FALSE(state->isVpnBusy());
}

// The session is renewed before a connect or a switch begins; the account ends and another
// signs in while the renewal waits. The flow then ends without a word: the other account's
// screen does not tell it to sign in.
struct EndedRenewalRow {
    const char* name;
    bool switchServer;
};

void PrintTo(const EndedRenewalRow& row, std::ostream* os) { *os << row.name; }

const EndedRenewalRow endedRenewalRows[] = {
    {"AConnect", false},
    {"ASwitch", true},
};

class EndedRenewalTest : public AccountTest, public ::testing::WithParamInterface<EndedRenewalRow> {};

TEST_P(EndedRenewalTest, AFlowWhoseAccountEndedDuringTheRenewalSaysNothing) {
    const EndedRenewalRow& row = GetParam();
    startSignedIn(false);
    if (row.switchServer) {
        connectTunnel();
        state->selectLocation(listed("nl"));
    }
    const QString token = state->session()->accessToken;
    const size_t commandsBefore = daemon->configsSeen().size();
    test.clock->advance((86400 - 100) * 1000);  // the session falls due for renewal
    emulator.addFault(fault("/v1/auth/refresh", std::nullopt, true));
    auto flow = row.switchServer ? state->applySelectedLocationIfConnected(*helper) : state->connectVPN(*helper);
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));

    const qsizetype mark = emulator.requests().size();
    state->signOut();
    signInOther();
    const QString shown = optionalText(state->statusMessage());
    const std::optional<PreparedTunnel> published = state->activeTunnel();
    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(flow)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(optionalText(state->statusMessage()), shown);
    EXPECT_EQ(state->activeTunnel(), published);
    EXPECT_EQ(requestsWithToken(mark, token), QStringList());
    EXPECT_EQ(daemon->configsSeen().size(), commandsBefore);
    EXPECT_FALSE(state->isVpnBusy());
}

INSTANTIATE_TEST_SUITE_P(Flows, EndedRenewalTest, ::testing::ValuesIn(endedRenewalRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
