/*
 * Table-driven checks of the screens' pure rules: the home panel's server title, latency pill,
 * traffic text and footer; the power hero's look per connection state and busy flag; the presenter
 * that swaps that look's label; the server picker's rows and its list model; and the sign-in
 * faces. Each test lists cases in a local struct array and runs the function under test once per
 * case, with SCOPED_TRACE naming the case so a failure points at its row. The helpers in the
 * anonymous namespace build the location fixtures and present-but-possibly-empty texts that every
 * table shares. The presenter and model tests count signals with QSignalSpy after each call, so
 * the order of their calls is part of what they check.
 */
#include "Views/Home/HomePanelRules.h"
#include "Views/Home/HomePresenters.h"
#include "Views/Home/PowerHeroLook.h"
#include "Views/Home/ServerPickerRules.h"
#include "Views/Home/ServerPickerRowsModel.h"
#include "Views/Kit/KIVByteCountFormatter.h"
#include "Views/Kit/KIVTheme.h"
#include "Views/SignIn/SignInRules.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Builds a location fixture whose country code is the id upper-cased, whose availability is always
// "available" and which, unless told otherwise, is "online" with 3 healthy nodes and no latency;
// location("de", "Frankfurt") gives country code "DE".
VpnLocation location(const char* id, const char* city, std::optional<double> latency = std::nullopt,
                     const char* status = "online", qint64 nodes = 3) {
    VpnLocation l;
    l.id = QString::fromUtf8(id);
    // The picker's "latency infinite" case, with an empty city, expects the title "FI", which
    // comes from this derived code.
    l.countryCode = l.id.toUpper();
    l.city = QString::fromUtf8(city);
    l.availability = QStringLiteral("available");
    l.status = QString::fromUtf8(status);
    l.healthyNodes = nodes;
    l.latencyMs = latency;
    return l;
}

// Wraps a literal in an engaged optional, so a table can tell text("") (present but empty) from
// std::nullopt (absent).
std::optional<QString> text(const char* s) {
    return QString::fromUtf8(s);
}

