// The window's content drawn offscreen at the window's smallest size, over the real state
// object and helper model, and driven with the mouse: the three layouts, the toolbar, the
// sidebar's navigation and menu, the settings page's switches, and what lands where.
#include "HoverHint.h"
#include "ShellTestSupport.h"
#include "ViewHarness.h"

#include "Stores/KIVAppSettings.h"
#include "Support/KIVSettingsWindow.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QRectF>

#include <cmath>
#include <cstdlib>

using namespace shelltest;

namespace {

const QUrl kHost(QStringLiteral("qrc:/shell-test/ContentHost.qml"));
const QSize kSmallest(760, 720);

struct Rgb {
    double r, g, b;  // 0...1
};

const Rgb kBackground{0.008, 0.039, 0.043};
const Rgb kPanelStrong{0.027, 0.067, 0.075};
const Rgb kCyan{0.133, 0.827, 0.933};

Rgb over(Rgb top, double opacity, Rgb bottom) {
    return {bottom.r + opacity * (top.r - bottom.r), bottom.g + opacity * (top.g - bottom.g),
            bottom.b + opacity * (top.b - bottom.b)};
}

QColor colour(Rgb c) { return QColor(int(std::lround(255 * c.r)), int(std::lround(255 * c.g)), int(std::lround(255 * c.b))); }

// Rendered colours differ from exact blending by rounding (and dithering in gradients).
void expectNear(const QColor& actual, const QColor& expected, int tolerance = 3) {
    const auto name = [](const QColor& c) { return c.name().toStdString(); };
    EXPECT_LE(std::abs(actual.red() - expected.red()), tolerance) << name(actual) << " vs " << name(expected);
    EXPECT_LE(std::abs(actual.green() - expected.green()), tolerance) << name(actual) << " vs " << name(expected);
    EXPECT_LE(std::abs(actual.blue() - expected.blue()), tolerance) << name(actual) << " vs " << name(expected);
}

class ContentViewTest : public ShellFixture {
protected:
    void dropViews() override {
        // Pages and layouts that went during the test (with deleteLater) leave their images'
        // textures to the window's next frame: let them go, then draw that frame before the
        // window goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (harness && harness->window()) harness->grab();
        harness.reset();
    }

    void show() {
        harness = std::make_unique<ViewHarness>();
        ASSERT_TRUE(harness->load(kHost,
                                  {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(state.get())},
                                   {QStringLiteral("helper"), QVariant::fromValue<QObject*>(helper.get())}},
                                  kSmallest))
            << harness->errors().toStdString();
    }

