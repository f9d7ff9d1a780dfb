// The shell's rules as tables: the layout choice and the toolbar, the header's badge, the
// sidebar's rows and menu, and the settings page's rows.
#include "TaskRunner.h"

#include "Models/AppSection.h"
#include "Views/Shell/KIVContentPresenter.h"
#include "Views/Shell/KIVHeaderPresenter.h"
#include "Views/Shell/KIVMenuPresenter.h"
#include "Views/Shell/KIVSettingsPresenter.h"
#include "Views/Shell/KIVSidebarPresenter.h"

#include <QKeySequence>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using Tone = KIVStatusBadge::Tone;

// Wraps a UTF-8 literal as a present optional so the tables can pass text to rules that take
// std::optional<QString>. An empty literal still gives a present value, distinct from
// std::nullopt, and several cases below rely on that difference.
std::optional<QString> text(const char* value) { return QString::fromUtf8(value); }

// Builds a location whose country code is its id upper-cased, so location("de", ...) carries "DE".
// The latency is passed through as given, including NaN and infinity. The flag emoji is left unset
// here; the server-row test fills it in before each call.
VpnLocation location(const char* id, const char* city, std::optional<double> latency) {
    VpnLocation l;
    l.id = QString::fromUtf8(id);
    l.countryCode = l.id.toUpper();
    l.city = QString::fromUtf8(city);
    l.latencyMs = latency;
    return l;
}

}  // namespace

// ---------------------------------------------------------------- layout and toolbar

TEST(ContentRulesTest, LayoutBySignInAndSection) {
    using KIVContentRules::Layout;
    // Signed in, every section gets the same layout. Signed out, only the settings section differs
    // from the sign-in screen.
    for (AppSection section : allAppSections) {
        EXPECT_EQ(KIVContentRules::layout(true, section), Layout::signedIn) << rawValue(section).toStdString();
        EXPECT_EQ(KIVContentRules::layout(false, section),
                  section == AppSection::settings ? Layout::signedOutSettings : Layout::signIn)
            << rawValue(section).toStdString();
    }
    // Each of the three layouts has its own name text, checked one by one.
    EXPECT_EQ(KIVContentRules::layoutText(Layout::signedIn), "signedIn");
    EXPECT_EQ(KIVContentRules::layoutText(Layout::signIn), "signIn");
    EXPECT_EQ(KIVContentRules::layoutText(Layout::signedOutSettings), "signedOutSettings");
}

// The settings button only leaves the settings page while signed out, and then it goes home.
// Signed in, it stays on settings. From any other section it goes to settings whatever the sign-in
// state.
TEST(ContentRulesTest, SettingsButton) {
    struct Case {
        AppSection from;
        bool signedIn;
        AppSection to;
    };
    // Eight cases: the four sections home, account, support and settings, each signed in and
    // signed out.
    const Case cases[] = {
        {AppSection::settings, true, AppSection::settings},
        {AppSection::settings, false, AppSection::home},
        {AppSection::home, false, AppSection::settings},
        {AppSection::home, true, AppSection::settings},
        {AppSection::account, true, AppSection::settings},
        {AppSection::account, false, AppSection::settings},
        {AppSection::support, true, AppSection::settings},
        {AppSection::support, false, AppSection::settings},
    };
    for (const Case& c : cases) {
        // The streamed section name and flag identify which of the eight cases failed.
        EXPECT_EQ(KIVContentRules::afterSettingsButton(c.from, c.signedIn), c.to)
            << rawValue(c.from).toStdString() << " signed in " << c.signedIn;
    }
}

// ---------------------------------------------------------------- header

