// The home screen and its server picker, drawn offscreen at the smallest window over the
// real state object and helper model.
#include "ManyLocations.h"
#include "ScreenFixture.h"

#include "Views/Home/HomePanelRules.h"
#include "Views/Home/VpnActions.h"
#include "Views/Kit/KIVTheme.h"

#include <QSettings>

#include <unistd.h>

#include <functional>
#include <limits>

using namespace screens;

namespace {

const QUrl kHomeScreen(QStringLiteral("qrc:/screens-test/HomeScreen.qml"));

class HomeScreenTest : public ScreenTest {
protected:
    void load() {
        ASSERT_TRUE(harness->load(kHomeScreen)) << harness->errors().toStdString();
    }
    QObject* picker() const { return harness->find(QStringLiteral("serverPicker")); }
    bool pickerOpen() const {
        QObject* p = picker();
        return p && p->property("opened").toBool();
    }
    QQuickItem* pickerContent() const {
        QObject* p = picker();
        return p ? p->property("contentItem").value<QQuickItem*>() : nullptr;
    }
    bool showingPicker() const { return harness->property(QStringLiteral("home"), "showingServerPicker").toBool(); }
    QQuickItem* row(const char* name) const { return findUnder(pickerContent(), QString::fromUtf8(name)); }
    QColor groundUnder(const char* objectName, QPointF point) {
        // The colour at the same point with the item transparent (a hidden item would leave
        // its place in the layout to the next one).
        QQuickItem* it = item(objectName);
        it->setOpacity(0);
        const QColor ground = harness->pixelAt(it->mapToScene(point));
        it->setOpacity(1);
        return ground;
    }
    qsizetype requestsTo(const QByteArray& path) const { return emulator.requestsTo(path).size(); }

    // The settings as a user who last picked a location by hand left them.
    void storeManualChoice(const char* id) {
        QSettings file(env.locations.settingsFile, QSettings::IniFormat);
        file.setValue(QStringLiteral("native.serverSelectionMode"), QStringLiteral("manual"));
        file.setValue(QStringLiteral("native.selectedLocationId"), QString::fromUtf8(id));
        file.setValue(QStringLiteral("native.autoServerEnabled"), false);
        file.sync();
    }
    void openPicker() {
        ASSERT_TRUE(harness->click(QStringLiteral("serverChip")));
        ASSERT_TRUE(harness->waitUntil([this] { return pickerOpen(); }));
        ASSERT_TRUE(harness->waitUntil([this] { return !state->isLoading() && row("locationRow_de"); }));
    }
    // What the daemon was asked besides its status.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const std::string& r : daemon->requests()) {
            if (r != "status") out.push_back(r);
        }
        return out;
    }
    std::string upCommand() const { return "up owner_pid=" + std::to_string(::getpid()); }
    QString footer() const { return text("footerLine"); }
    // A press on the power control, then the tunnel as the press leaves it.
    void pressPowerUntil(VpnConnectionState state) {
        ASSERT_TRUE(harness->click(QStringLiteral("powerButton")));
        waitForTunnel(state);
    }
    void waitForTunnel(VpnConnectionState state) {
        ASSERT_TRUE(harness->waitUntil([this, state] {
            return helper->status().state == state && !helper->isBusy() && !this->state->isVpnBusy();
        })) << footer().toStdString();
    }
};