    QString selection() const { return harness->root()->property("selection").toString(); }
    // Whether the named item exists and is shown (it and every ancestor visible).
    bool shown(const char* name) const {
        QQuickItem* item = harness->findItem(QString::fromUtf8(name));
        return item && item->isVisible();
    }
    QRectF sceneRect(QQuickItem* item) const { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
    bool click(const char* name) { return harness->click(QString::fromUtf8(name)); }

    // Every visible descendant of `item` whose objectName starts with `prefix`.
    QList<QQuickItem*> descendants(QQuickItem* item, const QString& prefix) const {
        QList<QQuickItem*> out;
        for (QQuickItem* child : item->childItems()) {
            if (!child->isVisible()) continue;
            if (child->objectName().startsWith(prefix)) out << child;
            out << descendants(child, prefix);
        }
        return out;
    }

    void expectNoErrors() { EXPECT_TRUE(harness->errors().isEmpty()) << harness->errors().toStdString(); }

    std::unique_ptr<ViewHarness> harness;
};

// Signed out: the sign-in screen centred in the window; "Настройки" opens the whole
// settings page below "Назад" and, pressed again, goes back; so does "Назад".
TEST_F(ContentViewTest, SignedOutTheSettingsButtonTogglesTheSettingsPage) {
    build();
    ASSERT_NO_FATAL_FAILURE(show());
    EXPECT_EQ(selection(), "home");
    ASSERT_TRUE(shown("signInPage"));
    EXPECT_FALSE(shown("sidebar"));
    // The stand-in page's colour at the window's centre: the page is centred.
    expectNear(harness->pixelAt(QPointF(380, 360)), QColor("#204060"), 0);
    EXPECT_EQ(harness->findItem("signInPage")->width(), 430);

    ASSERT_TRUE(click("toolbar_settings"));
    EXPECT_EQ(selection(), "settings");
    EXPECT_FALSE(shown("signInPage"));
    ASSERT_TRUE(shown("settingsView"));
    ASSERT_TRUE(shown("backButton"));
    // The helper and application sections are there before signing in.
    EXPECT_TRUE(harness->findItem("settingsSection_helper"));
    EXPECT_TRUE(harness->findItem("settingsSection_application"));

    ASSERT_TRUE(click("toolbar_settings"));
    EXPECT_EQ(selection(), "home");
    EXPECT_TRUE(shown("signInPage"));

    ASSERT_TRUE(click("toolbar_settings"));
    ASSERT_TRUE(click("backButton"));
    EXPECT_EQ(selection(), "home");
    EXPECT_TRUE(shown("signInPage"));

    // A request while signed out: the sign-in screen stays for the account, the settings
    // page comes for the settings.
    KIVSettingsWindow::open(AppSection::account);
    EXPECT_EQ(selection(), "account");
    EXPECT_TRUE(shown("signInPage"));
    KIVSettingsWindow::open(AppSection::settings);
    EXPECT_TRUE(shown("settingsView"));
    expectNoErrors();
}

// The toolbar's refresh item, pointed at, names itself in a hint of the kit's palette, below
// the item and inside the window.
TEST_F(ContentViewTest, TheToolbarsHintIsDrawnInThePalette) {
    const hoverhint::Hovering hovering;
    build();
    ASSERT_NO_FATAL_FAILURE(show());
    QQuickItem* refresh = harness->findItem("toolbar_refresh");
    ASSERT_TRUE(refresh && refresh->isVisible());
    const QRectF item = sceneRect(refresh);
    QQuickItem* hint = hoverhint::hintAt(*harness, item.center(), QStringLiteral("Обновить статус"));
    ASSERT_NE(hint, nullptr);
    hoverhint::expectInThePalette(*harness, hint);
    const QRectF box = sceneRect(hint);
    EXPECT_GE(box.top(), item.bottom());
    EXPECT_TRUE(QRectF(QPointF(0, 0), kSmallest).contains(box));
    harness->hover(QPointF(380, 360));
    EXPECT_TRUE(harness->waitUntil([&] { return harness->openPopups().isEmpty(); }));
    expectNoErrors();
}

// The settings page at the smallest window: every row within the window, nothing cut, the
// switches showing the stored values; a flip writes the stored setting, a locked switch does
// nothing, a launch-at-login failure leaves the switch showing the stored value.
TEST_F(ContentViewTest, SettingsSwitchesWriteTheStoredSettings) {
    build();
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_TRUE(click("toolbar_settings"));
    QQuickItem* page = harness->findItem("settingsView");
    ASSERT_TRUE(page);

    const QList<QQuickItem*> rows = descendants(page, QStringLiteral("settingsRow_"));
    EXPECT_EQ(rows.size(), 17);
    for (QQuickItem* row : rows) {
        const QRectF r = sceneRect(row);
        EXPECT_GE(r.left(), 28) << row->objectName().toStdString();
        EXPECT_LE(r.right(), kSmallest.width() - 28) << row->objectName().toStdString();
    }
    for (QQuickItem* title : descendants(page, QStringLiteral("rowTitle"))) {
        EXPECT_FALSE(title->property("truncated").toBool()) << title->property("text").toString().toStdString();
    }
    EXPECT_FALSE(shown("incidentBanner"));
    EXPECT_EQ(harness->property("settingsValue_routes", "text"), "2026.06.22.1");
    EXPECT_EQ(harness->property("settingsValue_helperVersion", "text"), "unknown");
    EXPECT_EQ(harness->property("settingsValue_helperStatus", "tone"), "warning");

    // A switch that is on: the accent track, the white knob at the trailing end.
    QQuickItem* antiLeak = harness->findItem("settingsSwitch_antiLeak");
    ASSERT_TRUE(antiLeak);
    EXPECT_TRUE(antiLeak->property("on").toBool());
    const QString antiLeakSwitch = QStringLiteral("settingsSwitch_antiLeak");
    expectNear(harness->pixelAt(antiLeakSwitch, QPointF(6, 11)), colour(kCyan), 2);
    expectNear(harness->pixelAt(antiLeakSwitch, QPointF(27, 11)), Qt::white, 0);

    ASSERT_TRUE(click("settingsSwitch_antiLeak"));
    EXPECT_FALSE(state->antiLeakEnabled());
    EXPECT_FALSE(antiLeak->property("on").toBool());
    // The knob moves to the leading end.
    EXPECT_TRUE(harness->waitUntil([&] { return harness->pixelAt(antiLeakSwitch, QPointF(9, 11)) == QColor(Qt::white); }));
    EXPECT_NE(harness->pixelAt(antiLeakSwitch, QPointF(29, 11)), QColor(Qt::white));
    ASSERT_TRUE(click("settingsSwitch_autoRecovery"));
    EXPECT_FALSE(state->autoRecoveryEnabled());
    ASSERT_TRUE(click("settingsSwitch_smartRouting"));
    EXPECT_FALSE(state->smartRoutingEnabled());
    EXPECT_EQ(harness->property("settingsRow_smartRouting", "objectName"), "settingsRow_smartRouting");

    // Biometrics are unavailable: locked, drawn faint; a stored value would stay.
    QQuickItem* biometric = harness->findItem("settingsSwitch_biometricUnlock");
    ASSERT_TRUE(biometric);
    EXPECT_FALSE(biometric->isEnabled());
    EXPECT_DOUBLE_EQ(harness->findItem("settingsRow_biometricUnlock")->opacity(), 0.62);
    ASSERT_TRUE(click("settingsSwitch_biometricUnlock"));
    EXPECT_FALSE(state->biometricUnlockRequired());

    // The language.
    EXPECT_TRUE(harness->property("languageSegment_ru", "checked").toBool());
    ASSERT_TRUE(click("languageSegment_en"));
    EXPECT_EQ(state->interfaceLanguage(), "en");
    EXPECT_TRUE(harness->property("languageSegment_en", "checked").toBool());
    EXPECT_FALSE(harness->property("languageSegment_ru", "checked").toBool());

    // Launch at login where its folder cannot be made: the switch stays off.
    QDir().mkpath(env.locations.xdgConfigHome);
    QFile blocker(env.locations.xdgConfigHome + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(click("settingsSwitch_autoLaunch"));
    EXPECT_FALSE(state->autoLaunchEnabled());
    EXPECT_FALSE(harness->property("settingsSwitch_autoLaunch", "on").toBool());
    ASSERT_TRUE(state->statusMessage());
    EXPECT_NE(*state->statusMessage(), QStringLiteral("Автозапуск включен."));

    // The file follows.
    using Key = KIVAppSettings::Key;
    ASSERT_TRUE(waitUntil([&] {
        KIVAppSettings stored(env.locations.settingsFile);
        return stored.storedValue(Key::antiLeakEnabled) == QVariant(false) &&
               stored.storedValue(Key::autoRecoveryEnabled) == QVariant(false) &&
               stored.storedValue(Key::smartRoutingEnabled) == QVariant(false) &&
               stored.storedValue(Key::interfaceLanguage) == QVariant(QStringLiteral("en"));
    }));
    expectNoErrors();
}

// Signed in: the sidebar and the page; the header only on the home page; the navigation
// rows select their sections; the support page fills its frame without the scroll view; the
// settings button keeps the settings page; the profile button opens the account.
TEST_F(ContentViewTest, SignedInTheSidebarNavigates) {
    startHelper(true);
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_TRUE(shown("sidebar"));
    ASSERT_TRUE(shown("homePage"));
    ASSERT_TRUE(shown("headerView"));
    EXPECT_EQ(harness->property("headerBadge", "text"), "Pro");
    EXPECT_EQ(harness->property("headerBadge", "tone"), "good");
    EXPECT_EQ(harness->findItem("sidebar")->width(), 315);

    struct Step {
        const char* row;
        const char* section;
        const char* page;
    };
    const Step steps[] = {
        {"navigation_account", "account", "accountPage"},
        {"navigation_support", "support", "supportPage"},
        {"navigation_settings", "settings", "settingsView"},
        {"navigation_home", "home", "homePage"},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(click(step.row)) << step.row;
        EXPECT_EQ(selection(), step.section);
        EXPECT_TRUE(shown(step.page)) << step.page;
        // Each page has the window's objects it takes.
        QQuickItem* page = harness->findItem(step.page);
        ASSERT_TRUE(page) << step.page;
        EXPECT_EQ(page->property("appState").value<QObject*>(), state.get()) << step.page;
        if (page->property("helper").isValid()) {
            EXPECT_EQ(page->property("helper").value<QObject*>(), helper.get()) << step.page;
        }
        EXPECT_EQ(shown("headerView"), std::string(step.section) == "home") << step.section;
        EXPECT_TRUE(harness->property(step.row, "isSelected").toBool()) << step.row;
    }

    // The support page: in its own frame, 430 wide at most, as tall as the column allows.
    ASSERT_TRUE(click("navigation_support"));
    EXPECT_FALSE(shown("pageScroll"));
    QQuickItem* support = harness->findItem("supportPage");
    QQuickItem* detail = harness->findItem("detailColumn");
    ASSERT_TRUE(support && detail);
    EXPECT_EQ(support->width(), std::min(430.0, detail->width() - 56));
    EXPECT_EQ(support->height(), detail->height() - 52 - 36);

    // The settings button from the settings page keeps it.
    ASSERT_TRUE(click("toolbar_settings"));
    EXPECT_EQ(selection(), "settings");
    ASSERT_TRUE(click("toolbar_settings"));
    EXPECT_EQ(selection(), "settings");
    EXPECT_TRUE(shown("settingsView"));

    ASSERT_TRUE(click("profileButton"));
    EXPECT_EQ(selection(), "account");
    expectNoErrors();
}

// Signed in at the smallest window: what the sidebar shows and where, and the colours at
// known points.
TEST_F(ContentViewTest, SignedInRowsFitAndColours) {
    startHelper(false);
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    ASSERT_NO_FATAL_FAILURE(show());
    QQuickItem* sidebar = harness->findItem("sidebar");
    ASSERT_TRUE(sidebar);

    EXPECT_EQ(harness->property("profileInitials", "text"), "D");
    EXPECT_EQ(harness->property("profileTitle", "text"), "demo@kiv.example");
    EXPECT_EQ(harness->property("profileSubtitle", "text"), "v0.2.0 готово к установке");
    EXPECT_EQ(harness->property("powerRow", "title"), "Подключить VPN");
    EXPECT_EQ(harness->property("powerRow", "symbol"), "xmark.shield");
    EXPECT_EQ(harness->property("serverRow", "detail"), "🇩🇪 Frankfurt");
    EXPECT_EQ(harness->property("serverRow", "trailing"), "38 мс");

    // Everything of the sidebar within it, the profile area at its bottom.
    for (const char* name : {"powerRow", "serverRow", "profileArea", "profileButton", "profileMenuButton",
                             "navigation_home", "navigation_settings"}) {
        QQuickItem* item = harness->findItem(QString::fromUtf8(name));
        ASSERT_TRUE(item) << name;
        const QRectF r = sceneRect(item);
        EXPECT_GE(r.left(), 0) << name;
        EXPECT_LE(r.right(), sidebar->width()) << name;
        EXPECT_LE(r.bottom(), kSmallest.height()) << name;
    }
    EXPECT_EQ(sceneRect(harness->findItem("profileArea")).bottom(), kSmallest.height());
    for (QQuickItem* title : descendants(sidebar, QStringLiteral("rowTitle"))) {
        EXPECT_FALSE(title->property("truncated").toBool()) << title->property("text").toString().toStdString();
    }
    EXPECT_FALSE(harness->findItem("profileSubtitle")->property("truncated").toBool());

    // The sidebar's top-leading corner: the window's ground under the material stand-in, the
    // strong panel colour at 0.18 and the gradient's first colour.
    const Rgb ground = over({0.11, 0.12, 0.13}, 0.72, kBackground);
    expectNear(harness->pixelAt(QPointF(0.5, 0.5)), colour(over(kCyan, 0.1, over(kPanelStrong, 0.18, ground))));

    // The selected navigation row's highlight lies over that backdrop: lighter than the
    // backdrop beside it by white at 0.14.
    QQuickItem* home = harness->findItem("navigation_home");
    const QPointF inside = home->mapToScene(QPointF(4, home->height() / 2));
    const QColor besideRow = harness->pixelAt(QPointF(inside.x(), inside.y() - home->height()));
    const QColor onRow = harness->pixelAt(inside);
    expectNear(onRow, colour(over({1, 1, 1}, 0.14, {besideRow.redF(), besideRow.greenF(), besideRow.blueF()})), 4);

    // The avatar: the accent at 0.95.
    const QColor avatar = harness->pixelAt(QStringLiteral("profileAvatar"), QPointF(17, 4));
    EXPECT_GT(avatar.green(), 180);
    EXPECT_GT(avatar.blue(), 200);
    EXPECT_LT(avatar.red(), 60);

    // The home page's header: the logo in its 54 × 54 frame (the shield's light accent near
    // its top), then the title.
    QQuickItem* logo = harness->findItem("headerLogo");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->width(), 54);
    const QColor shield = harness->pixelAt(QStringLiteral("headerLogo"), QPointF(27, 14));
    EXPECT_GT(shield.green(), 170) << shield.name().toStdString();
    EXPECT_GT(shield.blue(), 170) << shield.name().toStdString();
    EXPECT_LT(shield.red(), 140) << shield.name().toStdString();
    EXPECT_EQ(sceneRect(harness->findItem("headerTitle")).left(), sceneRect(logo).right() + 12);
    expectNoErrors();
}

// The profile menu: its entries, the check entry's state, and sign-out, after which the
// window shows the signed-out layout of the selected section.
TEST_F(ContentViewTest, ProfileMenuSignsOut) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_TRUE(waitUntil([&] { return state->nativeUpdater()->canCheckForUpdates(); }));
    ASSERT_TRUE(click("profileMenuButton"));
    ASSERT_TRUE(harness->waitUntil([&] { return harness->find("profileMenu")->property("opened").toBool(); }));
    for (const char* entry : {"profileMenu_account", "profileMenu_settings", "profileMenu_installUpdate",
                              "profileMenu_checkForUpdates", "profileMenu_signOut"}) {
        EXPECT_TRUE(shown(entry)) << entry;
    }
    EXPECT_TRUE(harness->findItem("profileMenu_checkForUpdates")->isEnabled());
    // The shortcut's text only: the application menu owns Ctrl+,.
    QQuickItem* settingsEntry = harness->findItem("profileMenu_settings");
    bool shortcutShown = false;
    for (QQuickItem* text : descendants(settingsEntry, QStringLiteral("shortcutText"))) {
        shortcutShown = shortcutShown || text->property("text").toString() == QStringLiteral("Ctrl+,");
    }
    EXPECT_TRUE(shortcutShown);

    ASSERT_TRUE(click("profileMenu_settings"));
    EXPECT_EQ(selection(), "settings");

    ASSERT_TRUE(click("profileMenuButton"));
    ASSERT_TRUE(harness->waitUntil([&] { return harness->find("profileMenu")->property("opened").toBool(); }));
    ASSERT_TRUE(click("profileMenu_signOut"));
    EXPECT_FALSE(state->isAuthenticated());
    EXPECT_EQ(selection(), "settings");
    EXPECT_TRUE(shown("backButton"));
    EXPECT_FALSE(shown("sidebar"));
    expectNoErrors();
}

}  // namespace