TEST(HeaderRulesTest, BadgeTable) {
    // Builds an optional entitlement from the four fields the badge reads. Tier and name are moved
    // in unchanged, so nullopt and an empty text stay distinct.
    auto entitlement = [](bool active, bool vpnAccess, std::optional<QString> tier, std::optional<QString> name) {
        Entitlement e;
        e.active = active;
        e.vpnAccess = vpnAccess;
        e.tier = std::move(tier);
        e.displayName = std::move(name);
        return std::optional<Entitlement>(e);
    };
    struct Case {
        const char* name;
        bool signedIn;
        std::optional<Entitlement> entitlement;
        QString text;
        Tone tone;
    };
    // Signed out, the badge is "Native" and neutral whatever is loaded. Signed in with nothing
    // loaded, it is "..." and neutral. Neither active nor VPN access gives "Free" and warning,
    // even with a tier. Either flag gives the good tone, and the text comes from the first of
    // these that is present: the tier capitalized word by word, the display name unchanged, then
    // "Team". An empty tier still wins over the name, so presence, not emptiness, picks the
    // source.
    const Case cases[] = {
        {"signed out", false, entitlement(true, true, text("pro"), text("KIV Pro")), "Native", Tone::neutral},
        {"signed out, nothing loaded", false, std::nullopt, "Native", Tone::neutral},
        {"no entitlement yet", true, std::nullopt, "...", Tone::neutral},
        {"no access, a tier", true, entitlement(false, false, text("pro"), text("KIV Pro")), "Free", Tone::warning},
        {"no access", true, entitlement(false, false, std::nullopt, std::nullopt), "Free", Tone::warning},
        {"VPN access only, nothing else", true, entitlement(false, true, std::nullopt, std::nullopt), "Team", Tone::good},
        {"active, nothing else", true, entitlement(true, false, std::nullopt, std::nullopt), "Team", Tone::good},
        {"tier of two words", true, entitlement(true, true, text("pro plus"), text("KIV")), "Pro Plus", Tone::good},
        {"tier in capitals", true, entitlement(true, false, text("TEAM"), std::nullopt), "Team", Tone::good},
        {"empty tier wins over the name", true, entitlement(true, true, text(""), text("KIV Pro")), "", Tone::good},
        {"display name unchanged", true, entitlement(false, true, std::nullopt, text("kiv PRO")), "kiv PRO", Tone::good},
    };
    for (const Case& c : cases) {
        // The text and the tone are checked separately so a failure shows which of them differs.
        const KIVHeaderRules::Badge badge = KIVHeaderRules::badge(c.signedIn, c.entitlement);
        EXPECT_EQ(badge.text, c.text) << c.name;
        EXPECT_EQ(badge.tone, c.tone) << c.name;
    }
}

// Words are separated by whitespace. Each word's first letter is upper-cased and the rest
// lower-cased, so "PRO PLUS" becomes "Pro Plus". Whitespace runs, tabs and line breaks are kept as
// they are. "ß" upper-cases to "SS", which lengthens the text. A combining accent stays after its
// base letter. A hyphen does not start a word, so "team-yearly" keeps its lowercase y.
TEST(HeaderRulesTest, CapitalizedWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"pro", "Pro"},
        {"pro plus", "Pro Plus"},
        {"PRO PLUS", "Pro Plus"},
        {"  two  spaces\tand\ttab ", "  Two  Spaces\tAnd\tTab "},
        {"line\nbreak", "Line\nBreak"},
        {"премиум план", "Премиум План"},
        {"ßeta", "SSeta"},
        {"e\u0301cole", "E\u0301cole"},
        {"team-yearly", "Team-yearly"},
        {"", ""},
    };
    // The input is also streamed so a failure names the case.
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(KIVHeaderRules::capitalizedWords(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    }
}

// ---------------------------------------------------------------- sidebar

TEST(SidebarRulesTest, NavigationRows) {
    // Every selection yields the same four rows in the same order; only isSelected moves.
    // isSelected is matched by position against allAppSections, so the row order must follow that
    // list's order.
    for (AppSection selected : allAppSections) {
        const QList<KIVSidebarRules::Row> rows = KIVSidebarRules::navigation(selected);
        // This is an ASSERT rather than an EXPECT so the index loop below never reads past the
        // rows or the four-entry icon and title lists.
        ASSERT_EQ(rows.size(), 4);
        const QStringList icons{"house", "person", "message", "gearshape"};
        const QStringList titles{"Главная", "Аккаунт", "Поддержка", "Настройки"};
        for (qsizetype i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].icon, icons[i]);
            EXPECT_EQ(rows[i].title, titles[i]);
            EXPECT_EQ(rows[i].detail, std::nullopt);
            EXPECT_EQ(rows[i].trailing, std::nullopt);
            EXPECT_EQ(rows[i].isSelected, allAppSections[i] == selected);
        }
    }
}

