// The state object's diagnostics reports, launch at login, support socket wiring, stored
// settings and update controller, through the real services of the factory.
#include "AppStateHarness.h"

#include "FakeHelperDaemon.h"
#include "FakeInstaller.h"

#include "Stores/KIVAppSettings.h"
#include "Support/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>

#include <cerrno>
#include <limits>

namespace {

using kivemu::Json;

// ---------------------------------------------------------------- diagnostics

class DiagnosticsTest : public AppStateHarness {
protected:
    // Signed in and started: locations listed, a tunnel prepared.
    void startSignedIn() {
        // The session is stored before build() so the state object is created over it; start()
        // must then succeed and leave a prepared tunnel, or the diagnostics checks below would
        // have no location or device to report.
        storeSession();
        build();
        ASSERT_TRUE(runTask(state->start()).ok());
        ASSERT_TRUE(state->activeTunnel());
    }
};

// diagnosticsReport merges the caller's samples over three fixed ones: a key the caller also gives
// takes the caller's value, and any other caller key is simply added.
TEST_F(DiagnosticsTest, CallerSamplesWinAndFixedOnesFillTheRest) {
    // The stored choice is "nl" while the automatic choice picks the fastest, "de".
    KIVAppSettings(env.locations.settingsFile).setText(KIVAppSettings::Key::selectedLocationId, "nl");
    startSignedIn();
    // The stored choice and the target are made to differ so that each report field shows which of
    // the two it was taken from.
    ASSERT_EQ(state->storedSelectedLocationId(), "nl");
    ASSERT_EQ(state->targetLocationId(), "de");

    using Samples = QMap<QString, QString>;
    // The samples every report carries when the caller gives none; selected_location_id holds the
    // target "de", not the stored "nl".
    const Samples fixed{{"selected_location_id", "de"}, {"routing_mode", "all_except_ru"}, {"app", "native-macos"}};
    struct Row {
        const char* name;
        Samples given;
        Samples expected;
    } rows[] = {
        {"none given", {}, fixed},
        {"an error sample is added to", {{"error", "boom"}},
         {{"selected_location_id", "de"}, {"routing_mode", "all_except_ru"}, {"app", "native-macos"},
          {"error", "boom"}}},
        {"the caller's routing mode wins", {{"routing_mode", "x"}},
         {{"selected_location_id", "de"}, {"routing_mode", "x"}, {"app", "native-macos"}}},
        {"the caller's app wins", {{"app", "other"}},
         {{"selected_location_id", "de"}, {"routing_mode", "all_except_ru"}, {"app", "other"}}},
        {"the caller's location wins", {{"selected_location_id", "zz"}},
         {{"selected_location_id", "zz"}, {"routing_mode", "all_except_ru"}, {"app", "native-macos"}}},
    };
    // Each row asks for a report with its own samples, so only the colliding key changes. For
    // example, {"routing_mode", "x"} replaces all_except_ru, while "de" and native-macos stay.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // No helper status is passed, so the state and endpoint come from the object itself.
        const ClientDiagnosticsReport report = state->diagnosticsReport("r", "s", std::nullopt, row.given);
        EXPECT_EQ(report.samples, row.expected);
        // The stored choice's latency, not the target's.
        EXPECT_EQ(report.latencyAverageMs, 44.9);
    }
    // routing_mode is read from the smart routing setting when the report is made, not fixed at
    // start: with it off the sample becomes full_tunnel.
    state->setSmartRoutingEnabled(false);
    EXPECT_EQ(state->diagnosticsReport("r", "s", std::nullopt, {}).samples.value("routing_mode"), "full_tunnel");
}

