// The shell's presenters over the real state object and helper model: the selected section
// and the section requests, the toolbar's actions, the sidebar's rows and menu actions, the
// header's badge and the settings page's rows and writes.
#include "ShellTestSupport.h"

#include "Stores/KIVAppSettings.h"
#include "Support/KIVSettingsWindow.h"
#include "Views/Shell/KIVContentPresenter.h"
#include "Views/Shell/KIVHeaderPresenter.h"
#include "Views/Shell/KIVSettingsPresenter.h"
#include "Views/Shell/KIVSidebarPresenter.h"

#include <QFile>
#include <QSignalSpy>

#include <algorithm>

using namespace shelltest;

namespace {

const QByteArray kUpdate = "/v1/app/update/check";
const QByteArray kRemote = "/v1/app/remote-config";

QVariantMap rowOf(const KIVSettingsPresenter& presenter, const QString& id) {
    for (const QVariant& section : presenter.sectionsValue()) {
        for (const QVariant& row : section.toMap().value(QStringLiteral("rows")).toList()) {
            if (row.toMap().value(QStringLiteral("id")).toString() == id) return row.toMap();
        }
    }
    return {};
}

class ContentPresenterTest : public ShellFixture {};
class SidebarPresenterTest : public ShellFixture {};
class SettingsPresenterTest : public ShellFixture {};

// Requests select their section signed in or out; signed out, the sign-in screen stays for
// every section but the settings, and after signing in the requested section is shown.
TEST_F(ContentPresenterTest, SectionRequestsSelectWhileSignedOutAndTheSectionOutlivesSignIn) {
    build();
    KIVContentPresenter presenter;
    presenter.setAppState(state.get());
    presenter.setHelper(helper.get());
    EXPECT_EQ(presenter.selection(), AppSection::home);
    EXPECT_EQ(presenter.layoutText(), "signIn");

    struct Step {
        QVariantMap userInfo;
        AppSection section;
        const char* layout;
    };
    const Step steps[] = {
        {{{"section", "settings"}}, AppSection::settings, "signedOutSettings"},
        {{{"section", "support"}}, AppSection::support, "signIn"},
        {{{"section", "Settings"}}, AppSection::settings, "signedOutSettings"},
        {{{"section", "home"}}, AppSection::home, "signIn"},
        {{{"section", 3}}, AppSection::settings, "signedOutSettings"},
        {{{"section", "home"}}, AppSection::home, "signIn"},
        {{}, AppSection::settings, "signedOutSettings"},
        {{{"section", "account"}}, AppSection::account, "signIn"},
    };
    for (const Step& step : steps) {
        emit KIVSettingsWindow::instance().sectionRequested(step.userInfo);
        EXPECT_EQ(presenter.selection(), step.section);
        EXPECT_EQ(presenter.layoutText(), step.layout);
    }

    // Signing in keeps the requested section.
    QSignalSpy layouts(&presenter, &KIVContentPresenter::layoutChanged);
    storeSession();
    runTask(state->start());
    ASSERT_TRUE(state->isAuthenticated());
    EXPECT_GE(layouts.count(), 1);
    EXPECT_EQ(presenter.layoutText(), "signedIn");
    EXPECT_EQ(presenter.selection(), AppSection::account);

    // Signed in, a request through the application-wide object.
    KIVSettingsWindow::open(AppSection::support);
    EXPECT_EQ(presenter.selection(), AppSection::support);
    EXPECT_TRUE(presenter.showsSupportFrame());
    EXPECT_FALSE(presenter.showsHeader());
    KIVSettingsWindow::open(AppSection::home);
    EXPECT_TRUE(presenter.showsHeader());
    EXPECT_FALSE(presenter.showsSupportFrame());

    // Signing out keeps it too.
    KIVSettingsWindow::open(AppSection::settings);
    state->signOut();
    EXPECT_EQ(presenter.layoutText(), "signedOutSettings");
    EXPECT_EQ(presenter.selection(), AppSection::settings);
}

// A presenter that is gone hears no more requests; two presenters both hear one.
TEST_F(ContentPresenterTest, EveryLivingContentHearsTheRequest) {
    auto first = std::make_unique<KIVContentPresenter>();
    KIVContentPresenter second;
    KIVSettingsWindow::open(AppSection::support);
    EXPECT_EQ(first->selection(), AppSection::support);
    EXPECT_EQ(second.selection(), AppSection::support);
    first.reset();
    KIVSettingsWindow::open(AppSection::account);
    EXPECT_EQ(second.selection(), AppSection::account);
}

TEST_F(ContentPresenterTest, ToolbarSettingsAndBack) {
    build();
    KIVContentPresenter presenter;
    presenter.setAppState(state.get());

    // Signed out it toggles between the sign-in screen and the settings page.
    presenter.triggerToolbarItem(QStringLiteral("settings"));
    EXPECT_EQ(presenter.selectionText(), "settings");
    EXPECT_EQ(presenter.layoutText(), "signedOutSettings");
    presenter.triggerToolbarItem(QStringLiteral("settings"));
    EXPECT_EQ(presenter.selectionText(), "home");
    EXPECT_EQ(presenter.layoutText(), "signIn");
    presenter.pressSettings();
    presenter.pressBack();
    EXPECT_EQ(presenter.selectionText(), "home");

    // From another section it opens the settings.
    presenter.select(QStringLiteral("support"));
    presenter.pressSettings();
    EXPECT_EQ(presenter.selectionText(), "settings");

    // Unknown section texts change nothing.
    presenter.select(QStringLiteral("Account"));
    presenter.select(QString());
    EXPECT_EQ(presenter.selectionText(), "settings");

    const QVariantList items = presenter.toolbarItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].toMap(), (QVariantMap{{"id", "refresh"}, {"title", "Обновить статус"}, {"symbol", "arrow.clockwise"}}));
    EXPECT_EQ(items[1].toMap(), (QVariantMap{{"id", "settings"}, {"title", "Настройки"}, {"symbol", "gearshape"}}));
    EXPECT_EQ(presenter.backButton(), (QVariantMap{{"title", "Назад"}, {"symbol", "chevron.left"}}));
}

