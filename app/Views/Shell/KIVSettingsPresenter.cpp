/*
 * Builds the settings page as plain sections of rows from a snapshot of app and helper state, and
 * maps switch flips and language picks back onto the app state. inputs() collects the snapshot,
 * KIVSettingsRules::sections turns it into five fixed sections, and sectionsValue flattens them
 * into nested maps for QML. Nothing is cached: each read of the sections rebuilds the whole list
 * from current state. Writes go straight to KIVAppState, and the page shows the new values on its
 * next read.
 */
#include "Views/Shell/KIVSettingsPresenter.h"

#include "Support/TextHelpers.h"
#include "Views/Shell/KIVTunnelStateSymbol.h"

#include <QVariantList>

namespace KIVSettingsRules {

using Tone = KIVStatusBadge::Tone;

namespace {

// Builds a switch row. A disabled row is drawn at 0.62 opacity so it reads as locked; otherwise it
// is drawn at full opacity.
Row toggle(QString id, QString symbol, QString title, QString subtitle, bool isOn, bool disabled = false) {
    Row row;
    row.id = std::move(id);
    row.kind = Row::Kind::toggle;
    row.symbol = std::move(symbol);
    row.title = std::move(title);
    row.subtitle = std::move(subtitle);
    row.isOn = isOn;
    row.disabled = disabled;
    row.opacity = disabled ? 0.62 : 1;
    return row;
}

// Builds an information row: its value is the badge text and its tone the badge colour, neutral
// unless given.
Row info(QString id, QString symbol, QString title, QString value, Tone tone = Tone::neutral) {
    Row row;
    row.id = std::move(id);
    row.kind = Row::Kind::info;
    row.symbol = std::move(symbol);
    row.title = std::move(title);
    row.value = std::move(value);
    row.tone = tone;
    return row;
}

// Blank means empty after trimming white space and line breaks, for example " \n ".
bool isBlank(const QString& text) { return KIVText::trimmedWhitespaceAndNewlines(text).isEmpty(); }

}  // namespace

std::optional<QString> incidentBanner(const std::optional<AppRemoteConfig>& config) {
    // Example: "  Outage in EU\n" gives "Outage in EU", while "  \n" gives nothing.
    if (!config || !config->incidentBanner) return std::nullopt;
    const QString trimmed = KIVText::trimmedWhitespaceAndNewlines(*config->incidentBanner);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

QString remoteRoutingPolicyVersion(const std::optional<AppRemoteConfig>& config) {
    // Blankness is judged on the trimmed text, but the value is returned as received, so " 3.1 "
    // comes back with its spaces.
    if (config && config->routingPolicyVersion && !isBlank(*config->routingPolicyVersion)) {
        return *config->routingPolicyVersion;
    }
    // Used when there is no config, no version, or only white space.
    return QStringLiteral("2026.06.22.1");
}

// The sections always come in the same order with the same rows; only subtitles, switch states,
// values and tones depend on the inputs.
QList<Section> sections(const Inputs& in) {
    Section launch{QStringLiteral("launch"), QStringLiteral("Запуск и VPN"), {}};
    // The subtitles of the launch-at-login and smart-routing rows change with the switch; the
    // other three switches keep one fixed subtitle.
    launch.rows << toggle(QStringLiteral("autoLaunch"), QStringLiteral("power"), QStringLiteral("Запускать вместе с macOS"),
                          in.autoLaunchEnabled ? QStringLiteral("Приложение откроется после входа.")
                                               : QStringLiteral("Автозапуск выключен."),
                          in.autoLaunchEnabled);
    launch.rows << toggle(QStringLiteral("autoServer"), QStringLiteral("sparkles"), QStringLiteral("Автовыбор сервера"),
                          QStringLiteral("Выбирать ближайший доступный узел."), in.autoServerEnabled);
    launch.rows << toggle(QStringLiteral("smartRouting"), QStringLiteral("globe.europe.africa"), QStringLiteral("Умный режим"),
                          in.smartRoutingEnabled ? QStringLiteral("Российские сервисы идут без VPN.")
                                                 : QStringLiteral("Весь трафик идет через VPN."),
                          in.smartRoutingEnabled);
    launch.rows << toggle(QStringLiteral("antiLeak"), QStringLiteral("lock.shield"), QStringLiteral("Anti-leak"),
                          QStringLiteral("Защита от утечек при сбоях."), in.antiLeakEnabled);
    launch.rows << toggle(QStringLiteral("autoRecovery"), QStringLiteral("arrow.triangle.2.circlepath"),
                          QStringLiteral("Автовосстановление"), QStringLiteral("Проверять и поднимать туннель автоматически."),
                          in.autoRecoveryEnabled);

    // The biometric switch is disabled exactly when biometrics are unavailable; its subtitle then
    // shows a fixed notice in place of the device label.
    Section security{QStringLiteral("security"), QStringLiteral("Безопасность"), {}};
    // A stored true stays shown while biometrics are unavailable; only the switch is locked.
    security.rows << toggle(QStringLiteral("biometricUnlock"), QStringLiteral("touchid"), QStringLiteral("Touch ID при запуске"),
                            in.biometrics.isAvailable
                                ? QStringLiteral("Разблокировка через ") + in.biometrics.label + u'.'
                                : QStringLiteral("Биометрия недоступна на этом Mac."),
                            in.biometricUnlockRequired, !in.biometrics.isAvailable);

    Section interfaceSection{QStringLiteral("interface"), QStringLiteral("Интерфейс"), {}};
    Row language;
    language.id = QStringLiteral("language");
    language.kind = Row::Kind::language;
    language.symbol = QStringLiteral("character.bubble");
    language.title = QStringLiteral("Язык");
    language.subtitle = QStringLiteral("Язык интерфейса.");
    language.value = in.interfaceLanguage;
    // A segment is selected only when the stored code equals it exactly; another code such as "de"
    // leaves both unselected while value still holds it.
    language.segments = {{QStringLiteral("ru"), QStringLiteral("Русский"), in.interfaceLanguage == QLatin1String("ru")},
                         {QStringLiteral("en"), QStringLiteral("English"), in.interfaceLanguage == QLatin1String("en")}};
    interfaceSection.rows << language;

    Section helper{QStringLiteral("helper"), QStringLiteral("Системный helper"), {}};
    // Installed needs an install state whose files are current; a missing state shows "Требует
    // проверки" with a warning tone.
    const bool installed = in.installState && in.installState->filesCurrent;
    helper.rows << info(QStringLiteral("helperStatus"), QStringLiteral("checkmark.shield"), QStringLiteral("Статус"),
                        installed ? QStringLiteral("Установлен") : QStringLiteral("Требует проверки"),
                        installed ? Tone::good : Tone::warning);
    // The version is trimmed, and an empty or missing one shows as "unknown".
    const QString version = in.installState ? KIVText::trimmedWhitespaceAndNewlines(in.installState->version) : QString();
    helper.rows << info(QStringLiteral("helperVersion"), QStringLiteral("number"), QStringLiteral("Версия"),
                        version.isEmpty() ? QStringLiteral("unknown") : version);
    // The VPN row's symbol follows the tunnel state and its value is the state's text; only
    // connected is good, and every other state is neutral.
    helper.rows << info(QStringLiteral("vpn"), tunnelStateSymbol(in.vpnState), QStringLiteral("VPN"), rawValue(in.vpnState),
                        in.vpnState == VpnConnectionState::connected ? Tone::good : Tone::neutral);

    // Channel, core, API client and schema are the application's own facts, not the remote
    // configuration's.
    Section application{QStringLiteral("application"), QStringLiteral("Приложение"), {}};
    application.rows << info(QStringLiteral("appVersion"), QStringLiteral("app.badge"), QStringLiteral("Версия"), in.appInfo.version);
    // The build number is written as plain decimal text.
    application.rows << info(QStringLiteral("build"), QStringLiteral("hammer"), QStringLiteral("Build"),
                             QString::number(in.appInfo.buildNumber));
    // Channel, core, API client and schema are fixed text; only version, build and routes come
    // from the inputs.
    application.rows << info(QStringLiteral("channel"), QStringLiteral("point.3.connected.trianglepath.dotted"),
                             QStringLiteral("Канал"), QStringLiteral("stable"));
    application.rows << info(QStringLiteral("core"), QStringLiteral("cpu"), QStringLiteral("Ядро"), QStringLiteral("0.1.0"));
    application.rows << info(QStringLiteral("routes"), QStringLiteral("network"), QStringLiteral("Маршруты"),
                             remoteRoutingPolicyVersion(in.remoteConfig));
    application.rows << info(QStringLiteral("apiClient"), QStringLiteral("curlybraces"), QStringLiteral("API клиент"),
                             QStringLiteral("native-macos-1"));
    application.rows << info(QStringLiteral("schema"), QStringLiteral("doc.badge.gearshape"), QStringLiteral("Схема"),
                             QStringLiteral("1"));

    return {launch, security, interfaceSection, helper, application};
}

QString kindText(Row::Kind kind) {
    switch (kind) {
        case Row::Kind::toggle:
            return QStringLiteral("toggle");
        case Row::Kind::language:
            return QStringLiteral("language");
        case Row::Kind::info:
            return QStringLiteral("info");
    }
    // Only reached for a value outside the three kinds.
    return QStringLiteral("info");
}

}  // namespace KIVSettingsRules

// Starts from Inputs' defaults, so without app state the page shows, for example, smart routing on
// and language "ru". Without the helper model it shows no install state and a disconnected VPN.
KIVSettingsRules::Inputs KIVSettingsPresenter::inputs() const {
    KIVSettingsRules::Inputs in;
    if (const KIVAppState* state = appState()) {
        in.autoLaunchEnabled = state->autoLaunchEnabled();
        in.autoServerEnabled = state->autoServerEnabled();
        in.smartRoutingEnabled = state->smartRoutingEnabled();
        in.antiLeakEnabled = state->antiLeakEnabled();
        in.autoRecoveryEnabled = state->autoRecoveryEnabled();
        in.biometricUnlockRequired = state->biometricUnlockRequired();
        in.interfaceLanguage = state->interfaceLanguage();
        in.biometrics = state->biometricAvailability();
        in.remoteConfig = state->remoteConfig();
        in.appInfo = state->environment().appInfo;
    }
    if (const KIVHelperModel* model = helper()) {
        in.installState = model->installState();
        in.vpnState = model->status().state;
    }
    return in;
}

std::optional<QString> KIVSettingsPresenter::incidentBanner() const {
    // No app state gives no banner.
    return KIVSettingsRules::incidentBanner(appState() ? appState()->remoteConfig() : std::nullopt);
}

// QVariantMap keeps its keys sorted, so the map's own order is not page order; QML must pick each
// section by id.
QVariantMap KIVSettingsPresenter::sectionsValue() const {
    QVariantMap out;
    for (const KIVSettingsRules::Section& section : KIVSettingsRules::sections(inputs())) {
        QVariantList rows;
        // Every row carries all keys, whatever its kind; for example, a switch row still has an
        // empty value and a neutral tone.
        for (const KIVSettingsRules::Row& row : section.rows) {
            QVariantList segments;
            for (const KIVSettingsRules::Segment& segment : row.segments) {
                segments << QVariantMap{{QStringLiteral("code"), segment.code},
                                        {QStringLiteral("title"), segment.title},
                                        {QStringLiteral("selected"), segment.selected}};
            }
            rows << QVariantMap{{QStringLiteral("id"), row.id},
                                {QStringLiteral("kind"), KIVSettingsRules::kindText(row.kind)},
                                {QStringLiteral("symbol"), row.symbol},
                                {QStringLiteral("title"), row.title},
                                {QStringLiteral("subtitle"), row.subtitle},
                                {QStringLiteral("isOn"), row.isOn},
                                {QStringLiteral("disabled"), row.disabled},
                                {QStringLiteral("opacity"), row.opacity},
                                {QStringLiteral("value"), row.value},
                                {QStringLiteral("tone"), rawValue(row.tone)},
                                {QStringLiteral("segments"), segments}};
        }
        // Section ids are distinct, so no insert overwrites another section.
        out.insert(section.id, QVariantMap{{QStringLiteral("id"), section.id},
                                           {QStringLiteral("title"), section.title},
                                           {QStringLiteral("rows"), rows}});
    }
    return out;
}

void KIVSettingsPresenter::setToggle(const QString& rowId, bool on) {
    KIVAppState* state = appState();
    // Without app state every flip is dropped.
    if (!state) return;
    // The ids match the switch rows built in sections(); the language and information ids fall
    // through and change nothing.
    if (rowId == QLatin1String("autoLaunch")) {
        state->setAutoLaunchEnabled(on);
    } else if (rowId == QLatin1String("autoServer")) {
        state->setAutoServerEnabled(on);
    } else if (rowId == QLatin1String("smartRouting")) {
        state->setSmartRoutingEnabled(on);
    } else if (rowId == QLatin1String("antiLeak")) {
        state->setAntiLeakEnabled(on);
    } else if (rowId == QLatin1String("autoRecovery")) {
        state->setAutoRecoveryEnabled(on);
    } else if (rowId == QLatin1String("biometricUnlock")) {
        // The switch is locked while biometrics are unavailable; so is this path.
        if (state->biometricAvailability().isAvailable) state->setBiometricUnlockRequired(on);
    }
}

void KIVSettingsPresenter::chooseLanguage(const QString& code) {
    // The code is passed on unchecked; anything other than "ru" or "en" leaves both segments
    // unselected on the next read.
    if (KIVAppState* state = appState()) state->setInterfaceLanguage(code);
}