// Non-finite latencies that the pill and row rules must turn into no text at all.
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// The chip's title: a manual choice by its listed name, else the helper's endpoint as it is,
// else the stored id upper-cased; ids compare exactly.
TEST(HomePanelRules, ServerTitle) {
    // "de" is listed twice so that cases can check that the first listed entry, Frankfurt, wins
    // over Berlin.
    const QList<VpnLocation> listed = {location("de", "Frankfurt"), location("nl", "Amsterdam"),
                                       location("de", "Berlin")};
    struct Case {
        const char* name;
        const char* mode;
        const char* stored;
        QList<VpnLocation> locations;
        std::optional<QString> endpoint;
        const char* title;
    };
    // Only the exact mode "manual" with an exactly matching listed id gives a city; "Manual" and
    // the stored "DE" both fall through. "straße" upper-cases to "STRASSE" under
    // QString::toUpper's full case mapping, so the fallback may be longer than the id.
    const Case cases[] = {
        {"manual, listed: its name", "manual", "nl", listed, text("203.0.113.5:51820"), "Amsterdam"},
        {"manual, listed twice: the first", "manual", "de", listed, std::nullopt, "Frankfurt"},
        {"manual, other case: not listed", "manual", "DE", listed, std::nullopt, "DE"},
        {"manual, not listed: the endpoint", "manual", "fi", listed, text("203.0.113.5:51820"), "203.0.113.5:51820"},
        {"manual, empty list, no endpoint", "manual", "fi", {}, std::nullopt, "FI"},
        {"auto, listed: the endpoint", "auto", "nl", listed, text("203.0.113.5:51820"), "203.0.113.5:51820"},
        {"auto, blank endpoint counts", "auto", "nl", listed, text("   "), "   "},
        {"auto, empty endpoint: the id", "auto", "nl", listed, text(""), "NL"},
        {"auto, no endpoint: the id", "auto", "nl", listed, std::nullopt, "NL"},
        {"another mode", "Manual", "nl", listed, std::nullopt, "NL"},
        {"full case mapping", "auto", "straße", {}, std::nullopt, "STRASSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode and stored id are passed as QStrings built from the case's UTF-8 literals; the
        // endpoint goes through untouched, so blank and empty strings reach the rule as they are.
        EXPECT_EQ(HomePanelRules::serverTitle(QString::fromUtf8(c.mode), QString::fromUtf8(c.stored), c.locations,
                                              c.endpoint),
                  QString::fromUtf8(c.title));
    }
}

// The pill belongs to the stored location, whatever the mode, and shows only a whole number
// within the signed 64-bit range.
TEST(HomePanelRules, LatencyPill) {
    struct Case {
        std::optional<double> latency;
        std::optional<QString> pill;
    };
    // Rounding halves away from zero: 12.5 gives 13, 12.49 gives 12, -0.4 gives 0, -0.5 gives -1.
    // -2^63 is exactly representable and in range, whereas 2^63 (9223372036854775808.0) is one
    // past the signed maximum and gives nothing, as 1e300 does.
    const Case cases[] = {
        {12.5, text("13 мс")},
        {12.49, text("12 мс")},
        {0, text("0 мс")},
        {-0.4, text("0 мс")},
        {-0.5, text("-1 мс")},
        {-9223372036854775808.0, text("-9223372036854775808 мс")},
        {std::nullopt, std::nullopt},
        {kNaN, std::nullopt},
        {kInf, std::nullopt},
        {-kInf, std::nullopt},
        {1e300, std::nullopt},
        {9223372036854775808.0, std::nullopt},
    };
    for (const Case& c : cases) {
        // An absent latency shows as -1 in the trace; the trace is only a label and plays no part
        // in the comparison.
        SCOPED_TRACE(c.latency.value_or(-1));
        // An "nl" entry with 80 ms comes first, so the pill must be found by the stored id "de"
        // rather than by position.
        const QList<VpnLocation> locations = {location("nl", "Amsterdam", 80), location("de", "Frankfurt", c.latency)};
        EXPECT_EQ(HomePanelRules::latencyPill(QStringLiteral("de"), locations), c.pill);
    }
    // The first listed entry of the id; none for an id that is not listed exactly.
    const QList<VpnLocation> twice = {location("de", "Frankfurt", 20), location("de", "Berlin", 30)};
    EXPECT_EQ(HomePanelRules::latencyPill(QStringLiteral("de"), twice), text("20 мс"));
    // Upper-case "DE" finds no entry: ids compare case-sensitively.
    EXPECT_EQ(HomePanelRules::latencyPill(QStringLiteral("DE"), twice), std::nullopt);
    EXPECT_EQ(HomePanelRules::latencyPill(QStringLiteral("de"), {}), std::nullopt);
}

// Counters past the signed maximum show as that maximum.
TEST(HomePanelRules, TrafficTextCapsAtTheSignedMaximum) {
    // 2^63 - 1, the largest value the formatter's signed input can take.
    const quint64 signedMax = quint64(std::numeric_limits<qint64>::max());
    EXPECT_EQ(HomePanelRules::trafficText(0), KIVByteCountFormatter::trafficText(0));
    // The unsigned maximum must format exactly as the formatter formats the signed maximum.
    EXPECT_EQ(HomePanelRules::trafficText(std::numeric_limits<quint64>::max()),
              KIVByteCountFormatter::trafficText(signedMax));
    // signedMax + 1 is 2^63, still valid in quint64, and must read the same as the maximum.
    EXPECT_EQ(HomePanelRules::trafficText(signedMax + 1), HomePanelRules::trafficText(signedMax));
    // signedMax minus 10^18 is about 8.2e18, below the cap, so it must format differently; a rule
    // that capped too early would fail here.
    EXPECT_NE(HomePanelRules::trafficText(signedMax - 1'000'000'000'000'000'000), HomePanelRules::trafficText(signedMax));
}

// The status line when it maps to a text; else, while not connected, the helper's message
// as it maps; else nothing.
TEST(HomePanelRules, FooterMessage) {
    using S = VpnConnectionState;
    struct Case {
        const char* name;
        std::optional<QString> status;
        S state;
        std::optional<QString> helperMessage;
        std::optional<QString> footer;
    };
    // A status is trimmed before use and may be mapped to a fixed text ("The request timed out."
    // becomes the slow-network line); "cancelled" and "Status refreshed." map to nothing. Only
    // then, and only when the state is not connected, is the helper's message tried under the same
    // mapping.
    const Case cases[] = {
        {"status shown", text("Выбран сервер: Frankfurt."), S::connected, text("VPN подключен."), text("Выбран сервер: Frankfurt.")},
        {"status trimmed", text("  \n Готово. \t"), S::disconnected, std::nullopt, text("Готово.")},
        {"status mapped", text("The request timed out."), S::disconnected, std::nullopt, text("Сеть отвечает медленно. Повторяем...")},
        {"blank status, helper's message", text(" \n "), S::disconnected, text("VPN отключен."), text("VPN отключен.")},
        {"no status, helper's message mapped", std::nullopt, S::connecting, text("command failed: socket"), text("Helper запускается...")},
        {"status maps to nothing, helper's message", text("cancelled"), S::disconnecting, text("VPN отключен."), text("VPN отключен.")},
        {"status maps to nothing, helper's maps to nothing", text("Status refreshed."), S::disconnected, text("cancelled"), std::nullopt},
        {"connected: never the helper's message", std::nullopt, S::connected, text("VPN подключен."), std::nullopt},
        {"connected, status maps to nothing", text("cancelled"), S::connected, text("VPN подключен."), std::nullopt},
        {"blank helper message", std::nullopt, S::disconnected, text("  "), std::nullopt},
        {"nothing at all", std::nullopt, S::disconnected, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HomePanelRules::footerMessage(c.status, c.state, c.helperMessage), c.footer);
    }
}

// Title, subtitle, label, accent, spinner and the label's identity for every state and busy
// flag. The control is never disabled: what a press means is the power toggle's business.
TEST(PowerHeroLook, TextsAccentAndSpinnerForEveryStateAndBusyFlag) {
    using S = VpnConnectionState;
    // Connected takes this green accent; every other state takes the theme's cyan.
    const QColor green = powerHeroSystemGreen();
    const QColor cyan = KIVTheme::kivCyan();
    struct Case {
        S state;
        const char* title;
        const char* subtitle;
        const char* label;
        QColor accent;
    };
    // Disconnecting shares disconnected's title and label and differs only in its subtitle; only
    // connected's label offers to disconnect.
    const Case cases[] = {
        {S::connected, "Отключить", "VPN активен", "Отключить VPN", green},
        {S::connecting, "Отменить", "Ждем handshake", "Подключить VPN", cyan},
        {S::disconnecting, "Подключить", "Завершаем", "Подключить VPN", cyan},
        {S::disconnected, "Подключить", "VPN выключен", "Подключить VPN", cyan},
    };
    for (const Case& c : cases) {
        for (const bool busy : {false, true}) {
            // The trace names the state's raw value and the busy flag, so each of the eight
            // combinations is identifiable.
            SCOPED_TRACE(testing::Message() << rawValue(c.state).toStdString() << " busy " << busy);
            const PowerHeroLook look = PowerHeroLook::of(c.state, busy);
            EXPECT_EQ(look.title, QString::fromUtf8(c.title));
            EXPECT_EQ(look.subtitle, QString::fromUtf8(c.subtitle));
            EXPECT_EQ(look.accessibilityLabel, QString::fromUtf8(c.label));
            EXPECT_EQ(look.accent, c.accent);
            EXPECT_EQ(look.showsSpinner, busy);
            // The identity is the state's raw value with "-true" or "-false" appended, so a change
            // of either the state or the busy flag gives a new identity.
            EXPECT_EQ(look.labelIdentity, rawValue(c.state) + (busy ? QStringLiteral("-true") : QStringLiteral("-false")));
            // Only the spinner and the label's identity follow the busy flag.
            PowerHeroLook idle = PowerHeroLook::of(c.state, false);
            // Copying the two busy-dependent fields onto the idle look and comparing whole structs
            // checks that no other field depends on the busy flag; this relies on PowerHeroLook's
            // equality covering every field.
            idle.showsSpinner = look.showsSpinner;
            idle.labelIdentity = look.labelIdentity;
            EXPECT_EQ(idle, look);
        }
    }
}

// The values each layer takes per state; disconnecting swings the other way round.
TEST(PowerHeroLook, LayerValuesPerState) {
    using S = VpnConnectionState;
    // The steady ring colour is given by its sRGB components; the moving one is the theme's cyan
    // at 0.92 opacity.
    const QColor steady = KIVTheme::srgb(0.207, 0.902, 0.957);
    const QColor moving = KIVTheme::withOpacity(KIVTheme::kivCyan(), 0.92);
    struct Case {
        S state;
        int swingMs, orbitMs;
        double discFill, discShadowOpacity, discShadowRadius;
        double pulse0, pulse1, halo0, halo1, haloOpacity0, haloOpacity1, arc;
        QColor ring;
        double ringWidth, buttonShadowOpacity, buttonShadowRadius, buttonScale, response, damping;
    };
    // Columns follow the struct's field order. In the disconnecting row the at-rest pulse and halo
    // values exceed the swung ones and the halo opacity falls, so its breathing runs inward, and
    // its orbit turns more slowly (1450 ms against 1050).
    const Case cases[] = {
        {S::connected, 1900, 1050, 0.16, 0.26, 12, 0.99, 1.025, 1.0, 1.04, 0.38, 0.64, 0, steady, 7, 0.34, 12, 1.0, 0.24, 0.85},
        {S::connecting, 820, 1050, 0.1, 0.34, 20, 0.97, 1.055, 0.98, 1.08, 0.34, 0.86, 0.96, moving, 8, 0.42, 18, 1.02, 0.32, 0.68},
        {S::disconnecting, 1050, 1450, 0.1, 0.34, 20, 1.045, 0.985, 1.1, 1.02, 0.84, 0.52, 0.96, moving, 8, 0.42, 18, 0.985, 0.36, 0.78},
        {S::disconnected, 2400, 1050, 0.1, 0.26, 12, 0.985, 1.01, 0.99, 1.03, 0.22, 0.34, 0, steady, 7, 0.34, 12, 1.0, 0.24, 0.85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.state).toStdString());
        const PowerHeroLook l = PowerHeroLook::of(c.state, false);
        EXPECT_EQ(l.swingMs, c.swingMs);
        EXPECT_EQ(l.orbitTurnMs, c.orbitMs);
        EXPECT_DOUBLE_EQ(l.discFillOpacity, c.discFill);
        EXPECT_DOUBLE_EQ(l.discShadowOpacity, c.discShadowOpacity);
        EXPECT_DOUBLE_EQ(l.discShadowRadius, c.discShadowRadius);
        EXPECT_DOUBLE_EQ(l.pulseScaleAtRest, c.pulse0);
        EXPECT_DOUBLE_EQ(l.pulseScaleSwung, c.pulse1);
        EXPECT_DOUBLE_EQ(l.haloScaleAtRest, c.halo0);
        EXPECT_DOUBLE_EQ(l.haloScaleSwung, c.halo1);
        EXPECT_DOUBLE_EQ(l.haloOpacityAtRest, c.haloOpacity0);
        EXPECT_DOUBLE_EQ(l.haloOpacitySwung, c.haloOpacity1);
        EXPECT_DOUBLE_EQ(l.orbitArcOpacity, c.arc);
        EXPECT_EQ(l.ringColor, c.ring);
        EXPECT_DOUBLE_EQ(l.ringWidth, c.ringWidth);
        EXPECT_DOUBLE_EQ(l.buttonShadowOpacity, c.buttonShadowOpacity);
        EXPECT_DOUBLE_EQ(l.buttonShadowRadius, c.buttonShadowRadius);
        EXPECT_DOUBLE_EQ(l.buttonScale, c.buttonScale);
        EXPECT_DOUBLE_EQ(l.springResponseSeconds, c.response);
        EXPECT_DOUBLE_EQ(l.springDampingFraction, c.damping);
    }
}

