// The status item: what its menu says for each state of the helper model and the state
// object, a menu that changes in place, an item that comes with the status area, and what a
// click on it does.
#include "Shell/KIVStatusItemController.h"
#include "Services/Environment/KIVServiceFactory.h"
#include "Stores/KIVAppState.h"
#include "Views/Kit/KIVByteCountFormatter.h"

#include "FakeInstaller.h"
#include "FixedStatusArea.h"
#include "TestEnvironment.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Builds a status with the given state and byte counters, which default to zero, so that table
// rows need to name only the state they test.
VpnStatus statusOf(VpnConnectionState state, quint64 rx = 0, quint64 tx = 0) {
    VpnStatus s;
    s.state = state;
    s.rxBytes = rx;
    s.txBytes = tx;
    return s;
}

// The country code is the id in upper case, which is where the "FI" expected for the blank-city
// row below comes from; a flag emoji is set only when one is passed, so "de" keeps the default.
VpnLocation location(const QString& id, const QString& city, const QString& flag = QString()) {
    VpnLocation l;
    l.id = id;
    l.city = city;
    l.countryCode = id.toUpper();
    if (!flag.isEmpty()) l.flagEmoji = flag;
    l.healthyNodes = 1;
    return l;
}

// Each row pairs a helper state and a busy flag with the titles expected. Disconnecting offers
// "Подключить VPN" and does not disconnect. Busy rows keep the same titles as their idle twins;
// only the enabled flag differs.
TEST(StatusItemMenu, TitlesAndEnabledByHelperState) {
    using S = VpnConnectionState;
    struct Row {
        S state;
        bool busy;
        QString stateTitle;
        QString vpnTitle;
        bool disconnects;
    } rows[] = {
        {S::connected, false, "KIV: подключено", "Отключить VPN", true},
        {S::connecting, false, "KIV: подключение", "Отменить подключение", true},
        {S::disconnecting, false, "KIV: отключение", "Подключить VPN", false},
        {S::disconnected, false, "KIV: отключено", "Подключить VPN", false},
        {S::connecting, true, "KIV: подключение", "Отменить подключение", true},
        {S::disconnected, true, "KIV: отключено", "Подключить VPN", false},
    };
    // Labels any failure with the state title, since several rows share a state.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stateTitle.toStdString());
        KIVStatusItemMenu::Inputs in;
        in.status = statusOf(row.state);
        in.helperBusy = row.busy;
        const KIVStatusItemMenu menu = KIVStatusItemMenu::build(in);
        EXPECT_EQ(menu.stateTitle, row.stateTitle);
        EXPECT_EQ(menu.vpnTitle, row.vpnTitle);
        EXPECT_EQ(menu.vpnDisconnects, row.disconnects);
        EXPECT_EQ(menu.vpnEnabled, !row.busy);  // disabled while busy, whatever the title
    }
}

// Connecting and disconnecting show the operation line whatever the message. Disconnected shows
// the message trimmed, with none for a blank message or for "status refreshed.". Connected shows
// the RX and TX counts and ignores the message.
TEST(StatusItemMenu, DetailLine) {
    using S = VpnConnectionState;
    // The last row expects the formatter to receive qint64's maximum for an RX count of quint64's
    // maximum. So a counter above the signed range is shown as the signed maximum, while TX 1500
    // passes unchanged.
    const quint64 huge = std::numeric_limits<quint64>::max();
    struct Row {
        const char* name;
        VpnStatus status;
        std::optional<QString> message;
        std::optional<QString> detail;
    } rows[] = {
        {"connecting", statusOf(S::connecting), QStringLiteral("x"), QStringLiteral("Операция выполняется")},
        {"disconnecting", statusOf(S::disconnecting), std::nullopt, QStringLiteral("Операция выполняется")},
        {"disconnected, no message", statusOf(S::disconnected), std::nullopt, std::nullopt},
        {"disconnected, empty message", statusOf(S::disconnected), QStringLiteral("  \n"), std::nullopt},
        {"disconnected, dropped message", statusOf(S::disconnected), QStringLiteral("status refreshed."), std::nullopt},
        {"disconnected, a message", statusOf(S::disconnected), QStringLiteral(" VPN отключен. "),
         QStringLiteral("VPN отключен.")},
        {"connected, nothing moved", statusOf(S::connected), QStringLiteral("x"),
         "RX " + KIVByteCountFormatter::fileStyle(0) + " · TX " + KIVByteCountFormatter::fileStyle(0)},
        {"connected, above the signed maximum", statusOf(S::connected, huge, 1500), std::nullopt,
         "RX " + KIVByteCountFormatter::fileStyle(quint64(std::numeric_limits<qint64>::max())) + " · TX " +
             KIVByteCountFormatter::fileStyle(1500)},
    };
    // The row name is streamed into any failure, since an optional mismatch alone does not say
    // which case failed.
    for (const Row& row : rows) {
        KIVStatusItemMenu::Inputs in;
        in.status = row.status;
        in.statusMessage = row.message;
        EXPECT_EQ(KIVStatusItemMenu::build(in).detailTitle, row.detail) << row.name;
    }
}