// The icon and title follow the connection state alone. The detail passes the message through when
// connected. A whitespace-only message while disconnecting gives no detail. While disconnected, a
// timeout message is replaced by a fixed retry text, and other messages such as "Status
// refreshed." or "cancelled" give no detail.
TEST(SidebarRulesTest, PowerRowByStateAndMessage) {
    struct Case {
        VpnConnectionState state;
        std::optional<QString> message;
        const char* icon;
        const char* title;
        std::optional<QString> detail;
    };
    const Case cases[] = {
        {VpnConnectionState::connected, text("VPN подключен через Frankfurt"), "checkmark.shield.fill", "Отключить VPN",
         text("VPN подключен через Frankfurt")},
        {VpnConnectionState::connecting, std::nullopt, "hourglass", "Подключается", std::nullopt},
        {VpnConnectionState::disconnecting, text("  "), "hourglass", "Отключается", std::nullopt},
        {VpnConnectionState::disconnected, text("Status refreshed."), "xmark.shield", "Подключить VPN", std::nullopt},
        {VpnConnectionState::disconnected, text("The request timed out."), "xmark.shield", "Подключить VPN",
         text("Сеть отвечает медленно. Повторяем...")},
        {VpnConnectionState::disconnected, text("cancelled"), "xmark.shield", "Подключить VPN", std::nullopt},
    };
    // In every state the power row has no trailing text and is never selected.
    for (const Case& c : cases) {
        const KIVSidebarRules::Row row = KIVSidebarRules::powerRow(c.state, c.message);
        EXPECT_EQ(row.icon, QString::fromUtf8(c.icon)) << c.title;
        EXPECT_EQ(row.title, QString::fromUtf8(c.title));
        EXPECT_EQ(row.detail, c.detail) << c.title;
        EXPECT_EQ(row.trailing, std::nullopt);
        EXPECT_FALSE(row.isSelected);
    }
}

// The stored id is matched against location ids exactly and case-sensitively ("DE" does not find
// "de"), and the first match wins. On a match, the detail is the flag plus the city. The trailing
// text is the latency rounded half away from zero (41.5 gives 42, 0.4 gives 0). It is left out
// when the latency is absent, NaN, infinite, or too large for a 64-bit integer such as 1e19.
// Without a match, the detail is the stored id upper-cased in full, so "straße" becomes "STRASSE".
TEST(SidebarRulesTest, ServerRowNameAndLatency) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        QList<VpnLocation> locations;
        const char* stored;
        const char* detail;
        std::optional<QString> trailing;
    };
    const Case cases[] = {
        {"no locations", {}, "de", "DE", std::nullopt},
        {"no match", {location("nl", "Amsterdam", 44.9)}, "de", "DE", std::nullopt},
        {"case counts", {location("de", "Frankfurt", 38.4)}, "DE", "DE", std::nullopt},
        {"half rounds away from zero", {location("de", "Frankfurt", 41.5)}, "de", "🇩🇪 Frankfurt", text("42 мс")},
        {"below a half rounds down", {location("de", "Frankfurt", 0.4)}, "de", "🇩🇪 Frankfurt", text("0 мс")},
        {"no latency", {location("de", "Frankfurt", std::nullopt)}, "de", "🇩🇪 Frankfurt", std::nullopt},
        {"not a number", {location("de", "Frankfurt", nan)}, "de", "🇩🇪 Frankfurt", std::nullopt},
        {"infinite", {location("de", "Frankfurt", inf)}, "de", "🇩🇪 Frankfurt", std::nullopt},
        {"beyond 64 bits", {location("de", "Frankfurt", 1e19)}, "de", "🇩🇪 Frankfurt", std::nullopt},
        {"first match wins",
         {location("nl", "Amsterdam", 10), location("de", "Frankfurt", 20), location("de", "Berlin", 30)},
         "de", "🇩🇪 Frankfurt", text("20 мс")},
        {"stored id upper-cased in full", {}, "straße", "STRASSE", std::nullopt},
    };
    // Each case is copied rather than bound by reference so that its locations can be given the
    // flag before the call.
    for (Case c : cases) {
        for (VpnLocation& l : c.locations) l.flagEmoji = QStringLiteral("🇩🇪");
        const KIVSidebarRules::Row row = KIVSidebarRules::serverRow(c.locations, QString::fromUtf8(c.stored));
        EXPECT_EQ(row.icon, "server.rack");
        EXPECT_EQ(row.title, "Сервер");
        EXPECT_EQ(row.detail, QString::fromUtf8(c.detail)) << c.name;
        EXPECT_EQ(row.trailing, c.trailing) << c.name;
    }
}