TEST_F(ContentPresenterTest, SignedInTheSettingsButtonKeepsTheSettingsPage) {
    startSignedIn();
    KIVContentPresenter presenter;
    presenter.setAppState(state.get());
    presenter.pressSettings();
    presenter.pressSettings();
    EXPECT_EQ(presenter.selectionText(), "settings");
    EXPECT_EQ(presenter.layoutText(), "signedIn");
}

// Each press asks the helper for one status, not quietly: the model follows the daemon.
TEST_F(ContentPresenterTest, RefreshStatusAsksTheHelperOncePerPress) {
    build();
    KIVContentPresenter presenter;
    presenter.setAppState(state.get());
    presenter.setHelper(helper.get());
    EXPECT_EQ(helper->status().state, VpnConnectionState::disconnected);

    tunnelUp = true;
    presenter.triggerToolbarItem(QStringLiteral("refresh"));
    presenter.triggerToolbarItem(QStringLiteral("refresh"));
    ASSERT_TRUE(daemon->waitForRequests(2));
    ASSERT_TRUE(waitUntil([this] { return helper->status().state == VpnConnectionState::connected; }));
    const auto requests = daemon->requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), std::string("status")), 2);
}

// The rows follow the loaded account, the helper and the update check; the menu's actions
// reach the state object.
TEST_F(SidebarPresenterTest, RowsFollowTheStateAndTheMenuActs) {
    startHelper(true);
    startSignedIn();
    KIVSidebarPresenter presenter;
    presenter.setAppState(state.get());
    presenter.setHelper(helper.get());
    presenter.setSelectionText(QStringLiteral("account"));

    const QVariantList navigation = presenter.navigationRows();
    ASSERT_EQ(navigation.size(), 4);
    EXPECT_EQ(navigation[1].toMap().value("section"), "account");
    EXPECT_TRUE(navigation[1].toMap().value("isSelected").toBool());
    EXPECT_FALSE(navigation[0].toMap().value("isSelected").toBool());

    EXPECT_EQ(presenter.powerRow().value("icon"), "checkmark.shield.fill");
    EXPECT_EQ(presenter.powerRow().value("title"), "Отключить VPN");
    // The seed's stored choice "de" is listed with 38.4 ms.
    EXPECT_EQ(presenter.serverRow().value("detail"), "🇩🇪 Frankfurt");
    EXPECT_EQ(presenter.serverRow().value("trailing"), "38 мс");
    EXPECT_EQ(presenter.accountTitle(), "demo@kiv.example");
    EXPECT_EQ(presenter.initials(), "D");
    // The emulator offers 0.2.0 to build 1.
    ASSERT_TRUE(presenter.updateReady());
    EXPECT_EQ(presenter.profileSubtitle(), "v0.2.0 готово к установке");
    EXPECT_EQ(presenter.profileSymbol(), "arrow.down.circle.fill");
    ASSERT_TRUE(waitUntil([&] { return state->nativeUpdater()->canCheckForUpdates(); }));
    EXPECT_TRUE(presenter.menuById().value("checkForUpdates").toMap().value("enabled").toBool());
    EXPECT_EQ(presenter.menuById().value("installUpdate").toMap().value("label"), "v0.2.0 готово к установке");

    // A check: the controller asks the service, the status line says so and the power row
    // shows it; while the check runs the check entry is disabled, the ready entry is not.
    kivemu::Fault hold;
    hold.path = kUpdate;
    hold.hold = true;
    emulator.addFault(hold);
    const qsizetype checksBefore = emulator.requestsTo(kUpdate).size();
    presenter.triggerMenuItem(QStringLiteral("checkForUpdates"));
    EXPECT_EQ(state->statusMessage(), QStringLiteral("Открыли проверку обновлений."));
    EXPECT_EQ(presenter.powerRow().value("detail"), "Открыли проверку обновлений.");
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    EXPECT_EQ(emulator.requestsTo(kUpdate).size(), checksBefore + 1);
    ASSERT_TRUE(waitUntil([&] { return !presenter.menuById().value("checkForUpdates").toMap().value("enabled").toBool(); }));
    EXPECT_TRUE(presenter.menuById().value("installUpdate").toMap().value("enabled").toBool());
    // The ready entry runs the same action: no second check while one runs, the notice again.
    presenter.triggerMenuItem(QStringLiteral("installUpdate"));
    EXPECT_EQ(emulator.requestsTo(kUpdate).size(), checksBefore + 1);
    emulator.clearFaults();
    emulator.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return presenter.menuById().value("checkForUpdates").toMap().value("enabled").toBool(); }));

    // The navigation entries ask for their sections.
    QSignalSpy selected(&presenter, &KIVSidebarPresenter::sectionSelected);
    presenter.triggerMenuItem(QStringLiteral("account"));
    presenter.triggerMenuItem(QStringLiteral("settings"));
    presenter.selectSection(QStringLiteral("support"));
    presenter.selectSection(QStringLiteral("Support"));
    ASSERT_EQ(selected.count(), 3);
    EXPECT_EQ(selected[0][0], "account");
    EXPECT_EQ(selected[1][0], "settings");
    EXPECT_EQ(selected[2][0], "support");

    // Sign-out.
    presenter.triggerMenuItem(QStringLiteral("signOut"));
    EXPECT_FALSE(state->isAuthenticated());
    EXPECT_EQ(presenter.accountTitle(), "Войдите в KIV");
    EXPECT_EQ(presenter.initials(), "В");
}