// Signed in and disconnected: the power control offers to connect, the chip names the stored
// location with its latency, the counters read zero; every text is Russian in a font that
// has its letters, drawn, and nothing is cut off at the smallest window.
TEST_F(HomeScreenTest, DisconnectedAtTheSmallestWindow) {
    startSignedIn();
    load();
    EXPECT_EQ(text("powerTitle"), QStringLiteral("Подключить"));
    EXPECT_EQ(text("powerSubtitle"), QStringLiteral("VPN выключен"));
    EXPECT_FALSE(item("powerSpinner")->isVisible());
    EXPECT_EQ(text("serverCaption"), QStringLiteral("СЕРВЕР"));
    EXPECT_EQ(text("serverTitle"), QStringLiteral("DE"));
    EXPECT_TRUE(item("latencyPill")->isVisible());
    EXPECT_EQ(text("latencyText"), QStringLiteral("38 мс"));
    EXPECT_EQ(text("receivedTitle"), QStringLiteral("ПОЛУЧЕНО"));
    EXPECT_EQ(text("sentTitle"), QStringLiteral("ОТПРАВЛЕНО"));
    EXPECT_EQ(text("receivedValue"), HomePanelRules::trafficText(0));
    EXPECT_EQ(text("sentValue"), HomePanelRules::trafficText(0));
    for (const char* name : {"powerTitle", "powerSubtitle", "serverCaption", "latencyText", "receivedTitle", "sentTitle"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fontHasEveryGlyph(item(name)));
        EXPECT_TRUE(hasInk(*harness, item(name)));
    }

    // The cards' fills over the ground: tinted glass is the strong panel colour at 0.7.
    const Rgb panelStrong = rgbOf(KIVTheme::kivPanelStrong());
    for (const char* card : {"serverChip", "trafficStats"}) {
        SCOPED_TRACE(card);
        const QPointF inside(8, item(card)->height() / 2);
        const QColor ground = groundUnder(card, inside);
        EXPECT_TRUE(near(ground, KIVTheme::kivBackground()));
        EXPECT_TRUE(near(harness->pixelAt(item(card)->mapToScene(inside)), over(panelStrong, 0.7, ground)));
    }
    // The button's ring, centred on the face's edge, in the steady ring colour.
    QQuickItem* button = item("powerButton");
    EXPECT_TRUE(near(harness->pixelAt(button->mapToScene(QPointF(0, button->height() / 2))),
                     KIVTheme::srgb(0.207, 0.902, 0.957)));

    const auto clipped = clippedTexts(harness->window()->contentItem());
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
    QQuickItem* home = item("home");
    EXPECT_LE(home->mapRectToScene(QRectF(0, 0, home->width(), home->height())).bottom(), 720 - 28);
    EXPECT_TRUE(harness->errors().isEmpty()) << harness->errors().toStdString();
}

// Connected with counters past the signed maximum: the control offers to disconnect in the
// green accent, the chip shows the helper's endpoint in automatic mode and the counters show
// the signed maximum.
TEST_F(HomeScreenTest, ConnectedWithHugeCounters) {
    startSignedIn();
    tunnelUp = true;
    rx = std::numeric_limits<quint64>::max();
    tx = 1'500'000;
    ASSERT_TRUE(runTask(helper->refreshStatus(false)).ok());
    ASSERT_EQ(helper->status().state, VpnConnectionState::connected);
    load();

    EXPECT_EQ(text("powerTitle"), QStringLiteral("Отключить"));
    EXPECT_EQ(text("powerSubtitle"), QStringLiteral("VPN активен"));
    EXPECT_EQ(text("serverTitle"), QStringLiteral("198.51.100.10:51820"));
    EXPECT_EQ(text("receivedValue"), HomePanelRules::trafficText(quint64(std::numeric_limits<qint64>::max())));
    EXPECT_EQ(text("sentValue"), HomePanelRules::trafficText(1'500'000));

    // The glow disc shows between the ring and the halo: green now, where it was cyan.
    QQuickItem* button = item("powerButton");
    const QColor disc = harness->pixelAt(button->mapToScene(QPointF(button->width() / 2 - 108, button->height() / 2)));
    EXPECT_GT(disc.green() - disc.blue(), 8) << disc.name().toStdString();
    tunnelUp = false;
    ASSERT_TRUE(runTask(helper->refreshStatus(true)).ok());
    ASSERT_TRUE(harness->waitUntil([this] { return text("powerTitle") == QStringLiteral("Подключить"); }));
    const QColor cyanDisc = harness->pixelAt(button->mapToScene(QPointF(button->width() / 2 - 108, button->height() / 2)));
    EXPECT_GE(cyanDisc.blue(), cyanDisc.green()) << cyanDisc.name().toStdString();

    const auto clipped = clippedTexts(harness->window()->contentItem());
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
}