// The breathing's steps per swing: the fewest with which no step moves the disc's or the
// halo's edge by more than half a pixel or changes the halo by more than a shade; here the
// halo's colour decides for every state.
TEST(PowerHeroLook, BreathingSteps) {
    using S = VpnConnectionState;
    // The step counts are the same whether or not the look is busy; both are checked below.
    const std::pair<S, int> cases[] = {{S::connected, 19}, {S::connecting, 43}, {S::disconnecting, 26}, {S::disconnected, 10}};
    for (const auto& [state, steps] : cases) {
        SCOPED_TRACE(rawValue(state).toStdString());
        EXPECT_EQ(PowerHeroLook::of(state, false).breathingSteps, steps);
        EXPECT_EQ(PowerHeroLook::of(state, true).breathingSteps, steps);
    }
}

// Qt's SpringAnimation, stepped with each state's constants, moves as the platform's spring
// of that response and damping fraction does: the step response of the two stays within a
// few hundredths of the distance travelled.
TEST(PowerHeroLook, QtSpringMovesAsThePlatformSpring) {
    for (const auto state : {VpnConnectionState::connected, VpnConnectionState::connecting,
                             VpnConnectionState::disconnecting, VpnConnectionState::disconnected}) {
        const PowerHeroLook look = PowerHeroLook::of(state, false);
        SCOPED_TRACE(rawValue(state).toStdString());
        // Qt's per-step spring and damping constants derived from the look's response and damping
        // fraction.
        const QtSpringSteps qt = qtSpringSteps(look.springResponseSeconds, look.springDampingFraction);
        // Natural angular frequency; a response of 0.24 s gives 2π/0.24 ≈ 26.18 rad/s.
        const double w = 2 * M_PI / look.springResponseSeconds;
        const double zeta = look.springDampingFraction;
        // Damped frequency. It needs a damping fraction below 1, otherwise the square root is of a
        // negative number; every fraction in the table (0.68 to 0.85) meets this.
        const double wd = w * std::sqrt(1 - zeta * zeta);
        double value = 0, velocity = 0, worst = 0;
        // 120 frames of 16 ms cover 1.92 s, the "two seconds" within which both must settle.
        for (int step = 1; step <= 120; ++step) {
            // One step of Qt's SpringAnimation towards 1.
            velocity = velocity + qt.spring * (1 - value) - qt.damping * velocity;
            value += velocity * 0.016;
            const double t = 0.016 * step;
            // Closed-form step response of an underdamped spring released from rest at 0 towards
            // 1, evaluated at the same instant as the Qt step.
            const double platform = 1 - std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta * w / wd * std::sin(wd * t));
            // Keeps the largest absolute gap over all frames, so a single bad frame fails the
            // bound.
            worst = std::max(worst, std::abs(value - platform));
        }
        EXPECT_LT(worst, 0.08);
        // Both have settled after two seconds.
        EXPECT_NEAR(value, 1, 1e-3);
    }
}

