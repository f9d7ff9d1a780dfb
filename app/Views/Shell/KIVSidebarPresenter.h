#pragma once

#include "Models/AppSection.h"
#include "Models/VpnRecords.h"
#include "Services/HelperLink/VpnStatus.h"
#include "Views/Shell/KIVShellPresenter.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The left column of the signed-in window: navigation, the VPN block and the profile area.
namespace KIVSidebarRules {

// One sidebar row (CodexSidebarRow). `detail` and `trailing` are optional; a present but
// empty detail is not drawn but still pads the row as a two-line one.
struct Row {
    QString icon;
    QString title;
    std::optional<QString> detail;
    std::optional<QString> trailing;
    bool isSelected = false;
    bool operator==(const Row&) const = default;
};

// A navigation row per section, in the sections' order; the selected one highlighted.
QList<Row> navigation(AppSection selection);
QString sectionTitle(AppSection section);
QString sectionIcon(AppSection section);

// The power row: the tunnel state's symbol, the action title by state, and as detail the
// user message of the last status text (no detail when it gives none).
Row powerRow(VpnConnectionState state, const std::optional<QString>& statusMessage);
QString vpnActionTitle(VpnConnectionState state);

// The server row: the first listed location whose id equals the stored id exactly names it
// (else the stored id upper-cased); its latency, when it has one that rounds into range,
// trails it.
Row serverRow(const QList<VpnLocation>& locations, const QString& storedSelectedLocationId);

// The first character of the trimmed account title, upper-cased (possibly more than one
// letter); "K" when the trimmed title is empty.
QString initials(const QString& accountTitle);

// The update's ready text; "VPN активен" while connected; else "KIV Native".
QString profileSubtitle(const std::optional<QString>& updateReadyText, VpnConnectionState state);

// The profile menu's entries in order. Dividers have the id "divider".
struct MenuItem {
    QString id;  // "account", "settings", "divider", "installUpdate", "checkForUpdates", "signOut"
    QString label;
    QString symbol;
    QString shortcutText;  // shown beside the label only
    bool enabled = true;
    bool operator==(const MenuItem&) const = default;
};
// The ready text's item only while there is one; "Проверить обновления" disabled while no
// check can start.
QList<MenuItem> profileMenu(const std::optional<QString>& updateReadyText, bool canCheckForUpdates);

}  // namespace KIVSidebarRules

// KIVSidebar's presenter. Rows reach QML as maps {"icon", "title", "detail", "trailing",
// "isSelected"}, an absent detail or trailing text as null.
class KIVSidebarPresenter : public KIVShellPresenter {
    Q_OBJECT
    QML_NAMED_ELEMENT(SidebarPresenter)
    // The window's selected section (its text value), given by ContentView.
    Q_PROPERTY(QString selection READ selectionText WRITE setSelectionText NOTIFY selectionChanged)
    // One map per section, plus "section": its text value.
    Q_PROPERTY(QVariantList navigationRows READ navigationRows NOTIFY rowsChanged)
    Q_PROPERTY(QString vpnCaption READ vpnCaption CONSTANT)
    Q_PROPERTY(QVariantMap powerRow READ powerRow NOTIFY rowsChanged)
    Q_PROPERTY(QVariantMap serverRow READ serverRow NOTIFY rowsChanged)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY rowsChanged)
    Q_PROPERTY(QString initials READ initials NOTIFY rowsChanged)
    Q_PROPERTY(QString profileSubtitle READ profileSubtitle NOTIFY rowsChanged)
    // The profile button's trailing symbol: the update's while one is ready, else the computer.
    Q_PROPERTY(QString profileSymbol READ profileSymbol NOTIFY rowsChanged)
    Q_PROPERTY(bool updateReady READ updateReady NOTIFY rowsChanged)
    // The profile menu's entries, each {"id", "label", "symbol", "shortcutText", "enabled"}.
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY rowsChanged)
    // The same entries by id (dividers left out); an entry not shown is absent.
    Q_PROPERTY(QVariantMap menuById READ menuById NOTIFY rowsChanged)

public:
    explicit KIVSidebarPresenter(QObject* parent = nullptr);

    QString selectionText() const { return rawValue(selection_); }
    void setSelectionText(const QString& section);

    QVariantList navigationRows() const;
    QString vpnCaption() const { return QStringLiteral("VPN"); }
    QVariantMap powerRow() const;
    QVariantMap serverRow() const;
    QString accountTitle() const;
    QString initials() const;
    QString profileSubtitle() const;
    QString profileSymbol() const;
    bool updateReady() const;
    QVariantList menuItems() const;
    QVariantMap menuById() const;

    // A navigation row or the profile button: asks for the section (sectionSelected).
    Q_INVOKABLE void selectSection(const QString& section);
    // A profile menu entry by id: the account and settings entries ask for their section,
    // the two update entries run the update-check action, "signOut" signs out.
    Q_INVOKABLE void triggerMenuItem(const QString& id);

    static QVariantMap toVariant(const KIVSidebarRules::Row& row);

signals:
    void selectionChanged();
    void rowsChanged();
    // The sidebar writes the window's selection through this (ContentView selects it).
    void sectionSelected(const QString& section);

private:
    VpnConnectionState vpnState() const;
    std::optional<QString> updateReadyText() const;

    AppSection selection_ = AppSection::home;
};