// A server line appears only when the stored id equals a location id exactly: "NL" does not match
// "nl", and an empty list gives none. A city of only spaces falls back to the country code.
TEST(StatusItemMenu, ServerLineComparesIdsExactly) {
    const QList<VpnLocation> locations{location("nl", "Amsterdam", "🇳🇱"), location("fi", "  "),
                                       location("de", "Frankfurt")};
    struct Row {
        QString stored;
        QList<VpnLocation> locations;
        std::optional<QString> line;
    } rows[] = {
        {"nl", locations, QStringLiteral("Сервер: 🇳🇱 Amsterdam")},
        {"de", locations, QStringLiteral("Сервер: Frankfurt")},
        {"fi", locations, QStringLiteral("Сервер: FI")},  // a blank city names the id
        {"NL", locations, std::nullopt},                  // case counts
        {"us", locations, std::nullopt},
        {"de", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        KIVStatusItemMenu::Inputs in;
        in.locations = row.locations;
        in.storedSelectedLocationId = row.stored;
        EXPECT_EQ(KIVStatusItemMenu::build(in).locationTitle, row.line) << row.stored.toStdString();
    }
}

// The real controller over a state object and a helper model that no daemon answers.
class StatusItemController : public ::testing::Test {
protected:
    // The helper and the state object are built before the controller, which is constructed over
    // them. Each action appends a fixed word to calls, so tests can check which commands ran and
    // in what order.
    void SetUp() override {
        env = test.environment(QUrl("http://127.0.0.1:9"));
        helper = KIVServiceFactory(env).helperModel(std::make_shared<FakeInstaller>());
        state = std::make_unique<KIVAppState>(KIVServiceFactory(env));
        KIVStatusItemController::Actions actions;
        actions.showWindow = [this] { calls << "show"; };
        actions.showSettings = [this] { calls << "settings"; };
        actions.connectVPN = [this] { calls << "connect"; };
        actions.disconnectVPN = [this] { calls << "disconnect"; };
        actions.quit = [this] { calls << "quit"; };
        controller = std::make_unique<KIVStatusItemController>(*helper, *state, area, actions);
    }
    // Destroys in reverse order of construction, controller first, so it is gone before the
    // objects it was built over.
    void TearDown() override {
        controller.reset();
        state.reset();
        helper.reset();
    }
    // Returns the first menu action whose text matches exactly, or null when no action has that
    // text.
    QAction* item(const QString& text) const {
        for (QAction* a : controller->menu()->actions()) {
            if (a->text() == text) return a;
        }
        return nullptr;
    }

    TestEnvironment test;
    KIVAppEnvironment env;
    // The status area starts out available, so the controller has an item from construction; a
    // test below asserts this.
    FixedStatusArea area{true};
    std::unique_ptr<KIVHelperModel> helper;
    std::unique_ptr<KIVAppState> state;
    std::unique_ptr<KIVStatusItemController> controller;
    QStringList calls;
};

// The menu holds nine actions in a fixed order, and this test addresses them by position.
TEST_F(StatusItemController, OneMenuChangedInPlaceOncePerTurn) {
    QMenu* const menu = controller->menu();
    const QList<QAction*> actions = menu->actions();
    // A fatal assertion, so that a different count stops the test before the indexing below.
    ASSERT_EQ(actions.size(), 9);
    EXPECT_EQ(actions[0]->text(), "KIV: отключено");
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[1]->isVisible());  // no message yet: no detail line
    EXPECT_FALSE(actions[2]->isVisible());
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->text(), "Показать KIV");
    EXPECT_EQ(actions[5]->text(), "Подключить VPN");
    EXPECT_EQ(actions[6]->text(), "Настройки");
    EXPECT_TRUE(actions[7]->isSeparator());
    EXPECT_EQ(actions[8]->text(), "Выйти из KIV");
    for (QAction* a : actions) EXPECT_TRUE(a->shortcut().isEmpty());

    // Two changes in one turn of the loop: one update, one turn later, of the same items.
    QSignalSpy refreshed(controller.get(), &KIVStatusItemController::refreshed);
    // Two state changes in the same turn must produce no refresh yet, exactly one after the
    // scheduler runs, and none on a second run.
    state->setInterfaceLanguage(QStringLiteral("en"));
    state->setSmartRoutingEnabled(false);
    EXPECT_EQ(refreshed.size(), 0);
    test.scheduler->runDue();
    EXPECT_EQ(refreshed.size(), 1);
    test.scheduler->runDue();
    EXPECT_EQ(refreshed.size(), 1);
    // The refresh changes the existing menu and its actions in place: the pointers are the ones
    // captured before.
    EXPECT_EQ(controller->menu(), menu);
    EXPECT_EQ(menu->actions(), actions);
    // After the refresh, the detail line that was hidden now shows the state object's message.
    EXPECT_TRUE(actions[1]->isVisible());
    EXPECT_EQ(actions[1]->text(), "Полный VPN для всего трафика включен.");
}