// initials takes the first non-whitespace character and upper-cases it, so leading spaces are
// skipped and "élise" gives "É". An empty or blank title gives "K". Upper-casing can lengthen the
// result: "ß" gives "SS", and a combining accent stays with its base letter.
TEST(SidebarRulesTest, InitialsAndProfileSubtitle) {
    const std::pair<const char*, const char*> initials[] = {
        {"demo@kiv.example", "D"},
        {"Anna@kiv.example", "A"},
        {"   ", "K"},
        {"\n\t ", "K"},
        {"", "K"},
        {"  élise@kiv.example", "É"},
        {"ßen@kiv.example", "SS"},
        {"e\u0301mile", "E\u0301"},
        {"юрий@kiv.example", "Ю"},
        {"Войдите в KIV", "В"},
    };
    for (const auto& [title, expected] : initials) {
        EXPECT_EQ(KIVSidebarRules::initials(QString::fromUtf8(title)), QString::fromUtf8(expected)) << title;
    }

    // The ready-update text wins when present. Otherwise the subtitle is "VPN активен" only when
    // connected; connecting, disconnecting and disconnected all give "KIV Native".
    struct Case {
        std::optional<QString> ready;
        VpnConnectionState state;
        const char* subtitle;
    };
    const Case cases[] = {
        {text("v0.2.0 готово к установке"), VpnConnectionState::connected, "v0.2.0 готово к установке"},
        {std::nullopt, VpnConnectionState::connected, "VPN активен"},
        {std::nullopt, VpnConnectionState::connecting, "KIV Native"},
        {std::nullopt, VpnConnectionState::disconnecting, "KIV Native"},
        {std::nullopt, VpnConnectionState::disconnected, "KIV Native"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KIVSidebarRules::profileSubtitle(c.ready, c.state), QString::fromUtf8(c.subtitle));
    }
}

TEST(SidebarRulesTest, ProfileMenuEntries) {
    // Flattens the items to their ids so that order and divider placement compare in one step.
    auto ids = [](const QList<KIVSidebarRules::MenuItem>& items) {
        QStringList out;
        for (const auto& item : items) out << item.id;
        return out;
    };
    // With no update ready: six entries with two dividers. Only the settings entry has a non-empty
    // fourth field, the "Ctrl+," hint.
    const auto plain = KIVSidebarRules::profileMenu(std::nullopt, true);
    EXPECT_EQ(ids(plain), (QStringList{"account", "settings", "divider", "checkForUpdates", "divider", "signOut"}));
    EXPECT_EQ(plain[0], (KIVSidebarRules::MenuItem{"account", "Личная учетная запись", "person.crop.circle", "", true}));
    EXPECT_EQ(plain[1], (KIVSidebarRules::MenuItem{"settings", "Настройки", "gearshape", "Ctrl+,", true}));
    EXPECT_EQ(plain[3], (KIVSidebarRules::MenuItem{"checkForUpdates", "Проверить обновления",
                                                   "arrow.triangle.2.circlepath", "", true}));
    EXPECT_EQ(plain[5], (KIVSidebarRules::MenuItem{"signOut", "Выйти", "rectangle.portrait.and.arrow.right", "", true}));

    // An update ready: its entry above the check, never disabled; the check follows the flag.
    const auto ready = KIVSidebarRules::profileMenu(text("v0.2.0 готово к установке"), false);
    // The install entry is inserted just before the check entry, so every later index shifts by
    // one: sign-out moves from index 5 to index 6.
    EXPECT_EQ(ids(ready),
              (QStringList{"account", "settings", "divider", "installUpdate", "checkForUpdates", "divider", "signOut"}));
    EXPECT_EQ(ready[3], (KIVSidebarRules::MenuItem{"installUpdate", "v0.2.0 готово к установке",
                                                   "arrow.down.circle.fill", "", true}));
    // The check entry's enabled state follows profileMenu's second argument. The install, account,
    // settings and sign-out entries stay enabled even when it is false.
    EXPECT_FALSE(ready[4].enabled);
    EXPECT_TRUE(ready[0].enabled && ready[1].enabled && ready[6].enabled);
}