// Counters that change while the screen is shown, long after short and short after long,
// take the room their card gives them: none is cut off.
TEST_F(HomeScreenTest, ChangingCountersKeepTheirRoom) {
    startSignedIn();
    load();
    tunnelUp = true;
    const std::pair<quint64, quint64> counters[] = {
        {92, 148}, {1'500'000, 9}, {std::numeric_limits<quint64>::max(), 1'234'567'890'123}, {7, 7}};
    for (const auto& [received, sent] : counters) {
        SCOPED_TRACE(std::to_string(received) + " / " + std::to_string(sent));
        rx = received;
        tx = sent;
        ASSERT_TRUE(runTask(helper->refreshStatus(false)).ok());
        const QString expected = HomePanelRules::trafficText(received);
        ASSERT_TRUE(harness->waitUntil([&] { return text("receivedValue") == expected; }));
        EXPECT_EQ(text("sentValue"), HomePanelRules::trafficText(sent));
        harness->grab();
        for (const char* name : {"receivedValue", "sentValue"}) {
            QQuickItem* value = item(name);
            EXPECT_FALSE(value->property("truncated").toBool()) << name << " " << text(name).toStdString();
            EXPECT_LE(value->property("contentWidth").toReal(), value->width() + 1) << name;
        }
    }
    tunnelUp = false;
    ASSERT_TRUE(runTask(helper->refreshStatus(true)).ok());
}

// The chip opens the sheet, which refreshes the server data, lists the automatic row and
// every location with its nodes, status and latency, marks the choice and closes on its
// button and on Escape.
TEST_F(HomeScreenTest, PickerListsTheLocationsAndClosesOnItsButtonAndEscape) {
    startSignedIn();
    load();
    const qsizetype listed = requestsTo("/v1/locations");
    ASSERT_TRUE(harness->click(QStringLiteral("serverChip")));
    ASSERT_TRUE(harness->waitUntil([this] { return pickerOpen(); }));
    EXPECT_TRUE(showingPicker());
    EXPECT_TRUE(harness->waitUntil([&] { return requestsTo("/v1/locations") == listed + 1; }));
    ASSERT_TRUE(harness->waitUntil([this] { return !state->isLoading(); }));

    EXPECT_EQ(picker()->property("title").toString(), QStringLiteral("Серверы"));
    QQuickItem* automatic = row("automaticRow");
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(textUnder(automatic, "rowTitle"), QStringLiteral("Автовыбор"));
    EXPECT_EQ(textUnder(automatic, "rowSubtitle"), QStringLiteral("KIV выберет лучший доступный сервер"));
    EXPECT_EQ(textUnder(automatic, "rowTrailing"), QStringLiteral("Выбран"));
    EXPECT_TRUE(automatic->property("selected").toBool());

    struct Expected {
        const char* id;
        const char* title;
        const char* subtitle;
        const char* trailing;  // nullptr: none shown
    };
    // The locations the service lists as usable, in its order.
    ASSERT_EQ(state->locations().size(), 3);
    const Expected rows[] = {
        {"de", "🇩🇪 Frankfurt", "3 узлов · доступен", "38 мс"},
        {"nl", "🇳🇱 Amsterdam", "2 узлов · доступен", "45 мс"},
        {"fi", "🇫🇮 Helsinki", "1 узлов · доступен", nullptr},
    };
    for (const Expected& e : rows) {
        SCOPED_TRACE(e.id);
        QQuickItem* r = row(QStringLiteral("locationRow_%1").arg(QLatin1String(e.id)).toUtf8().constData());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(textUnder(r, "rowTitle"), QString::fromUtf8(e.title));
        EXPECT_EQ(textUnder(r, "rowSubtitle"), QString::fromUtf8(e.subtitle));
        EXPECT_EQ(findUnder(r, QStringLiteral("rowTrailing"))->isVisible(), e.trailing != nullptr);
        if (e.trailing) {
            EXPECT_EQ(textUnder(r, "rowTrailing"), QString::fromUtf8(e.trailing));
        }
        // Automatic mode: no location is marked.
        EXPECT_FALSE(r->property("selected").toBool());
        EXPECT_TRUE(fontHasEveryGlyph(findUnder(r, QStringLiteral("rowSubtitle"))));
    }
    EXPECT_FALSE(row("emptyRow")->isVisible());
    // Every location row and the sheet's header show whole. (The automatic row's one-line
    // subtitle is wider than its row in the desktop's wide sans-serif, and is cut at its
    // tail as a one-line text is.)
    std::vector<std::string> clipped = clippedTexts(pickerContent());
    std::erase(clipped, std::string("KIV выберет лучший доступный сервер: cut off"));
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);

    // The close button, then Escape; the sheet goes with the flag each time.
    ASSERT_TRUE(harness->click(QStringLiteral("sheetCloseButton")));
    EXPECT_TRUE(harness->waitUntil([this] { return !showingPicker() && !picker(); }));
    ASSERT_TRUE(harness->click(QStringLiteral("serverChip")));
    ASSERT_TRUE(harness->waitUntil([this] { return pickerOpen(); }));
    harness->pressKey(Qt::Key_Escape);
    EXPECT_TRUE(harness->waitUntil([this] { return !showingPicker() && !picker(); }));
    EXPECT_TRUE(harness->errors().isEmpty()) << harness->errors().toStdString();
}