// Each trigger reaches its callback in order; the VPN item reads "Подключить VPN" because the
// state starts disconnected.
TEST_F(StatusItemController, CommandsReachTheApplication) {
    item("Показать KIV")->trigger();
    item("Настройки")->trigger();
    item("Подключить VPN")->trigger();
    item("Выйти из KIV")->trigger();
    EXPECT_EQ(calls, (QStringList{"show", "settings", "connect", "quit"}));
}

// A click on the item (the tray's activation) shows the window, as a double click does; the
// context click leaves the menu to the tray, the middle click does nothing.
TEST_F(StatusItemController, AClickOnTheItemShowsTheWindow) {
    // A fatal assertion, since the rows below emit through the item.
    ASSERT_TRUE(controller->item());
    EXPECT_EQ(controller->item()->contextMenu(), controller->menu());
    struct Row {
        QSystemTrayIcon::ActivationReason reason;
        QStringList calls;
    } rows[] = {
        {QSystemTrayIcon::Trigger, {"show"}},
        {QSystemTrayIcon::DoubleClick, {"show"}},
        {QSystemTrayIcon::Context, {}},
        {QSystemTrayIcon::MiddleClick, {}},
    };
    // Calls are cleared per row, so each row sees only what its own activation did.
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.reason));
        calls.clear();
        // Emits the tray icon's signal directly, as the platform would on a click.
        emit controller->item()->activated(row.reason);
        EXPECT_EQ(calls, row.calls);
    }
}

// Without a status area there is no item yet; it comes, with the menu as it stands, when
// an area appears, and stays when the area goes again.
TEST_F(StatusItemController, TheItemComesWhenAStatusAreaAppears) {
    // Drops the fixture's controller so that a new one can be built while the area is unavailable.
    controller.reset();
    area.setAvailable(false);
    KIVStatusItemController::Actions actions;
    actions.showWindow = [this] { calls << "show"; };
    // Only showWindow is set, which is the only action this test uses.
    controller = std::make_unique<KIVStatusItemController>(*helper, *state, area, actions);
    EXPECT_EQ(controller->item(), nullptr);
    // With no item, the menu already exists and already carries the state title.
    EXPECT_EQ(controller->menu()->actions().value(0)->text(), "KIV: отключено");

    // The item appears right after the area becomes available, with no scheduler run in between.
    area.setAvailable(true);
    QSystemTrayIcon* shown = controller->item();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->contextMenu(), controller->menu());
    EXPECT_EQ(shown->toolTip(), "KIV");
    emit shown->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(calls, (QStringList{"show"}));

    // The area going away and coming back leaves the same item in place.
    area.setAvailable(false);
    area.setAvailable(true);
    EXPECT_EQ(controller->item(), shown);
}

}  // namespace