// ---------------------------------------------------------------- settings page

namespace {

// Searches every section's rows in order and returns the first row with the given id, or nullptr
// if none has it. The pointer refers into the caller's list, so it is valid only while that list
// lives.
const KIVSettingsRules::Row* findRow(const QList<KIVSettingsRules::Section>& sections, const QString& id) {
    for (const auto& section : sections) {
        for (const auto& row : section.rows) {
            if (row.id == id) return &row;
        }
    }
    return nullptr;
}

}  // namespace

TEST(SettingsRulesTest, SectionsAndRowsOfAFirstRun) {
    using Kind = KIVSettingsRules::Row::Kind;
    // Default inputs stand for a first run. The five expected sections, their titles and their row
    // order are checked below.
    const QList<KIVSettingsRules::Section> sections = KIVSettingsRules::sections({});

    struct Expected {
        const char* section;
        const char* title;
        QStringList rows;
    };
    const Expected expected[] = {
        {"launch", "Запуск и VPN", {"autoLaunch", "autoServer", "smartRouting", "antiLeak", "autoRecovery"}},
        {"security", "Безопасность", {"biometricUnlock"}},
        {"interface", "Интерфейс", {"language"}},
        {"helper", "Системный helper", {"helperStatus", "helperVersion", "vpn"}},
        {"application", "Приложение", {"appVersion", "build", "channel", "core", "routes", "apiClient", "schema"}},
    };
    // This is an ASSERT so the five-entry expected array is never indexed past its end.
    ASSERT_EQ(sections.size(), 5);
    for (qsizetype i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].id, expected[i].section);
        EXPECT_EQ(sections[i].title, QString::fromUtf8(expected[i].title));
        QStringList ids;
        for (const auto& row : sections[i].rows) ids << row.id;
        EXPECT_EQ(ids, expected[i].rows) << expected[i].section;
    }

    // Switch rows: symbol, title, subtitle, value; none disabled but Touch ID without biometrics.
    struct Toggle {
        const char* id;
        const char* symbol;
        const char* title;
        const char* subtitle;
        bool isOn;
    };
    const Toggle toggles[] = {
        {"autoLaunch", "power", "Запускать вместе с macOS", "Автозапуск выключен.", false},
        {"autoServer", "sparkles", "Автовыбор сервера", "Выбирать ближайший доступный узел.", true},
        {"smartRouting", "globe.europe.africa", "Умный режим", "Российские сервисы идут без VPN.", true},
        {"antiLeak", "lock.shield", "Anti-leak", "Защита от утечек при сбоях.", true},
        {"autoRecovery", "arrow.triangle.2.circlepath", "Автовосстановление", "Проверять и поднимать туннель автоматически.", true},
    };
    // On a first run, launch at login is off and the other four switches are on. Every switch is
    // enabled and drawn at full opacity.
    for (const Toggle& t : toggles) {
        const auto* row = findRow(sections, t.id);
        ASSERT_NE(row, nullptr) << t.id;
        EXPECT_EQ(row->kind, Kind::toggle);
        EXPECT_EQ(row->symbol, t.symbol);
        EXPECT_EQ(row->title, QString::fromUtf8(t.title));
        EXPECT_EQ(row->subtitle, QString::fromUtf8(t.subtitle));
        EXPECT_EQ(row->isOn, t.isOn) << t.id;
        EXPECT_FALSE(row->disabled) << t.id;
        EXPECT_EQ(row->opacity, 1);
    }

    const auto* language = findRow(sections, "language");
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->kind, Kind::language);
    EXPECT_EQ(language->symbol, "character.bubble");
    EXPECT_EQ(language->title, "Язык");
    EXPECT_EQ(language->subtitle, "Язык интерфейса.");
    // The segments are compared as a whole: code, label and selection, in the order ru then en,
    // with ru selected by default.
    EXPECT_EQ(language->segments, (QList<KIVSettingsRules::Segment>{{"ru", "Русский", true}, {"en", "English", false}}));

    // The application's facts.
    struct Info {
        const char* id;
        const char* symbol;
        const char* title;
        const char* value;
    };
    // The values the application rows show when neither appInfo nor a remote configuration is
    // given.
    const Info infos[] = {
        {"appVersion", "app.badge", "Версия", "0.1.0"},
        {"build", "hammer", "Build", "1"},
        {"channel", "point.3.connected.trianglepath.dotted", "Канал", "stable"},
        {"core", "cpu", "Ядро", "0.1.0"},
        {"routes", "network", "Маршруты", "2026.06.22.1"},
        {"apiClient", "curlybraces", "API клиент", "native-macos-1"},
        {"schema", "doc.badge.gearshape", "Схема", "1"},
    };
    for (const Info& info : infos) {
        const auto* row = findRow(sections, info.id);
        ASSERT_NE(row, nullptr) << info.id;
        EXPECT_EQ(row->kind, Kind::info);
        EXPECT_EQ(row->symbol, info.symbol);
        EXPECT_EQ(row->title, QString::fromUtf8(info.title));
        EXPECT_EQ(row->value, QString::fromUtf8(info.value)) << info.id;
        EXPECT_EQ(row->tone, Tone::neutral);
    }
}