// The sheet's refresh lasts as long as the sheet: closed before the servers arrive, it takes
// the refresh along, and the late (empty) list changes nothing.
TEST_F(HomeScreenTest, ClosingThePickerCallsItsRefreshOff) {
    startSignedIn();
    load();
    const auto ids = [this] {
        QStringList out;
        for (const VpnLocation& l : state->locations()) out << l.id;
        return out;
    };
    ASSERT_EQ(ids(), QStringList({"de", "nl", "fi"}));
    kivemu::Fault empty;
    empty.path = "/v1/locations";
    empty.status = 200;
    empty.body = "[]";
    empty.hold = true;
    empty.times = 1;
    emulator.addFault(empty);
    ASSERT_TRUE(harness->click(QStringLiteral("serverChip")));
    ASSERT_TRUE(harness->waitUntil([this] { return pickerOpen() && emulator.heldCount() == 1; }));

    ASSERT_TRUE(harness->click(QStringLiteral("sheetCloseButton")));
    ASSERT_TRUE(harness->waitUntil([this] { return !showingPicker() && !picker(); }));
    emulator.releaseHeld();
    ASSERT_TRUE(harness->waitUntil([this] { return !state->isLoading(); }));
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(ids(), QStringList({"de", "nl", "fi"}));
    EXPECT_EQ(text("serverTitle"), QStringLiteral("DE"));
}