TEST_F(DiagnosticsTest, WithoutAHelperStatusTheStateIsUnknownAndTheTunnelGivesTheEndpoint) {
    // Before anything is known: no device, no endpoint.
    build();
    // Built but not started: with no tunnel and no helper status, device, endpoint and latency are
    // all absent rather than empty.
    ClientDiagnosticsReport bare = state->diagnosticsReport("r", "s", std::nullopt, {});
    EXPECT_FALSE(bare.deviceId);
    EXPECT_FALSE(bare.endpoint);
    EXPECT_FALSE(bare.latencyAverageMs);
    // The first object is dropped so that startSignedIn() builds a new one, after the fault is
    // registered and before its start runs.
    state.reset();

    // A failing remote configuration sends its report through the uploader.
    emulator.addFault(fault("/v1/app/remote-config", 500, false, 1, "config down"));
    startSignedIn();
    const PreparedTunnel tunnel = *state->activeTunnel();
    ASSERT_TRUE(tunnel.device.endpoint);
    // Exactly one report is sent for the failed refresh.
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    const Json& report = sent.front();
    EXPECT_EQ(report["reason"], "remote_config_failed");
    EXPECT_EQ(report["status"], "warning");
    EXPECT_EQ(report["platform"], "macos");
    EXPECT_EQ(report["app_version"], "0.1.0+1");
    // No helper status exists at this point, so the state is "unknown" and both counters are zero.
    EXPECT_EQ(report["vpn_state"], "unknown");
    EXPECT_EQ(report["rx_bytes"], 0);
    EXPECT_EQ(report["tx_bytes"], 0);
    EXPECT_EQ(report["dns_ok"], true);
    EXPECT_EQ(report["https_ok"], true);
    // The error sample has the form "HTTP <status>: <message>" built from the failed response, the
    // same form the failed update check shows further down.
    EXPECT_EQ(report["samples"]["error"], "HTTP 500: config down");
    // Sent during the refresh, before the profile was prepared: no tunnel then.
    EXPECT_FALSE(report.contains("device_id"));
    // A report made now names the prepared tunnel's device and endpoint.
    const ClientDiagnosticsReport now = state->diagnosticsReport("r", "s", std::nullopt, {});
    EXPECT_EQ(now.vpnState, "unknown");
    EXPECT_EQ(now.deviceId, tunnel.device.id);
    EXPECT_EQ(now.endpoint, tunnel.device.endpoint);
    EXPECT_EQ(now.rxBytes, 0);
    EXPECT_EQ(now.txBytes, 0);
}

// Helper byte counters are unsigned text. Any value above qint64's largest is clamped to that
// largest value, and anything within range passes through unchanged.
TEST_F(DiagnosticsTest, HelperCountersBeyondTheSignedRangeAreSentAsItsLargestValue) {
    startSignedIn();
    std::string statusLine;
    // The fake daemon answers every request on the helper socket with whatever statusLine holds.
    // The lambda captures statusLine by reference, so each row changes the reply without
    // restarting the daemon.
    FakeHelperDaemon daemon(env.locations.helperSocket.toStdString(),
                            [&](const std::string&) { return FakeReply{statusLine}; });
    // This model reads its status from that socket; the installer is a fake and is not exercised
    // here.
    auto model = factory->helperModel(std::make_shared<FakeInstaller>());
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    // Row one has both counters above qint64's largest value, row two has rx exactly at that
    // value, and row three has small values. Only row one's counters are changed on the way out.
    struct Row {
        const char* rx;
        const char* tx;
        qint64 sentRx, sentTx;
    } rows[] = {
        {"18446744073709551615", "9223372036854775808", largest, largest},
        {"9223372036854775807", "0", largest, 0},
        {"42", "7", 42, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rx);
        // The status line is space separated key=value pairs ending in a newline, and its rx and
        // tx values are the row's text.
        statusLine = std::string("state=connected socket_exists=true route_ok=true endpoint=203.0.113.9:443 rx=") +
                     row.rx + " tx=" + row.tx + "\n";
        // The refresh must finish before status() is read; otherwise the report would carry the
        // previous row's counters.
        ASSERT_TRUE(runTask(model->refreshStatus(false)).ok());
        // Passing the helper status makes its state and counters replace the "unknown" state and
        // zero counters of the earlier test.
        const ClientDiagnosticsReport report = state->diagnosticsReport("r", "s", model->status(), {});
        EXPECT_EQ(report.vpnState, "connected");
        EXPECT_EQ(report.rxBytes, row.sentRx);
        EXPECT_EQ(report.txBytes, row.sentTx);
        // The helper's endpoint goes before the tunnel's.
        EXPECT_EQ(report.endpoint, QStringLiteral("203.0.113.9:443"));
    }
}