// Two switch subtitles follow their values: launch at login on and smart routing off each pick a
// different text than on a first run.
TEST(SettingsRulesTest, SwitchSubtitlesFollowTheirValues) {
    KIVSettingsRules::Inputs in;
    in.autoLaunchEnabled = true;
    in.smartRoutingEnabled = false;
    in.interfaceLanguage = QStringLiteral("en");
    const auto sections = KIVSettingsRules::sections(in);
    EXPECT_EQ(findRow(sections, "autoLaunch")->subtitle, "Приложение откроется после входа.");
    EXPECT_TRUE(findRow(sections, "autoLaunch")->isOn);
    EXPECT_EQ(findRow(sections, "smartRouting")->subtitle, "Весь трафик идет через VPN.");
    EXPECT_FALSE(findRow(sections, "smartRouting")->isOn);
    EXPECT_EQ(findRow(sections, "language")->segments,
              (QList<KIVSettingsRules::Segment>{{"ru", "Русский", false}, {"en", "English", true}}));

    // A value that is neither code selects no segment.
    in.interfaceLanguage = QStringLiteral("EN");
    // The language is compared exactly and case-sensitively, so "EN" selects neither segment.
    const auto other = KIVSettingsRules::sections(in);
    for (const auto& segment : findRow(other, "language")->segments) EXPECT_FALSE(segment.selected);
}