// An empty list shows the loading face while the servers load and the unavailable face
// after; a list that is there hides the empty row even while it loads again.
TEST_F(HomeScreenTest, EmptyRowWhileLoadingAndAfter) {
    // The locations requests wait until the test lets them go.
    kivemu::Fault held;
    held.path = "/v1/locations";
    held.hold = true;
    held.drop = true;
    emulator.addFault(held);
    AuthSession session;
    session.user = KIVUser{QStringLiteral("usr_demo_0001"), QStringLiteral("demo@kiv.example"), QStringLiteral("active")};
    session.accessToken = emulator.mintSession(86400).accessToken;
    session.expiresAt = test.clock->now().addSecs(86400).toString(Qt::ISODate);
    KIVServiceFactory(env).sessionStore().saveSession(session);
    build();
    QCoro::Task<> starting = state->start();
    ASSERT_TRUE(harness->waitUntil([this] { return requestsTo("/v1/locations") == 1; }));
    load();
    ASSERT_TRUE(harness->click(QStringLiteral("serverChip")));
    ASSERT_TRUE(harness->waitUntil([this] { return pickerOpen() && requestsTo("/v1/locations") == 2; }));
    ASSERT_TRUE(state->isLoading());

    QQuickItem* empty = row("emptyRow");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(textUnder(empty, "emptyTitle"), QStringLiteral("Загружаем серверы"));
    EXPECT_EQ(textUnder(empty, "emptyText"), QStringLiteral("Проверяем доступные узлы KIV."));
    EXPECT_TRUE(findUnder(empty, QStringLiteral("emptySpinner"))->isVisible());

    // Let them go failing (a dropped request is sent again once, and then meets the error).
    emulator.clearFaults();
    kivemu::Fault failing;
    failing.path = "/v1/locations";
    failing.status = 500;
    failing.body = "{\"message\":\"boom\"}";
    emulator.addFault(failing);
    EXPECT_EQ(emulator.releaseHeld(), 2);
    ASSERT_TRUE(runTask(std::move(starting)).ok());
    ASSERT_TRUE(harness->waitUntil([this] { return !state->isLoading(); }));
    ASSERT_TRUE(state->locations().isEmpty());
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(textUnder(empty, "emptyTitle"), QStringLiteral("Список серверов недоступен"));
    EXPECT_EQ(textUnder(empty, "emptyText"), QStringLiteral("Откройте экран позже или обновите аккаунт."));
    EXPECT_FALSE(findUnder(empty, QStringLiteral("emptySpinner"))->isVisible());

    // Listed now; the next refresh is held: loading, but the list stays and no empty row.
    emulator.clearFaults();
    ASSERT_TRUE(runTask(state->refreshAll()).ok());
    ASSERT_FALSE(state->locations().isEmpty());
    kivemu::Fault slow;
    slow.path = "/v1/locations";
    slow.hold = true;
    emulator.addFault(slow);
    const qsizetype before = requestsTo("/v1/locations");
    state->requestRefreshAll();
    ASSERT_TRUE(harness->waitUntil([&] { return state->isLoading() && requestsTo("/v1/locations") == before + 1; }));
    EXPECT_FALSE(empty->isVisible());
    EXPECT_NE(row("locationRow_de"), nullptr);
    emulator.clearFaults();
    EXPECT_EQ(emulator.releaseHeld(), 1);
    ASSERT_TRUE(harness->waitUntil([this] { return !state->isLoading(); }));
}

// The automatic row stores automatic choice in both settings with its status line and
// closes the sheet at once; the marks and the chip follow.
TEST_F(HomeScreenTest, AutomaticRowStoresTheChoiceAndClosesAtOnce) {
    storeManualChoice("nl");
    startSignedIn();
    ASSERT_EQ(state->serverSelectionMode(), QStringLiteral("manual"));
    ASSERT_FALSE(state->autoServerEnabled());
    load();
    EXPECT_EQ(text("serverTitle"), QStringLiteral("🇳🇱 Amsterdam"));
    EXPECT_EQ(text("latencyText"), QStringLiteral("45 мс"));

    openPicker();
    EXPECT_TRUE(row("locationRow_nl")->property("selected").toBool());
    EXPECT_FALSE(row("locationRow_de")->property("selected").toBool());
    EXPECT_FALSE(row("automaticRow")->property("selected").toBool());
    EXPECT_FALSE(findUnder(row("automaticRow"), QStringLiteral("rowTrailing"))->isVisible());

    ASSERT_TRUE(harness->click(QStringLiteral("automaticRow")));
    EXPECT_FALSE(showingPicker());
    EXPECT_EQ(state->serverSelectionMode(), QStringLiteral("auto"));
    EXPECT_TRUE(state->autoServerEnabled());
    EXPECT_EQ(state->storedSelectedLocationId(), QStringLiteral("nl"));
    EXPECT_EQ(state->statusMessage(), QStringLiteral("Автовыбор сервера включен."));
    ASSERT_TRUE(harness->waitUntil([this] { return !picker(); }));
    EXPECT_EQ(footer(), QStringLiteral("Автовыбор сервера включен."));
    // Automatic now and no tunnel: the chip names the stored id.
    EXPECT_EQ(text("serverTitle"), QStringLiteral("NL"));
    // Not connected: the daemon was asked nothing.
    EXPECT_TRUE(commands().empty());

    openPicker();
    EXPECT_TRUE(row("automaticRow")->property("selected").toBool());
    EXPECT_EQ(textUnder(row("automaticRow"), "rowTrailing"), QStringLiteral("Выбран"));
    EXPECT_FALSE(row("locationRow_nl")->property("selected").toBool());
    EXPECT_TRUE(harness->errors().isEmpty()) << harness->errors().toStdString();
}