TEST_F(SidebarPresenterTest, HeaderBadgeFollowsTheSignInAndTheEntitlement) {
    build();
    KIVHeaderPresenter header;
    header.setAppState(state.get());
    EXPECT_EQ(header.badgeText(), "Native");
    EXPECT_EQ(header.badgeTone(), "neutral");
    EXPECT_EQ(header.title(), "KIV");
    EXPECT_EQ(header.logoName(), "kiv-logo-header");

    storeSession();
    QSignalSpy changed(&header, &KIVShellPresenter::changed);
    runTask(state->start());
    EXPECT_GE(changed.count(), 1);
    // The seed's entitlement: active, tier "pro".
    EXPECT_EQ(header.badgeText(), "Pro");
    EXPECT_EQ(header.badgeTone(), "good");
}

// The page's rows from the state object, the helper model and the environment.
TEST_F(SettingsPresenterTest, RowsFromTheStateTheHelperAndTheBundle) {
    env.appInfo = KIVAppInfo{QStringLiteral("3.1.4"), 27};
    emulator.addFault(replyWith(kRemote, R"({"routingPolicyVersion":"2026.12.1 ","incidentBanner":"\n  Плановые работы в Амстердаме.  \n"})"));
    startHelper(false);
    startSignedIn();
    KIVSettingsPresenter presenter;
    presenter.setAppState(state.get());
    presenter.setHelper(helper.get());

    EXPECT_TRUE(presenter.hasIncidentBanner());
    EXPECT_EQ(presenter.incidentBannerText(), "Плановые работы в Амстердаме.");
    EXPECT_EQ(rowOf(presenter, "routes").value("value"), "2026.12.1 ");
    EXPECT_EQ(rowOf(presenter, "appVersion").value("value"), "3.1.4");
    EXPECT_EQ(rowOf(presenter, "build").value("value"), "27");
    EXPECT_EQ(rowOf(presenter, "helperStatus").value("value"), "Установлен");
    EXPECT_EQ(rowOf(presenter, "helperStatus").value("tone"), "good");
    EXPECT_EQ(rowOf(presenter, "helperVersion").value("value"), "26");
    EXPECT_EQ(rowOf(presenter, "vpn").value("value"), "disconnected");
    EXPECT_EQ(rowOf(presenter, "vpn").value("symbol"), "xmark.shield");
    // This platform offers no biometrics.
    EXPECT_EQ(rowOf(presenter, "biometricUnlock").value("disabled"), true);
    EXPECT_DOUBLE_EQ(rowOf(presenter, "biometricUnlock").value("opacity").toDouble(), 0.62);
    EXPECT_EQ(rowOf(presenter, "language").value("segments").toList().value(0).toMap().value("selected"), true);

    // The tunnel comes up: the VPN row follows the helper.
    tunnelUp = true;
    runTask(helper->refreshStatus(true));
    EXPECT_EQ(rowOf(presenter, "vpn").value("value"), "connected");
    EXPECT_EQ(rowOf(presenter, "vpn").value("tone"), "good");

    const QVariantMap sections = presenter.sectionsValue();
    EXPECT_EQ(sections.keys(), (QStringList{"application", "helper", "interface", "launch", "security"}));
    EXPECT_EQ(sections.value("launch").toMap().value("title"), "Запуск и VPN");
}