// A new state or busy flag replaces the label: the one it replaces leaves with its own texts,
// spinner and accent. A change that keeps the label replaces nothing.
TEST(PowerHeroPresenter, ReplacedLabelLeavesWithItsTexts) {
    KIVPowerHeroPresenter presenter;
    // Counts labelReplaced emissions over the whole sequence; they are compared cumulatively after
    // each step.
    QSignalSpy replaced(&presenter, &KIVPowerHeroPresenter::labelReplaced);
    // One change at a time: a state (busy unchanged) or, with no state, the busy flag.
    struct Step {
        const char* state;
        bool busy;
        bool replaces;
        const char* leavingTitle;
        const char* leavingSubtitle;
        bool leavingSpinner;
    };
    // The presenter starts disconnected and not busy, as the first leaving face shows. Setting
    // "connecting" twice replaces nothing, so the leaving face stays that of the disconnected,
    // busy look. After connected while busy, clearing busy leaves connected's texts with a
    // spinner, and the last step leaves connected's texts without one.
    const Step steps[] = {
        {nullptr, true, true, "Подключить", "VPN выключен", false},
        {"connecting", true, true, "Подключить", "VPN выключен", true},
        {"connecting", true, false, "Подключить", "VPN выключен", true},
        {"connected", true, true, "Отменить", "Ждем handshake", true},
        {nullptr, false, true, "Отключить", "VPN активен", true},
        {"disconnecting", false, true, "Отключить", "VPN активен", false},
    };
    int replacements = 0;
    for (const Step& s : steps) {
        // Steps without a state are traced as "busy" followed by the flag.
        SCOPED_TRACE(std::string(s.state ? s.state : "busy") + (s.busy ? " true" : " false"));
        if (s.state) {
            presenter.setState(QString::fromUtf8(s.state));
        } else {
            presenter.setBusy(s.busy);
        }
        // Adds 1 for each step expected to replace the label and 0 otherwise.
        replacements += s.replaces;
        EXPECT_EQ(replaced.count(), replacements);
        EXPECT_EQ(presenter.leavingTitle(), QString::fromUtf8(s.leavingTitle));
        EXPECT_EQ(presenter.leavingSubtitle(), QString::fromUtf8(s.leavingSubtitle));
        EXPECT_EQ(presenter.leavingShowsSpinner(), s.leavingSpinner);
    }
    // The last label to leave was connected's, so the leaving accent is the green.
    EXPECT_EQ(presenter.leavingAccent(), powerHeroSystemGreen());
}