// isOn mirrors the stored value even when biometrics are unavailable. Unavailability disables the
// row, fades it to 0.62 and replaces the subtitle. When biometrics are available, the subtitle
// names the method given in the availability's second field.
TEST(SettingsRulesTest, TouchIdRow) {
    struct Case {
        const char* name;
        BiometricAuthAvailability biometrics;
        bool stored;
        const char* subtitle;
        bool disabled;
        qreal opacity;
    };
    const Case cases[] = {
        {"unavailable, stored true stays on", {false, "биометрии"}, true, "Биометрия недоступна на этом Mac.", true, 0.62},
        {"unavailable, off", {false, "Touch ID"}, false, "Биометрия недоступна на этом Mac.", true, 0.62},
        {"Touch ID", {true, "Touch ID"}, false, "Разблокировка через Touch ID.", false, 1},
        {"Face ID, on", {true, "Face ID"}, true, "Разблокировка через Face ID.", false, 1},
    };
    for (const Case& c : cases) {
        KIVSettingsRules::Inputs in;
        in.biometrics = c.biometrics;
        in.biometricUnlockRequired = c.stored;
        const auto sections = KIVSettingsRules::sections(in);
        const auto* row = findRow(sections, "biometricUnlock");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->symbol, "touchid");
        EXPECT_EQ(row->title, "Touch ID при запуске");
        EXPECT_EQ(row->subtitle, QString::fromUtf8(c.subtitle)) << c.name;
        EXPECT_EQ(row->isOn, c.stored) << c.name;
        EXPECT_EQ(row->disabled, c.disabled) << c.name;
        EXPECT_DOUBLE_EQ(row->opacity, c.opacity) << c.name;
    }
}

// The status is "Установлен" with the good tone only when the install state's second field is
// true. The "outdated files" case has it false and gets a warning, while "blank version" has a
// false third field and still gets good. The version is trimmed, and a blank or absent version
// shows "unknown". The VPN row's symbol follows the state as the sidebar's power row does; its
// value is the state's raw name, with the good tone only when connected.
TEST(SettingsRulesTest, HelperRows) {
    struct Case {
        const char* name;
        std::optional<KIVHelperInstallState> install;
        VpnConnectionState state;
        const char* status;
        Tone statusTone;
        const char* version;
        const char* vpnSymbol;
        const char* vpnValue;
        Tone vpnTone;
    };
    const Case cases[] = {
        {"never installed", std::nullopt, VpnConnectionState::disconnected, "Требует проверки", Tone::warning,
         "unknown", "xmark.shield", "disconnected", Tone::neutral},
        {"current", KIVHelperInstallState{" 26\n", true, true, "/h"}, VpnConnectionState::connected, "Установлен",
         Tone::good, "26", "checkmark.shield.fill", "connected", Tone::good},
        {"outdated files", KIVHelperInstallState{"25", false, true, "/h"}, VpnConnectionState::connecting,
         "Требует проверки", Tone::warning, "25", "hourglass", "connecting", Tone::neutral},
        {"blank version", KIVHelperInstallState{" \n\t", true, false, "/h"}, VpnConnectionState::disconnecting,
         "Установлен", Tone::good, "unknown", "hourglass", "disconnecting", Tone::neutral},
    };
    for (const Case& c : cases) {
        KIVSettingsRules::Inputs in;
        in.installState = c.install;
        in.vpnState = c.state;
        const auto sections = KIVSettingsRules::sections(in);
        const auto* status = findRow(sections, "helperStatus");
        const auto* version = findRow(sections, "helperVersion");
        const auto* vpn = findRow(sections, "vpn");
        ASSERT_TRUE(status && version && vpn);
        EXPECT_EQ(status->symbol, "checkmark.shield");
        EXPECT_EQ(status->title, "Статус");
        EXPECT_EQ(status->value, QString::fromUtf8(c.status)) << c.name;
        EXPECT_EQ(status->tone, c.statusTone) << c.name;
        EXPECT_EQ(version->symbol, "number");
        EXPECT_EQ(version->title, "Версия");
        EXPECT_EQ(version->value, QString::fromUtf8(c.version)) << c.name;
        EXPECT_EQ(version->tone, Tone::neutral);
        EXPECT_EQ(vpn->title, "VPN");
        EXPECT_EQ(vpn->symbol, c.vpnSymbol) << c.name;
        EXPECT_EQ(vpn->value, c.vpnValue) << c.name;
        EXPECT_EQ(vpn->tone, c.vpnTone) << c.name;
    }
}