// Each switch writes its stored setting (two of them through their setters); the language
// goes through the state object.
TEST_F(SettingsPresenterTest, SwitchesWriteTheStoredSettings) {
    build();
    KIVSettingsPresenter presenter;
    presenter.setAppState(state.get());

    struct Case {
        const char* row;
        QString key;
        bool value;
        std::function<bool()> read;
        std::optional<QString> status;
    };
    using Key = KIVAppSettings::Key;
    const Case cases[] = {
        {"autoServer", Key::autoServerEnabled, false, [&] { return state->autoServerEnabled(); }, std::nullopt},
        {"antiLeak", Key::antiLeakEnabled, false, [&] { return state->antiLeakEnabled(); }, std::nullopt},
        {"autoRecovery", Key::autoRecoveryEnabled, false, [&] { return state->autoRecoveryEnabled(); }, std::nullopt},
        {"smartRouting", Key::smartRoutingEnabled, false, [&] { return state->smartRoutingEnabled(); },
         QStringLiteral("Полный VPN для всего трафика включен.")},
        {"autoLaunch", Key::autoLaunchEnabled, true, [&] { return state->autoLaunchEnabled(); },
         QStringLiteral("Автозапуск включен.")},
    };
    for (const Case& c : cases) {
        const std::optional<QString> statusBefore = state->statusMessage();
        presenter.setToggle(QString::fromUtf8(c.row), c.value);
        EXPECT_EQ(c.read(), c.value) << c.row;
        EXPECT_EQ(rowOf(presenter, c.row).value("isOn").toBool(), c.value) << c.row;
        EXPECT_EQ(state->statusMessage(), c.status ? c.status : statusBefore) << c.row;
    }
    EXPECT_TRUE(QFile::exists(env.locations.xdgConfigHome + QStringLiteral("/autostart/app.kiv.vpn.native.launch.desktop")));

    // Biometrics are unavailable: the Touch ID hold cannot be switched on.
    presenter.setToggle(QStringLiteral("biometricUnlock"), true);
    EXPECT_FALSE(state->biometricUnlockRequired());
    presenter.setToggle(QStringLiteral("unknown"), true);

    presenter.chooseLanguage(QStringLiteral("en"));
    EXPECT_EQ(state->interfaceLanguage(), "en");
    EXPECT_EQ(state->statusMessage(), QStringLiteral("Language preference saved."));
    EXPECT_EQ(rowOf(presenter, "language").value("segments").toList().value(1).toMap().value("selected"), true);

    // The values reach the settings file.
    ASSERT_TRUE(waitUntil([&] {
        KIVAppSettings stored(env.locations.settingsFile);
        return stored.storedValue(Key::antiLeakEnabled) == QVariant(false) &&
               stored.storedValue(Key::interfaceLanguage) == QVariant(QStringLiteral("en"));
    }));
    KIVAppSettings stored(env.locations.settingsFile);
    for (const Case& c : cases) EXPECT_EQ(stored.storedValue(c.key).toBool(), c.value) << c.row;
}

// With biometrics offered the Touch ID hold is a plain stored setting.
TEST_F(SettingsPresenterTest, TouchIdHoldWithBiometrics) {
    env.biometrics = [] { return BiometricAuthAvailability{true, QStringLiteral("Touch ID")}; };
    build();
    runTask(state->start());
    KIVSettingsPresenter presenter;
    presenter.setAppState(state.get());
    EXPECT_EQ(rowOf(presenter, "biometricUnlock").value("subtitle"), "Разблокировка через Touch ID.");
    EXPECT_EQ(rowOf(presenter, "biometricUnlock").value("disabled"), false);
    presenter.setToggle(QStringLiteral("biometricUnlock"), true);
    EXPECT_TRUE(state->biometricUnlockRequired());
    EXPECT_EQ(rowOf(presenter, "biometricUnlock").value("isOn"), true);
}

}  // namespace