TEST(ServerPickerRules, LocalizedStatus) {
    struct Case {
        const char* status;
        const char* text;
    };
    // "active", "online" and "healthy" match regardless of case, as does "maintenance"; an empty
    // status gets a fixed text. Anything else, including " " and " online", comes back unchanged,
    // so no trimming takes place.
    const Case cases[] = {
        {"active", "доступен"},       {"Online", "доступен"},        {"HEALTHY", "доступен"},
        {"MAINTENANCE", "обслуживание"}, {"maintenance", "обслуживание"}, {"", "статус уточняется"},
        {" ", " "},                   {"degraded", "degraded"},      {" online", " online"},
        {"Degraded", "Degraded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(ServerPickerRules::localizedStatus(QString::fromUtf8(c.status)), QString::fromUtf8(c.text));
    }
}

// The automatic row is marked exactly while the mode is "auto"; a location row exactly while
// the mode is "manual" and the stored id is its id.
TEST(ServerPickerRules, RowsAndSelectionMarks) {
    using Row = ServerPickerRules::Row;
    // Row fields in order: system symbol name, title, subtitle, optional trailing text, selected
    // flag. Only the marked row carries the trailing "Выбран".
    const Row autoMarked{QStringLiteral("sparkles"), QStringLiteral("Автовыбор"),
                         QStringLiteral("KIV выберет лучший доступный сервер"), QStringLiteral("Выбран"), true};
    Row autoUnmarked = autoMarked;
    autoUnmarked.trailing.reset();
    autoUnmarked.selected = false;
    EXPECT_EQ(ServerPickerRules::automaticRow(QStringLiteral("auto")), autoMarked);
    EXPECT_EQ(ServerPickerRules::automaticRow(QStringLiteral("manual")), autoUnmarked);
    // The mode compares exactly: "Auto" is not "auto".
    EXPECT_EQ(ServerPickerRules::automaticRow(QStringLiteral("Auto")), autoUnmarked);

    struct Case {
        const char* name;
        VpnLocation location;
        const char* mode;
        const char* stored;
        Row row;
    };
    // Every location row uses the same symbol name; only the texts and the mark vary between
    // cases.
    const auto row = [](const char* title, const char* subtitle, std::optional<QString> trailing, bool selected) {
        return Row{QStringLiteral("mappin.and.ellipse"), QString::fromUtf8(title), QString::fromUtf8(subtitle),
                   std::move(trailing), selected};
    };
    // The subtitle is the healthy-node count, then "узлов · ", then the localized status. The
    // trailing text is the latency pill under the same rounding as above, and an empty city falls
    // back to the country code.
    const Case cases[] = {
        {"manual pick", location("de", "Frankfurt", 12.5), "manual", "de", row("Frankfurt", "3 узлов · доступен", text("13 мс"), true)},
        {"auto mode marks no location", location("de", "Frankfurt", 12.49), "auto", "de", row("Frankfurt", "3 узлов · доступен", text("12 мс"), false)},
        {"other id", location("nl", "Amsterdam", 0), "manual", "de", row("Amsterdam", "3 узлов · доступен", text("0 мс"), false)},
        {"id compares exactly", location("de", "Frankfurt", -0.5), "manual", "DE", row("Frankfurt", "3 узлов · доступен", text("-1 мс"), false)},
        {"no latency, no nodes", location("fi", "Helsinki", std::nullopt, "Online", 0), "manual", "fi", row("Helsinki", "0 узлов · доступен", std::nullopt, true)},
        {"latency not a number", location("fi", "Helsinki", kNaN, "MAINTENANCE"), "manual", "x", row("Helsinki", "3 узлов · обслуживание", std::nullopt, false)},
        {"latency out of range", location("fi", "Helsinki", 1e300, ""), "manual", "x", row("Helsinki", "3 узлов · статус уточняется", std::nullopt, false)},
        {"latency infinite", location("fi", "", kInf, "degraded"), "manual", "x", row("FI", "3 узлов · degraded", std::nullopt, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ServerPickerRules::locationRow(c.location, QString::fromUtf8(c.mode), QString::fromUtf8(c.stored)), c.row);
    }
}

TEST(ServerPickerRules, EmptyRowWhileLoadingAndAfter) {
    using E = ServerPickerRules::EmptyRow;
    // While loading, the row shows the reload symbol and its last flag is true; afterwards it
    // shows the unavailable texts with the flag false.
    EXPECT_EQ(ServerPickerRules::emptyRow(true), (E{QStringLiteral("arrow.clockwise"), QStringLiteral("Загружаем серверы"),
                                                    QStringLiteral("Проверяем доступные узлы KIV."), true}));
    EXPECT_EQ(ServerPickerRules::emptyRow(false),
              (E{QStringLiteral("server.rack"), QStringLiteral("Список серверов недоступен"),
                 QStringLiteral("Откройте экран позже или обновите аккаунт."), false}));
}

// The picker's rows as the list view reads them: each row's roles are those of its location
// by the rules, and a new choice touches the marks alone (the rows on screen stay).
TEST(ServerPickerRowsModel, RowsByTheRulesAndAChoiceTouchesOnlyTheMarks) {
    KIVServerPickerRowsModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    const QList<VpnLocation> listed = {location("de", "Frankfurt", 38.4), location("fi", "Helsinki")};
    // The selection is set before any rows exist; setLocations then builds both rows with their
    // marks and emits exactly one reset.
    model.setSelection(QStringLiteral("manual"), QStringLiteral("fi"));
    model.setLocations(listed);
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(model.rowCount(), 2);
    const auto role = [&model](int row, const char* name) {
        // Looks up a role number by its name in roleNames() and reads that role for the given row.
        return model.data(model.index(row), model.roleNames().key(name));
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const ServerPickerRules::Row expected = ServerPickerRules::locationRow(listed[i], QStringLiteral("manual"), QStringLiteral("fi"));
        EXPECT_EQ(role(i, "locationId").toString(), listed[i].id);
        EXPECT_EQ(role(i, "systemName").toString(), expected.systemName);
        EXPECT_EQ(role(i, "title").toString(), expected.title);
        EXPECT_EQ(role(i, "subtitle").toString(), expected.subtitle);
        // An absent trailing text must read as an invalid QVariant rather than as an empty string.
        EXPECT_EQ(role(i, "trailing"), expected.trailing ? QVariant(*expected.trailing) : QVariant());
        EXPECT_EQ(role(i, "selected").toBool(), expected.selected);
    }

    // Clearing the spy here means only the change of choice below is counted.
    changes.clear();
    model.setSelection(QStringLiteral("manual"), QStringLiteral("de"));
    EXPECT_TRUE(role(0, "selected").toBool());
    EXPECT_FALSE(role(1, "selected").toBool());
    // Both rows flip their mark, yet a single dataChanged is expected, and its third argument (the
    // role list) names only "selected".
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][2].value<QList<int>>(), QList<int>{model.roleNames().key("selected")});
    // Repeating the same choice must emit nothing, and no reset happens at any point, so the rows
    // on screen stay as they are.
    model.setSelection(QStringLiteral("manual"), QStringLiteral("de"));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(resets.count(), 1);
}

