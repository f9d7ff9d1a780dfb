#pragma once

#include "Models/BillingRecords.h"
#include "Views/Kit/KIVStatusBadge.h"
#include "Views/Shell/KIVShellPresenter.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The header of the home page: the logo, the product title and a badge that tells the
// account's access at a glance.
namespace KIVHeaderRules {

struct Badge {
    QString text;
    KIVStatusBadge::Tone tone = KIVStatusBadge::Tone::neutral;
    bool operator==(const Badge&) const = default;
};

// First match: signed out "Native"; no entitlement yet "..."; neither active nor VPN access
// "Free" (warning); a tier, even empty, capitalised word by word; the display name; "Team".
// Every badge of an entitlement that grants access is good.
Badge badge(bool isAuthenticated, const std::optional<Entitlement>& entitlement);

// Each word (a run between spaces, tabs and line breaks) with its first character upper-case
// and the rest lower-case; the separators stay as they are.
QString capitalizedWords(const QString& text);

}  // namespace KIVHeaderRules

class KIVHeaderPresenter : public KIVShellPresenter {
    Q_OBJECT
    QML_NAMED_ELEMENT(HeaderPresenter)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString logoName READ logoName CONSTANT)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    // The tone's text value: "good", "warning", "neutral".
    Q_PROPERTY(QString badgeTone READ badgeTone NOTIFY changed)

public:
    using KIVShellPresenter::KIVShellPresenter;

    QString title() const { return QStringLiteral("KIV"); }
    QString logoName() const { return QStringLiteral("kiv-logo-header"); }
    KIVHeaderRules::Badge badge() const;
    QString badgeText() const { return badge().text; }
    QString badgeTone() const { return rawValue(badge().tone); }
};