// The recovery loop runs while the screen is shown, on the environment's interval, and
// stands still while it is hidden.
TEST_F(HomeScreenTest, RecoveryLoopRunsWhileTheScreenIsShown) {
    env.intervals.recoveryCheck = 1234ms;
    startSignedIn();
    load();
    QObject* loop = harness->find(QStringLiteral("recoveryLoop"));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->property("interval").toInt(), 1234);
    EXPECT_TRUE(loop->property("running").toBool());
    item("home")->setVisible(false);
    EXPECT_FALSE(loop->property("running").toBool());
    item("home")->setVisible(true);
    EXPECT_TRUE(loop->property("running").toBool());
}

// The power control breathes on the environment's clock while it can be seen, one swing up
// and one down; with its window hidden nothing is armed and nothing moves, and shown again it
// stands where the time since has carried it.
TEST_F(HomeScreenTest, BreathesOnlyWhileShownAndResumesInPhase) {
    startSignedIn();
    load();
    QObject* breathing = harness->find(QStringLiteral("powerBreathing"));
    ASSERT_NE(breathing, nullptr);
    QQuickItem* disc = item("powerDisc");
    const auto swing = [&] { return breathing->property("swing").toDouble(); };
    ASSERT_TRUE(breathing->property("running").toBool());
    EXPECT_TRUE(breathing->property("ticking").toBool());
    EXPECT_EQ(swing(), 0);
    // Disconnected: 2.4 s a way, the disc between 0.985 and 1.01.
    EXPECT_DOUBLE_EQ(disc->scale(), 0.985);
    test.scheduler->advance(1200ms);
    EXPECT_EQ(swing(), 0.5);
    EXPECT_NEAR(disc->scale(), 0.9975, 1e-9);
    test.scheduler->advance(1200ms);
    EXPECT_EQ(swing(), 1);
    EXPECT_NEAR(disc->scale(), 1.01, 1e-9);

    harness->window()->hide();
    ASSERT_TRUE(harness->waitUntil([&] { return !breathing->property("running").toBool(); }));
    EXPECT_FALSE(breathing->property("ticking").toBool());
    test.scheduler->advance(10800ms);
    EXPECT_EQ(swing(), 1);

    harness->window()->show();
    ASSERT_TRUE(harness->waitUntil([&] { return breathing->property("running").toBool(); }));
    // Up after 2.4 s, then 10.8 s hidden: two whole breaths and half a way down.
    EXPECT_EQ(swing(), 0.5);
    EXPECT_TRUE(breathing->property("ticking").toBool());
}

// ---- with the state object's VPN flows