// ---------------------------------------------------------------- launch at login

class LaunchAtLoginTest : public AppStateHarness {
protected:
    // The entry lives under the test's own XDG config home, so no row touches the real user's
    // autostart folder.
    QString entryPath() const { return env.locations.xdgConfigHome + "/autostart/app.kiv.vpn.native.launch.desktop"; }
    QByteArray entry() const {
        QFile f(entryPath());
        // A missing entry reads as an empty array, so the Exec check fails with a message instead
        // of erroring on open.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // desktop-file-validate's verdict: empty when the entry passes.
    static QString validate(const QString& path) {
        // The external validator runs with a timeout of hangLimitMsecs. A hang gives "did not
        // finish", exit 0 gives its own output (warnings, which must be empty to pass), and any
        // other exit code is prefixed to that output.
        QProcess p;
        p.start(QStringLiteral("desktop-file-validate"), {path});
        if (!p.waitForFinished(kivtest::hangLimitMsecs)) return QStringLiteral("did not finish");
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
        return p.exitCode() == 0 ? out : QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(out);
    }
};

TEST_F(LaunchAtLoginTest, TheEntryExistsExactlyWhileLaunchAtLoginIsOn) {
    // The path holds a space, double quotes, $, a backtick, % and a backslash. In the expected
    // Exec line the whole path is quoted, the quote, $ and backtick each get two backslashes
    // before them, % is doubled and the single backslash becomes four. This follows from the
    // desktop entry spec: argument quoting is applied first, then the value's own backslash
    // escaping.
    const QString strangePath = QStringLiteral("/opt/KIV Native/KIV \"Q\" $x `b` 100% a\\b");
    const QString strangeExec = QStringLiteral(R"(Exec="/opt/KIV Native/KIV \\"Q\\" \\$x \\`b\\` 100%% a\\\\b")");
    const QString autostart = QStringLiteral("autostart");
    const QString entryName = QStringLiteral("app.kiv.vpn.native.launch.desktop");
    // An older entry with different text, used to show that enabling overwrites it and that start
    // reads an existing entry as "on".
    const QString stale = QStringLiteral("[Desktop Entry]\nType=Application\nName=old\nExec=/old\n");

    // What the autostart location holds before start: nothing, an older entry, a regular file
    // where the folder should be, or an empty folder.
    enum class Before { nothing, staleEntry, folderIsAFile, folderOnly };
    struct Row {
        const char* name;
        QString appPath;
        Before before;
        bool enable;
        // The file step at which the hook returns an errno; the hook further down returns EACCES
        // for remove and EIO for write.
        std::optional<StartupFileError::Step> fault;  // injected EIO / EACCES
        bool existsAfter;
        QString status;
        std::optional<QString> execLine;  // the entry's Exec line afterwards
    };
    // The status shown when the application path is empty or relative; no entry is written for
    // either.
    const QString unknownPath = StartupServiceError().description();
    // In the failure rows the stored setting, the flag and the status agree with whatever is on
    // disk afterwards. For example, a failed removal leaves the old entry and keeps the setting
    // on.
    const Row rows[] = {
        {"enabling creates the missing folder and a valid entry", strangePath, Before::nothing, true, {}, true,
         "Автозапуск включен.", strangeExec},
        {"enabling replaces an older entry", "/usr/bin/KIVNativeMac", Before::staleEntry, true, {}, true,
         "Автозапуск включен.", "Exec=\"/usr/bin/KIVNativeMac\""},
        {"disabling removes the entry", "/usr/bin/KIVNativeMac", Before::staleEntry, false, {}, false,
         "Автозапуск выключен.", {}},
        {"disabling without an entry succeeds", "/usr/bin/KIVNativeMac", Before::nothing, false, {}, false,
         "Автозапуск выключен.", {}},
        {"an unknown application path", "", Before::nothing, true, {}, false, unknownPath, {}},
        {"a relative application path", "bin/KIVNativeMac", Before::staleEntry, true, {}, true, unknownPath,
         "Exec=/old"},
        {"a failed write leaves no entry", "/usr/bin/KIVNativeMac", Before::folderOnly, true,
         StartupFileError::Step::write, false, PrivateFile::saveErrorDescription(EIO, entryName, autostart), {}},
        {"a failed write leaves the older entry, and the setting says so", "/usr/bin/KIVNativeMac",
         Before::staleEntry, true, StartupFileError::Step::write, true,
         PrivateFile::saveErrorDescription(EIO, entryName, autostart), "Exec=/old"},
        {"a folder that cannot be made", "/usr/bin/KIVNativeMac", Before::folderIsAFile, true, {}, false,
         PrivateFile::saveErrorDescription(ENOTDIR, autostart, ".config"), {}},
        {"a failed removal keeps the entry on", "/usr/bin/KIVNativeMac", Before::staleEntry, false,
         StartupFileError::Step::remove, true, PrivateFile::removeErrorDescription(EACCES, entryName), "Exec=/old"},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a clean config home and no settings file, so start() sees only what
        // this row set up. The old object is dropped first so it cannot write afterwards.
        state.reset();
        QDir(env.locations.xdgConfigHome).removeRecursively();
        QFile::remove(env.locations.settingsFile);
        env.locations.applicationPath = row.appPath;
        QDir().mkpath(env.locations.xdgConfigHome);
        switch (row.before) {
            case Before::nothing:
                break;
            case Before::folderOnly:
                QDir().mkpath(env.locations.xdgConfigHome + "/autostart");
                break;
            case Before::staleEntry: {
                QDir().mkpath(env.locations.xdgConfigHome + "/autostart");
                QFile f(entryPath());
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(stale.toUtf8());
                break;
            }
            case Before::folderIsAFile: {
                QFile f(env.locations.xdgConfigHome + "/autostart");
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                break;
            }
        }
        // The hook is cleared every row so an earlier row's fault cannot carry over. It returns 0
        // (no error) for any step other than the chosen one.
        env.fileFaults.launchAtLogin = {};
        if (row.fault) {
            const StartupFileError::Step step = *row.fault;
            env.fileFaults.launchAtLogin = [step](StartupFileError::Step at, const QString&) {
                return at == step ? (step == StartupFileError::Step::remove ? EACCES : EIO) : 0;
            };
        }
        // The application path and file hook are set before build() so the new object uses them.
        build();
        // The start mirrors the entry into the setting.
        ASSERT_TRUE(runTask(state->start()).ok());
        // Start copies the entry's presence into the setting: it is on only when an entry already
        // existed, and an empty folder or a file in the folder's place reads as off.
        ASSERT_EQ(state->autoLaunchEnabled(), row.before == Before::staleEntry);

        state->setAutoLaunchEnabled(row.enable);
        // A second enable must give the same single entry; the folder listing further down checks
        // that no second file or leftover temporary file appeared.
        if (row.enable) state->setAutoLaunchEnabled(true);  // twice: still one entry, same text

        // The file on disk, the object's flag and the stored setting must all agree, including on
        // the failure rows.
        EXPECT_EQ(QFileInfo::exists(entryPath()), row.existsAfter);
        EXPECT_EQ(state->autoLaunchEnabled(), row.existsAfter);
        EXPECT_EQ(KIVAppSettings(env.locations.settingsFile).flag(KIVAppSettings::Key::autoLaunchEnabled, false),
                  row.existsAfter);
        EXPECT_EQ(optionalText(state->statusMessage()), row.status);
        if (row.execLine) {
            // The entry is split into lines so the Exec line must match a whole line, not a
            // substring.
            const QStringList lines = QString::fromUtf8(entry()).split(u'\n');
            EXPECT_TRUE(lines.contains(*row.execLine)) << entry().toStdString();
        }
        // Validation runs only on entries this code wrote; the relative path row keeps the older
        // entry, which the test wrote itself.
        if (row.existsAfter && !row.fault && row.status != unknownPath) {
            EXPECT_EQ(validate(entryPath()), QString());
            EXPECT_TRUE(entry().startsWith("[Desktop Entry]\nType=Application\n"));
            // Nothing but the entry is left in the folder (no temporary file).
            EXPECT_EQ(QDir(env.locations.xdgConfigHome + "/autostart").entryList(QDir::Files | QDir::Hidden),
                      QStringList{entryName});
        }
        // After a failed write, the folder holds the older entry (one file) or nothing; no partly
        // written file remains.
        if (row.fault == StartupFileError::Step::write) {
            EXPECT_EQ(QDir(env.locations.xdgConfigHome + "/autostart").entryList(QDir::Files | QDir::Hidden).size(),
                      row.existsAfter ? 1 : 0);
        }
    }
}

// ---------------------------------------------------------------- support socket wiring

Json ticketJson(const char* id, const char* message, Json messages = nullptr, const char* status = "open") {
    // The "messages" key is set only when messages are given, so "no messages" is an absent key,
    // not an empty array.
    Json t = {{"id", id},           {"subject", "S"},      {"message", message},
              {"status", status},   {"source", "macos-native"},
              {"created_at", "2026-03-01T12:00:00Z"}, {"updated_at", "2026-03-01T12:00:00Z"}};
    if (!messages.is_null()) t["messages"] = messages;
    return t;
}

Json userMessage(const char* ticket, const char* sender, const char* body) {
    // The message id is the ticket id with "-m" appended, so each helper call makes one message
    // per ticket.
    return {{"id", std::string(ticket) + "-m"}, {"ticket_id", ticket}, {"sender", sender},
            {"body", body},                     {"created_at", "2026-03-01T12:00:00Z"}};
}

class SupportWiringTest : public AppStateHarness {
protected:
    // Ids are taken in the state's list order, because the steps check position as well as
    // membership.
    QStringList ticketIds() const {
        QStringList ids;
        for (const auto& t : state->supportTickets()) ids << t.id;
        return ids;
    }
    // True only when pushFrame returns a positive count.
    bool push(const Json& frame) { return emulator.pushFrame(QByteArray::fromStdString(frame.dump())) > 0; }
};

TEST_F(SupportWiringTest, FlagsAreMirroredTicketsMergedAndTheSocketClosesOnSignOut) {
    storeSession();
    build();
    ASSERT_TRUE(runTask(state->start()).ok());
    // Both sides are awaited: the state's flag and the emulator's open socket.
    ASSERT_TRUE(waitUntil([&] { return state->supportSocketConnected() && emulator.socketCount() == 1; }));
    EXPECT_FALSE(state->supportSocketReconnecting());

    // The flags follow the client: a dropped socket is being reopened, then open again.
    QSignalSpy reconnecting(state.get(), &KIVAppState::supportSocketReconnectingChanged);
    emulator.dropSockets();
    ASSERT_TRUE(waitUntil([&] { return state->supportSocketReconnecting() && !state->supportSocketConnected(); }));
    // The reopen waits its delay.
    ASSERT_TRUE(waitForQuiet());
    test.scheduler->advance(env.intervals.supportReconnect - 1ms);
    ASSERT_TRUE(waitForQuiet());
    EXPECT_EQ(emulator.socketCount(), 0);
    test.scheduler->advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return state->supportSocketConnected() && emulator.socketCount() == 1; }));
    EXPECT_FALSE(state->supportSocketReconnecting());
    // At least two changes: to true on the drop and back to false once connected.
    EXPECT_GE(reconnecting.count(), 2);

    // Snapshots replace the list; pushed tickets merge into it.
    struct Step {
        const char* name;
        Json frame;
        QStringList ids;
    } steps[] = {
        {"a snapshot replaces the whole list",
         {{"type", "support.snapshot"},
          {"tickets", Json::array({ticketJson("local-1", " Помогите \n"), ticketJson("local-2", "  "),
                                   ticketJson("tkt_0001", "first")})}},
         {"local-1", "local-2", "tkt_0001"}},
        {"a pushed ticket answering a local one by a user message in capitals removes it, and goes first",
         {{"type", "support.ticket"},
          {"ticket", ticketJson("tkt_new", "other", Json::array({userMessage("tkt_new", "USER", "Помогите")}))}},
         {"tkt_new", "local-2", "tkt_0001"}},
        {"a local ticket with an empty message is never removed; a known id is replaced in place",
         {{"type", "support.ticket"}, {"ticket", ticketJson("tkt_0001", "  ", nullptr, "closed")}},
         {"tkt_new", "local-2", "tkt_0001"}},
        {"a snapshot replaces local tickets too", {{"type", "support.snapshot"}, {"tickets", Json::array()}}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const QStringList before = ticketIds();
        // A fresh spy per step; waiting for its signal means the frame was handled before the ids
        // are compared.
        QSignalSpy changed(state.get(), &KIVAppState::supportTicketsChanged);
        ASSERT_TRUE(push(step.frame));
        ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }));
        // The list before the push is printed on failure to show what the step started from.
        EXPECT_EQ(ticketIds(), step.ids) << before.join(",").toStdString();
    }

    // Sign-out closes the socket ("going away") and it stays closed.
    const qsizetype ticketRequests = emulator.requestsTo("/v1/support-ws-ticket").size();
    state->signOut();
    EXPECT_FALSE(state->supportSocketConnected());
    EXPECT_FALSE(state->supportSocketReconnecting());
    ASSERT_TRUE(waitUntil([&] { return emulator.socketCount() == 0; }));
    // 1001 is the WebSocket "going away" close code.
    EXPECT_TRUE(emulator.clientCloseCodes().contains(1001));
    ASSERT_TRUE(waitForQuiet());
    // Ten minutes is far beyond the reconnect delay; still no socket and no new ticket request
    // means sign-out stops reconnecting altogether.
    test.scheduler->advance(10min);
    ASSERT_TRUE(waitForQuiet());
    EXPECT_EQ(emulator.socketCount(), 0);
    EXPECT_EQ(emulator.requestsTo("/v1/support-ws-ticket").size(), ticketRequests);
    EXPECT_TRUE(state->supportTickets().isEmpty());
    EXPECT_EQ(state->statusMessage(), QStringLiteral("Вы вышли из аккаунта."));
}