// The sign-in screen's faces: idle, waiting, busy (exchanging), waiting and busy, each with
// and without an error; an empty error text still counts.
TEST(SignInRules, Faces) {
    struct Case {
        const char* name;
        bool waiting;
        bool busy;
        std::optional<QString> error;
        const char* title;
        const char* subtitle;
        bool buttonsEnabled;
    };
    const char* idleTitle = "Вход в KIV";
    const char* idleSubtitle = "Продолжите в браузере.";
    const char* waitTitle = "Подтвердите вход";
    const char* waitSubtitle = "Окно KIV ожидает разрешение на сайте.";
    // The title and subtitle follow only the waiting flag; the buttons are enabled only while not
    // busy; the error passes through as given, so an empty error stays present.
    const Case cases[] = {
        {"idle", false, false, std::nullopt, idleTitle, idleSubtitle, true},
        {"idle with an error", false, false, text("Несовпадение параметров безопасности."), idleTitle, idleSubtitle, true},
        {"idle with an empty error", false, false, text(""), idleTitle, idleSubtitle, true},
        {"waiting", true, false, std::nullopt, waitTitle, waitSubtitle, true},
        {"waiting with an error", true, false, text("Вход через сайт отменен."), waitTitle, waitSubtitle, true},
        {"exchanging, not waiting", false, true, std::nullopt, idleTitle, idleSubtitle, false},
        {"waiting and exchanging", true, true, std::nullopt, waitTitle, waitSubtitle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each face is checked on its title, subtitle, waiting flag, buttons' state and error.
        const SignInRules::Face face = SignInRules::face(c.waiting, c.busy, c.error);
        EXPECT_EQ(face.title, QString::fromUtf8(c.title));
        EXPECT_EQ(face.subtitle, QString::fromUtf8(c.subtitle));
        EXPECT_EQ(face.waiting, c.waiting);
        EXPECT_EQ(face.buttonsEnabled, c.buttonsEnabled);
        EXPECT_EQ(face.error, c.error);
    }
}
