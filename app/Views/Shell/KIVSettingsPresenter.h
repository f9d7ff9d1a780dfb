#pragma once

#include "Models/KIVAppInfo.h"
#include "Models/SupportRecords.h"
#include "Platform/Biometrics.h"
#include "Services/HelperLink/KIVHelperInstallState.h"
#include "Services/HelperLink/VpnStatus.h"
#include "Views/Kit/KIVStatusBadge.h"
#include "Views/Shell/KIVShellPresenter.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The settings page: its switches, the language choice, the service's incident banner and
// the facts about the helper and the application.
namespace KIVSettingsRules {

// What the page reads.
struct Inputs {
    bool autoLaunchEnabled = false;
    bool autoServerEnabled = true;
    bool smartRoutingEnabled = true;
    bool antiLeakEnabled = true;
    bool autoRecoveryEnabled = true;
    bool biometricUnlockRequired = false;
    QString interfaceLanguage = QStringLiteral("ru");
    BiometricAuthAvailability biometrics;
    std::optional<AppRemoteConfig> remoteConfig;
    std::optional<KIVHelperInstallState> installState;
    VpnConnectionState vpnState = VpnConnectionState::disconnected;
    KIVAppInfo appInfo;
};

struct Segment {
    QString code;
    QString title;
    bool selected = false;
    bool operator==(const Segment&) const = default;
};

struct Row {
    enum class Kind { toggle, language, info };

    QString id;
    Kind kind = Kind::info;
    QString symbol;
    QString title;
    QString subtitle;  // switch and language rows
    bool isOn = false;  // switch rows
    bool disabled = false;
    qreal opacity = 1;
    QString value;  // information rows: the badge's text
    KIVStatusBadge::Tone tone = KIVStatusBadge::Tone::neutral;
    QList<Segment> segments;  // the language row
    bool operator==(const Row&) const = default;
};

struct Section {
    QString id;
    QString title;
    QList<Row> rows;
    bool operator==(const Section&) const = default;
};

// The sections in page order: "launch", "security", "interface", "helper", "application".
QList<Section> sections(const Inputs& inputs);

// The remote configuration's banner without the white space and line breaks around it;
// nothing when there is no configuration or banner, or only white space.
std::optional<QString> incidentBanner(const std::optional<AppRemoteConfig>& config);
// The remote routing-policy version as received (untrimmed) when it is not blank, else
// "2026.06.22.1".
QString remoteRoutingPolicyVersion(const std::optional<AppRemoteConfig>& config);

// "Kind" as QML names it: "toggle", "language", "info".
QString kindText(Row::Kind kind);

}  // namespace KIVSettingsRules

// KIVSettingsView's presenter.
class KIVSettingsPresenter : public KIVShellPresenter {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsPresenter)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QString bannerTitle READ bannerTitle CONSTANT)
    Q_PROPERTY(QString bannerSymbol READ bannerSymbol CONSTANT)
    // The banner shows only while there is one; its text trimmed.
    Q_PROPERTY(bool hasIncidentBanner READ hasIncidentBanner NOTIFY changed)
    Q_PROPERTY(QString incidentBannerText READ incidentBannerText NOTIFY changed)
    // Section id -> {"id", "title", "rows"}; each row a map of KIVSettingsRules::Row's fields
    // ("kind" as text, "tone" as the tone's text, "segments" a list of {"code", "title",
    // "selected"}). Each section always has the same rows, in the same order.
    Q_PROPERTY(QVariantMap sections READ sectionsValue NOTIFY changed)

public:
    using KIVShellPresenter::KIVShellPresenter;

    QString title() const { return QStringLiteral("Настройки"); }
    QString subtitle() const { return QStringLiteral("Запуск, VPN, безопасность и системный helper."); }
    QString bannerTitle() const { return QStringLiteral("Статус сервиса"); }
    QString bannerSymbol() const { return QStringLiteral("exclamationmark.triangle.fill"); }

    KIVSettingsRules::Inputs inputs() const;
    std::optional<QString> incidentBanner() const;
    bool hasIncidentBanner() const { return incidentBanner().has_value(); }
    QString incidentBannerText() const { return incidentBanner().value_or(QString()); }
    QVariantMap sectionsValue() const;

    // A switch row flipped to `on`: launch at login and smart routing through their setters,
    // the other four by writing the stored setting. Unknown ids change nothing.
    Q_INVOKABLE void setToggle(const QString& rowId, bool on);
    // A language segment picked.
    Q_INVOKABLE void chooseLanguage(const QString& code);
};