// A local ticket matches when the incoming ticket's opening text equals its own after trimming, or
// when an incoming message from "user" (in any case) has that text. An admin message does not
// count. A local text that trims to empty never matches, and text comparison is case sensitive.
TEST(SupportTicketMatch, ALocalTicketIsAnsweredByItsOwnTextOnly) {
    const auto ticket = [](QString message, std::optional<QList<SupportMessage>> messages = std::nullopt) {
        SupportTicket t;
        t.id = QStringLiteral("x");
        t.message = std::move(message);
        t.messages = std::move(messages);
        return t;
    };
    const auto said = [](QString sender, QString body) {
        SupportMessage m;
        m.sender = std::move(sender);
        m.body = std::move(body);
        return m;
    };
    struct Row {
        const char* name;
        SupportTicket local, incoming;
        bool matches;
    } rows[] = {
        {"same opening text, trimmed", ticket(" hi\n"), ticket("hi "), true},
        {"a user message with the text", ticket("hi"), ticket("other", QList{said("User", "\thi")}), true},
        {"an admin message with the text", ticket("hi"), ticket("other", QList{said("admin", "hi")}), false},
        {"an empty local text matches nothing", ticket(" \n"), ticket(""), false},
        {"no messages at all", ticket("hi"), ticket("other"), false},
        {"case counts in the text", ticket("hi"), ticket("HI"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KIVAppState::supportTicketMatchesUserMessage(row.local, row.incoming), row.matches);
    }
}

// ---------------------------------------------------------------- settings and the update controller

class SettingsTest : public AppStateHarness {};

// Defaults come from code, not from a file: no settings file exists until a setter writes one.
TEST_F(SettingsTest, FirstRunDefaultsAndTheKeysTheyAreStoredUnder) {
    build();
    EXPECT_EQ(state->storedSelectedLocationId(), "de");
    EXPECT_EQ(state->serverSelectionMode(), "auto");
    EXPECT_FALSE(state->autoLaunchEnabled());
    EXPECT_TRUE(state->autoServerEnabled());
    EXPECT_TRUE(state->antiLeakEnabled());
    EXPECT_TRUE(state->smartRoutingEnabled());
    EXPECT_TRUE(state->autoRecoveryEnabled());
    EXPECT_FALSE(state->biometricUnlockRequired());
    EXPECT_EQ(state->interfaceLanguage(), "ru");
    EXPECT_FALSE(QFile::exists(env.locations.settingsFile)) << "creation reads and writes nothing";

    state->setAutoServerEnabled(false);
    state->setAntiLeakEnabled(false);
    state->setAutoRecoveryEnabled(false);
    state->setBiometricUnlockRequired(true);
    state->setSmartRoutingEnabled(false);
    // Only the last setter's message is checked; smart routing off reports the full VPN message.
    EXPECT_EQ(state->statusMessage(), QStringLiteral("Полный VPN для всего трафика включен."));
    // "EN" is not treated as English, so the language stays "ru" and the saved message is in
    // Russian. Only after "en" does the message come out in English.
    state->setInterfaceLanguage("EN");  // only "en" exactly is English
    EXPECT_EQ(state->interfaceLanguage(), "ru");
    EXPECT_EQ(state->statusMessage(), QStringLiteral("Язык интерфейса сохранен."));
    state->setInterfaceLanguage("en");
    EXPECT_EQ(state->statusMessage(), QStringLiteral("Language preference saved."));

    // A new object over the same file reads what was stored, under the exact keys.
    state.reset();
    // The file is read directly after the object is gone. Flags are stored as the text "true" or
    // "false" under keys with the "native." prefix.
    QSettings file(env.locations.settingsFile, QSettings::IniFormat);
    EXPECT_EQ(file.value("native.autoServerEnabled").toString(), "false");
    EXPECT_EQ(file.value("native.antiLeakEnabled").toString(), "false");
    EXPECT_EQ(file.value("native.autoRecoveryEnabled").toString(), "false");
    EXPECT_EQ(file.value("native.biometricUnlockRequired").toString(), "true");
    EXPECT_EQ(file.value("native.smartRoutingEnabled").toString(), "false");
    EXPECT_EQ(file.value("native.interfaceLanguage").toString(), "en");
    build();
    EXPECT_FALSE(state->autoServerEnabled());
    EXPECT_FALSE(state->smartRoutingEnabled());
    EXPECT_EQ(state->interfaceLanguage(), "en");
    // With smart routing stored off, the rebuilt object's routing mode is fullTunnel.
    EXPECT_EQ(state->routingMode(), VpnRoutingMode::fullTunnel);
}

// Locations are sorted by latency ascending, with no latency placed after any value. Ties go to
// more healthy nodes first, and full ties keep the given order.
TEST(LocationOrder, LowerLatencyThenMoreNodesThenTheServicesOrder) {
    const auto at = [](QString id, std::optional<double> latency, qint64 nodes) {
        VpnLocation l;
        l.id = std::move(id);
        l.latencyMs = latency;
        l.healthyNodes = nodes;
        return l;
    };
    const auto ids = [](const QList<VpnLocation>& list) {
        QStringList out;
        for (const auto& l : list) out << l.id;
        return out;
    };
    struct Row {
        const char* name;
        QList<VpnLocation> given;
        QStringList order;
    } rows[] = {
        {"lowest latency first, none last", {at("a", 80, 3), at("b", 40, 1), at("c", {}, 9)}, {"b", "a", "c"}},
        {"equal latency: more nodes first", {at("a", 40, 1), at("b", 40, 2)}, {"b", "a"}},
        {"equal in both: as listed", {at("a", 40, 2), at("b", 40, 2), at("c", {}, 0), at("d", {}, 0)},
         {"a", "b", "c", "d"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ids(KIVAppState::sortedByLocationOrder(row.given)), row.order);
    }
}

class UpdaterTest : public AppStateHarness {};

TEST_F(UpdaterTest, TheFlagFollowsTheControllerOneTurnLaterAndChecksPublishTheirOutcome) {
    build();
    NativeUpdaterService* updater = state->nativeUpdater();
    auto* standard = qobject_cast<StandardUpdaterService*>(updater);
    ASSERT_TRUE(standard);
    KIVUpdateController* controller = standard->updaterController();
    // The controller can check at once, but the service's flag starts false and takes its value
    // one event loop turn later.
    EXPECT_TRUE(controller->canCheckForUpdates());
    EXPECT_FALSE(updater->canCheckForUpdates()) << "false at creation";
    ASSERT_TRUE(waitUntil([&] { return updater->canCheckForUpdates(); }));

    // While a check runs, neither can start another.
    emulator.addFault(fault("/v1/app/update/check", std::nullopt, true));
    // The first check is started but not awaited, so the controller's flag drops at once, and the
    // service's flag follows later.
    auto check = controller->check();
    EXPECT_FALSE(controller->canCheckForUpdates());
    ASSERT_TRUE(waitUntil([&] { return !updater->canCheckForUpdates(); }));
    // A second check while one runs completes with an empty optional and sends no request;
    // heldCount stays at one.
    EXPECT_FALSE(runTask(controller->check()).value->has_value()) << "a second check does not start";
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    emulator.releaseHeld();
    const auto outcome = runTask(std::move(check));
    ASSERT_TRUE(outcome.ok());
    ASSERT_TRUE(outcome.value->has_value());
    const UpdateCheckOutcome& found = **outcome.value;
    // The emulator offers an update below build 2, at an address under its own origin.
    EXPECT_EQ(found.kind, UpdateCheckOutcome::Kind::updateAvailable);
    ASSERT_TRUE(found.downloadURL);
    EXPECT_EQ(found.downloadURL->host(), "127.0.0.1");
    // The outcome is published both as the struct and as a map whose "kind" is the enum name as
    // text.
    EXPECT_EQ(controller->lastOutcome(), found);
    EXPECT_EQ(controller->lastOutcomeValue().toMap().value("kind"), "updateAvailable");
    ASSERT_TRUE(waitUntil([&] { return updater->canCheckForUpdates(); }));
    // Nothing was downloaded.
    EXPECT_TRUE(emulator.requestsTo("/downloads/KIVNativeMac-0.2.0.zip").isEmpty());

    // A failed check is published too.
    emulator.addFault(fault("/v1/app/update/check", 500, false, 1, "down"));
    const auto failed = runTask(controller->check());
    ASSERT_TRUE(failed.value->has_value());
    EXPECT_EQ((*failed.value)->kind, UpdateCheckOutcome::Kind::failed);
    EXPECT_EQ((*failed.value)->errorText, QStringLiteral("HTTP 500: down"));
}

// Only an absolute http or https address (scheme in any case) with a non-empty host is offered.
// Relative paths, an empty host, other schemes and empty text give no address.
TEST(UpdateOutcome, OnlyAnAbsoluteWebAddressWithAHostIsOffered) {
    struct Row {
        const char* text;
        bool offered;
    } rows[] = {
        {"https://downloads.kiv.example/KIVNativeMac.zip", true},
        {"HTTP://downloads.kiv.example/a.zip", true},
        {"/downloads/a.zip", false},
        {"downloads/a.zip", false},
        {"http:///a.zip", false},
        {"ftp://downloads.kiv.example/a.zip", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(UpdateCheckOutcome::offeredDownloadURL(QString::fromUtf8(row.text)).has_value(), row.offered);
    }
    AppUpdateCheckResult noUpdate;
    noUpdate.updateAvailable = false;
    noUpdate.downloadUrl = QStringLiteral("https://downloads.kiv.example/a.zip");
    // Even a valid address is dropped when the result says no update is available.
    EXPECT_FALSE(UpdateCheckOutcome::fromResult(noUpdate).downloadURL) << "no update, nothing offered";
}

TEST_F(UpdaterTest, TheStandardEnvironmentMakesAStateObjectThatTouchesNothingWhenCreated) {
    // The base address points at the emulator, so any request the standard environment made would
    // be recorded there.
    qputenv("KIV_API_BASE_URL", emulator.baseUrl().toString().toUtf8());
    {
        // The block destroys the object before the variable is unset and the requests are checked;
        // even reaching canCheckForUpdates true sends no request.
        KIVAppState standard(KIVAppEnvironment::standard());
        EXPECT_FALSE(standard.session());
        EXPECT_FALSE(standard.isLoading());
        EXPECT_TRUE(standard.nativeUpdater());
        EXPECT_TRUE(waitUntil([&] { return standard.nativeUpdater()->canCheckForUpdates(); }));
    }
    qunsetenv("KIV_API_BASE_URL");
    EXPECT_TRUE(emulator.requests().isEmpty());
}

}  // namespace