// The banner is trimmed at both ends, inner line breaks are kept, and a blank or empty banner
// counts as absent. The routing version is used untrimmed, trailing space included, unless it is
// blank, empty or absent, in which case the built-in value is shown. The routes row always shows
// the same value as remoteRoutingPolicyVersion.
TEST(SettingsRulesTest, BannerAndRoutingPolicyVersion) {
    auto config = [](std::optional<QString> banner, std::optional<QString> routing) {
        AppRemoteConfig c;
        c.incidentBanner = std::move(banner);
        c.routingPolicyVersion = std::move(routing);
        return std::optional<AppRemoteConfig>(c);
    };
    struct Case {
        const char* name;
        std::optional<AppRemoteConfig> config;
        std::optional<QString> banner;
        const char* routes;
    };
    const Case cases[] = {
        {"no remote configuration", std::nullopt, std::nullopt, "2026.06.22.1"},
        {"neither value", config(std::nullopt, std::nullopt), std::nullopt, "2026.06.22.1"},
        {"blank banner, blank version", config(text(" \n \t\r\n"), text(" \n")), std::nullopt, "2026.06.22.1"},
        {"empty texts", config(text(""), text("")), std::nullopt, "2026.06.22.1"},
        {"trimmed banner, version kept with its space", config(text("\n  Работы в Амстердаме  \n"), text("2026.12.1 ")),
         text("Работы в Амстердаме"), "2026.12.1 "},
        {"inner line breaks stay", config(text(" a\nb "), text("v2")), text("a\nb"), "v2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KIVSettingsRules::incidentBanner(c.config), c.banner) << c.name;
        EXPECT_EQ(KIVSettingsRules::remoteRoutingPolicyVersion(c.config), QString::fromUtf8(c.routes)) << c.name;
        KIVSettingsRules::Inputs in;
        in.remoteConfig = c.config;
        // The sections list here is a temporary that lives until the end of this full expression,
        // so the row pointer is read within its lifetime.
        EXPECT_EQ(findRow(KIVSettingsRules::sections(in), "routes")->value, QString::fromUtf8(c.routes)) << c.name;
    }
}

// The version and build come from appInfo verbatim. An empty version is shown empty, and a
// negative build is printed as a signed decimal.
TEST(SettingsRulesTest, ApplicationFactsFromTheBundle) {
    KIVSettingsRules::Inputs in;
    in.appInfo = KIVAppInfo{QStringLiteral("2.3.4"), 9001};
    const auto sections = KIVSettingsRules::sections(in);
    EXPECT_EQ(findRow(sections, "appVersion")->value, "2.3.4");
    EXPECT_EQ(findRow(sections, "build")->value, "9001");
    in.appInfo = KIVAppInfo{QString(), -12};
    const auto odd = KIVSettingsRules::sections(in);
    EXPECT_EQ(findRow(odd, "appVersion")->value, "");
    EXPECT_EQ(findRow(odd, "build")->value, "-12");
}

// A menu item's shortcut hint, from each form QML holds a shortcut in.
TEST(MenuRulesTest, ShortcutHints) {
    // shortcutText takes an empty variant, a string, a QKeySequence, or a standard key passed as
    // an int. A standard key is turned into its portable text, so the expected "Ctrl+C" holds
    // where Copy maps to that combination. An empty string gives an empty hint.
    struct Row {
        const char* name;
        QVariant shortcut;
        QString hint;
    } rows[] = {
        {"none", QVariant(), ""},
        {"text", QVariant(QStringLiteral("Ctrl+,")), "Ctrl+,"},
        {"text with a letter", QVariant(QStringLiteral("Ctrl+K")), "Ctrl+K"},
        {"key sequence", QVariant::fromValue(QKeySequence(QStringLiteral("Ctrl+R"))), "Ctrl+R"},
        {"standard key", QVariant(int(QKeySequence::Copy)), "Ctrl+C"},
        {"empty text", QVariant(QString()), ""},
    };
    for (const Row& row : rows) {
        // SCOPED_TRACE labels any failure with the row name. Converting both sides to std::string
        // makes gtest print readable text on a mismatch.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KIVMenuPresenter::shortcutText(row.shortcut).toStdString(), row.hint.toStdString());
    }
}