// A press on the power control connects: the daemon gets the bring-up, the control, the
// chip and the footer follow; a second press disconnects.
TEST_F(HomeScreenTest, PowerControlConnectsAndDisconnects) {
    startSignedIn();
    load();
    ASSERT_EQ(text("powerTitle"), QStringLiteral("Подключить"));

    pressPowerUntil(VpnConnectionState::connected);
    ASSERT_EQ(helper->status().state, VpnConnectionState::connected);
    // Each new label entered while the one it replaced left; both ends have settled.
    EXPECT_TRUE(harness->waitUntil([this] {
        return !item("powerLabelLeaving")->isVisible() && item("powerLabel")->opacity() == 1 &&
               item("powerLabel")->scale() == 1;
    }));
    // The helper model releases any earlier tunnel (keeping the kill switch) before its "up".
    EXPECT_EQ(commands(), (std::vector<std::string>{"down-keep-antileak", upCommand()}));
    ASSERT_TRUE(harness->waitUntil([this] { return text("powerTitle") == QStringLiteral("Отключить"); }));
    EXPECT_EQ(text("powerSubtitle"), QStringLiteral("VPN активен"));
    EXPECT_FALSE(item("powerSpinner")->isVisible());
    EXPECT_EQ(footer(), QStringLiteral("VPN подключен через 🇩🇪 Frankfurt."));
    EXPECT_EQ(text("serverTitle"), QStringLiteral("198.51.100.10:51820"));

    pressPowerUntil(VpnConnectionState::disconnected);
    ASSERT_EQ(commands().size(), 3u);
    EXPECT_EQ(commands()[2].rfind("down", 0), 0u) << commands()[2];
    ASSERT_TRUE(harness->waitUntil([this] { return text("powerTitle") == QStringLiteral("Подключить"); }));
    EXPECT_EQ(text("serverTitle"), QStringLiteral("DE"));
    EXPECT_TRUE(harness->errors().isEmpty()) << harness->errors().toStdString();
}

// Picking a location while connected closes the sheet at once, while the switch still waits
// for the new profile; the switch then completes and the screen names the new location.
TEST_F(HomeScreenTest, PickWhileConnectedClosesAtOnceAndSwitches) {
    startSignedIn();
    load();
    pressPowerUntil(VpnConnectionState::connected);
    const size_t before = commands().size();

    openPicker();
    kivemu::Fault held;
    held.path = "/v1/vpn/profile";
    held.hold = true;
    held.times = 1;
    emulator.addFault(held);
    ASSERT_TRUE(harness->click(QStringLiteral("locationRow_nl")));
    EXPECT_FALSE(showingPicker());
    EXPECT_EQ(state->storedSelectedLocationId(), QStringLiteral("nl"));
    EXPECT_EQ(state->serverSelectionMode(), QStringLiteral("manual"));
    ASSERT_TRUE(harness->waitUntil([this] { return emulator.heldCount() == 1; }));
    EXPECT_TRUE(state->isVpnBusy() || helper->isBusy());
    EXPECT_TRUE(harness->waitUntil([this] { return !picker(); }));

    emulator.clearFaults();
    EXPECT_EQ(emulator.releaseHeld(), 1);
    ASSERT_TRUE(harness->waitUntil([this] { return !state->isVpnBusy() && !helper->isBusy(); }));
    EXPECT_EQ(helper->status().state, VpnConnectionState::connected);
    const std::vector<std::string> all = commands();
    ASSERT_GT(all.size(), before);
    EXPECT_EQ(all.back(), upCommand());
    EXPECT_EQ(text("serverTitle"), QStringLiteral("🇳🇱 Amsterdam"));
    EXPECT_EQ(text("latencyText"), QStringLiteral("45 мс"));
    EXPECT_TRUE(harness->errors().isEmpty()) << harness->errors().toStdString();
}

// One recovery check runs per interval while the screen is shown (each asks the service for
// the device's usage), a whole interval after the previous one ended; hiding the screen runs
// one more at once and then none.
TEST_F(HomeScreenTest, OneRecoveryCheckPerIntervalAndNoneAfterLeaving) {
    startSignedIn();
    load();
    pressPowerUntil(VpnConnectionState::connected);
    // A fresh screen over the connected tunnel, once the last check of the one that goes has
    // ended.
    harness.reset();
    const auto idle = [this] { return !state->isVpnBusy() && !helper->isBusy() && networkIsQuiet(); };
    ASSERT_TRUE(waitUntil(idle));
    harness = std::make_unique<ViewHarness>();
    harness->setContextProperty(QStringLiteral("testState"), state.get());
    harness->setContextProperty(QStringLiteral("testHelper"), helper.get());
    const qsizetype atLoad = requestsTo("/v1/devices/usage");
    load();
    const std::chrono::milliseconds interval = env.intervals.recoveryCheck;
    const auto loopWaits = [this, interval] { return test.scheduler->hasCallDueIn(interval); };
    ASSERT_TRUE(loopWaits());
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        test.scheduler->advance(interval - 1ms);
        EXPECT_EQ(requestsTo("/v1/devices/usage"), atLoad + i - 1);
        test.scheduler->advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return requestsTo("/v1/devices/usage") == atLoad + i && idle() && loopWaits(); }));
    }
    EXPECT_EQ(helper->status().state, VpnConnectionState::connected);

    const qsizetype beforeLeaving = requestsTo("/v1/devices/usage");
    item("home")->setVisible(false);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/v1/devices/usage") == beforeLeaving + 1 && idle(); }));
    for (int i = 0; i < 5; ++i) {
        test.scheduler->advance(interval);
        ASSERT_TRUE(waitUntil(idle));
    }
    EXPECT_EQ(requestsTo("/v1/devices/usage"), beforeLeaving + 1);
}

// ---- a long list

// A service that lists 100,000 locations: the picker opens (refreshing them) and scrolls from
// its top to its end and back, showing the right rows, while only the rows on screen exist.
// How long the window's loop is held up meanwhile is measured by bench_picker_stalls.
TEST_F(HomeScreenTest, AHundredThousandLocationsOpenAndScrollWithOnlyTheRowsOnScreen) {
    constexpr int count = 100'000;
    const kivemu::Fault many = manyLocationsReply(count);
    ASSERT_LT(many.body.size(), HttpTransport::maxBodyBytes);
    emulator.addFault(many);
    startSignedIn();
    ASSERT_EQ(state->locations().size(), count);
    load();

    // Each step of the scroll waits for the window to draw its frame.
    DrawnSteps drawn(*harness);

    const qsizetype listed = requestsTo("/v1/locations");
    ASSERT_TRUE(harness->click(QStringLiteral("serverChip")));
    ASSERT_TRUE(harness->waitUntil([this] { return pickerOpen() && row("locationRow_de"); }));
    // The sheet's refresh reads the whole list again.
    ASSERT_TRUE(harness->waitUntil([&] { return requestsTo("/v1/locations") == listed + 1 && !state->isLoading(); }));
    auto* list = qobject_cast<QQuickItem*>(harness->find(QStringLiteral("serverList")));
    ASSERT_NE(list, nullptr);
    const qreal page = list->height();
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(drawn([&] { list->setProperty("contentY", list->property("contentY").toReal() + page); }));
    }
    ASSERT_TRUE(drawn([&] { QMetaObject::invokeMethod(list, "positionViewAtEnd"); }));
    QQuickItem* last = row("locationRow_loc-099999");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(textUnder(last, "rowTitle"), QStringLiteral("City 099999"));
    EXPECT_EQ(textUnder(last, "rowSubtitle"), QStringLiteral("1 узлов · доступен"));
    EXPECT_EQ(textUnder(last, "rowTrailing"), QStringLiteral("19 мс"));
    ASSERT_TRUE(drawn([&] { QMetaObject::invokeMethod(list, "positionViewAtBeginning"); }));
    EXPECT_NE(row("automaticRow"), nullptr);
    EXPECT_NE(row("locationRow_de"), nullptr);

    // Only the rows on screen (and a few beyond its edges) exist.
    int rows = 0;
    std::function<void(QQuickItem*)> countRows = [&](QQuickItem* item) {
        if (item->objectName().startsWith(QLatin1String("locationRow_"))) ++rows;
        for (QQuickItem* child : item->childItems()) countRows(child);
    };
    countRows(list);
    EXPECT_LE(rows, 50);

    ASSERT_TRUE(harness->click(QStringLiteral("sheetCloseButton")));
    ASSERT_TRUE(harness->waitUntil([this] { return !pickerOpen(); }));
    EXPECT_TRUE(harness->errors().isEmpty()) << harness->errors().toStdString();
}

}  // namespace
