/*
 * Builds the sidebar's content. The KIVSidebarRules functions turn plain values (section, tunnel
 * state, locations, account title, update text) into rows and menu entries. The presenter reads
 * those values from its watched state object and helper model and converts the results into
 * QVariant maps for QML. It re-announces every property through rowsChanged whenever changed or
 * selectionChanged fires. User actions come back through selectSection and triggerMenuItem, which
 * emit sectionSelected or call the state object.
 */
#include "Views/Shell/KIVSidebarPresenter.h"

#include "Support/KIVUserFacingText.h"
#include "Support/TextHelpers.h"
#include "Views/Kit/KIVLatencyFormatter.h"
#include "Views/Shell/KIVTunnelStateSymbol.h"

#include <QTextBoundaryFinder>

namespace KIVSidebarRules {

QString sectionTitle(AppSection section) {
    switch (section) {
        case AppSection::home:
            return QStringLiteral("Главная");
        case AppSection::account:
            return QStringLiteral("Аккаунт");
        case AppSection::support:
            return QStringLiteral("Поддержка");
        case AppSection::settings:
            return QStringLiteral("Настройки");
    }
    // Reached only for a value outside the four enumerators, which then gets an empty title.
    return {};
}

QString sectionIcon(AppSection section) {
    switch (section) {
        case AppSection::home:
            return QStringLiteral("house");
        case AppSection::account:
            return QStringLiteral("person");
        case AppSection::support:
            return QStringLiteral("message");
        case AppSection::settings:
            return QStringLiteral("gearshape");
    }
    return {};
}

QList<Row> navigation(AppSection selection) {
    QList<Row> rows;
    for (AppSection section : allAppSections) {
        // No row has detail or trailing text, and a row is marked selected only when its section
        // equals selection.
        rows << Row{sectionIcon(section), sectionTitle(section), std::nullopt, std::nullopt, section == selection};
    }
    return rows;
}

QString vpnActionTitle(VpnConnectionState state) {
    switch (state) {
        case VpnConnectionState::connected:
            return QStringLiteral("Отключить VPN");
        case VpnConnectionState::connecting:
            return QStringLiteral("Подключается");
        case VpnConnectionState::disconnecting:
            return QStringLiteral("Отключается");
        case VpnConnectionState::disconnected:
            return QStringLiteral("Подключить VPN");
    }
    // A value outside the four states falls back to the disconnected title.
    return QStringLiteral("Подключить VPN");
}

Row powerRow(VpnConnectionState state, const std::optional<QString>& statusMessage) {
    // The power row never has trailing text and is never marked selected.
    return Row{tunnelStateSymbol(state), vpnActionTitle(state), KIVUserFacingText::status(statusMessage),
               std::nullopt, false};
}

Row serverRow(const QList<VpnLocation>& locations, const QString& storedSelectedLocationId) {
    Row row{QStringLiteral("server.rack"), QStringLiteral("Сервер"), std::nullopt, std::nullopt, false};
    for (const VpnLocation& location : locations) {
        if (location.id != storedSelectedLocationId) continue;
        row.detail = location.displayName();
        row.trailing = KIVLatencyFormatter::text(location.latencyMs);
        return row;
    }
    // When no listed location matches (an empty list included), the stored id itself, upper-cased,
    // stands in as detail and no latency trails it.
    row.detail = KIVText::uppercased(storedSelectedLocationId);
    return row;
}

QString initials(const QString& accountTitle) {
    const QString trimmed = KIVText::trimmedWhitespaceAndNewlines(accountTitle);
    // An empty or whitespace-only title gives "K", never an empty avatar.
    if (trimmed.isEmpty()) return QStringLiteral("K");
    // Grapheme boundaries keep a base character together with its combining marks or surrogate
    // pair. For example, "e" followed by a combining accent stays one initial.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype firstEnd = finder.toNextBoundary();
    // firstEnd is where the first grapheme ends; if the finder reports no boundary after position
    // 0, one code unit is taken instead.
    return KIVText::uppercased(trimmed.left(firstEnd > 0 ? firstEnd : 1));
}

QString profileSubtitle(const std::optional<QString>& updateReadyText, VpnConnectionState state) {
    // A ready update outranks the connection state in the subtitle.
    if (updateReadyText) return *updateReadyText;
    if (state == VpnConnectionState::connected) return QStringLiteral("VPN активен");
    return QStringLiteral("KIV Native");
}

QList<MenuItem> profileMenu(const std::optional<QString>& updateReadyText, bool canCheckForUpdates) {
    // Dividers have an empty label, symbol and shortcut and share the id "divider", which menuById
    // relies on to skip them.
    const MenuItem divider{QStringLiteral("divider"), {}, {}, {}, true};
    QList<MenuItem> items{
        {QStringLiteral("account"), QStringLiteral("Личная учетная запись"), QStringLiteral("person.crop.circle"), {}, true},
        // The shortcut itself is the application menu's; see KIVSidebar.qml.
        {QStringLiteral("settings"), QStringLiteral("Настройки"), QStringLiteral("gearshape"), QStringLiteral("Ctrl+,"), true},
        divider,
    };
    // This entry exists only while an update is ready, so the menu holds six entries, or seven
    // with it.
    if (updateReadyText) {
        items << MenuItem{QStringLiteral("installUpdate"), *updateReadyText, QStringLiteral("arrow.down.circle.fill"), {}, true};
    }
    // Always listed; only its enabled flag follows canCheckForUpdates.
    items << MenuItem{QStringLiteral("checkForUpdates"), QStringLiteral("Проверить обновления"),
                      QStringLiteral("arrow.triangle.2.circlepath"), {}, canCheckForUpdates};
    items << divider;
    items << MenuItem{QStringLiteral("signOut"), QStringLiteral("Выйти"), QStringLiteral("rectangle.portrait.and.arrow.right"), {}, true};
    return items;
}

}  // namespace KIVSidebarRules

namespace {

// An absent text becomes an invalid QVariant rather than an empty string, so QML can tell a
// missing detail from a present but empty one.
QVariant optionalText(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }

}  // namespace

KIVSidebarPresenter::KIVSidebarPresenter(QObject* parent) : KIVShellPresenter(parent) {
    // Every row property derives from the watched objects or the selection, so both sources feed
    // the one notify signal.
    connect(this, &KIVShellPresenter::changed, this, &KIVSidebarPresenter::rowsChanged);
    connect(this, &KIVSidebarPresenter::selectionChanged, this, &KIVSidebarPresenter::rowsChanged);
}

void KIVSidebarPresenter::setSelectionText(const QString& section) {
    const auto value = fromRawValue<AppSection>(section);
    // Text that names no section is ignored, as is the section already selected, so
    // selectionChanged fires only on a real change. For example, "bogus" leaves home selected.
    if (!value || *value == selection_) return;
    selection_ = *value;
    emit selectionChanged();
}

QVariantMap KIVSidebarPresenter::toVariant(const KIVSidebarRules::Row& row) {
    return {{QStringLiteral("icon"), row.icon},
            {QStringLiteral("title"), row.title},
            {QStringLiteral("detail"), optionalText(row.detail)},
            {QStringLiteral("trailing"), optionalText(row.trailing)},
            {QStringLiteral("isSelected"), row.isSelected}};
}

VpnConnectionState KIVSidebarPresenter::vpnState() const {
    // Without a helper the tunnel counts as disconnected.
    return helper() ? helper()->status().state : VpnConnectionState::disconnected;
}

std::optional<QString> KIVSidebarPresenter::updateReadyText() const {
    return appState() ? appState()->updateReadyText() : std::nullopt;
}

QVariantList KIVSidebarPresenter::navigationRows() const {
    QVariantList rows;
    const QList<KIVSidebarRules::Row> navigation = KIVSidebarRules::navigation(selection_);
    for (qsizetype i = 0; i < navigation.size(); ++i) {
        QVariantMap row = toVariant(navigation.at(i));
        // Row i belongs to allAppSections[i], because navigation emits one row per section in that
        // same order.
        row.insert(QStringLiteral("section"), rawValue(allAppSections.at(i)));
        rows << row;
    }
    return rows;
}

QVariantMap KIVSidebarPresenter::powerRow() const {
    // Without a state object there is no status message, so the power row gets no detail from it.
    const std::optional<QString> message = appState() ? appState()->statusMessage() : std::nullopt;
    return toVariant(KIVSidebarRules::powerRow(vpnState(), message));
}

QVariantMap KIVSidebarPresenter::serverRow() const {
    // Without a state object, no locations are passed and "de" is the stored id, so the fallback
    // row shows "DE" with no latency.
    if (!appState()) return toVariant(KIVSidebarRules::serverRow({}, QStringLiteral("de")));
    return toVariant(KIVSidebarRules::serverRow(appState()->locations(), appState()->storedSelectedLocationId()));
}

QString KIVSidebarPresenter::accountTitle() const {
    // This is the signed-out text, whose initial is then its first letter, "В".
    return appState() ? appState()->accountTitle() : QStringLiteral("Войдите в KIV");
}

QString KIVSidebarPresenter::initials() const { return KIVSidebarRules::initials(accountTitle()); }

QString KIVSidebarPresenter::profileSubtitle() const {
    return KIVSidebarRules::profileSubtitle(updateReadyText(), vpnState());
}

bool KIVSidebarPresenter::updateReady() const { return updateReadyText().has_value(); }

QString KIVSidebarPresenter::profileSymbol() const {
    return updateReady() ? QStringLiteral("arrow.down.circle.fill") : QStringLiteral("desktopcomputer");
}

QVariantList KIVSidebarPresenter::menuItems() const {
    // A missing state object or updater means no check can start, so the check entry is disabled.
    const NativeUpdaterService* updater = appState() ? appState()->nativeUpdater() : nullptr;
    QVariantList items;
    for (const KIVSidebarRules::MenuItem& item :
         KIVSidebarRules::profileMenu(updateReadyText(), updater && updater->canCheckForUpdates())) {
        items << QVariantMap{{QStringLiteral("id"), item.id},
                             {QStringLiteral("label"), item.label},
                             {QStringLiteral("symbol"), item.symbol},
                             {QStringLiteral("shortcutText"), item.shortcutText},
                             {QStringLiteral("enabled"), item.enabled}};
    }
    return items;
}

QVariantMap KIVSidebarPresenter::menuById() const {
    QVariantMap byId;
    // Rebuilds the whole menu on each read. Entries not shown, such as installUpdate while nothing
    // is ready, are simply absent keys. Dividers are skipped so their shared id never appears as a
    // key.
    for (const QVariant& item : menuItems()) {
        const QString id = item.toMap().value(QStringLiteral("id")).toString();
        if (id != QLatin1String("divider")) byId.insert(id, item);
    }
    return byId;
}

void KIVSidebarPresenter::selectSection(const QString& section) {
    // Only text that parses as a section is forwarded; anything else is dropped without a signal.
    if (fromRawValue<AppSection>(section)) emit sectionSelected(section);
}

void KIVSidebarPresenter::triggerMenuItem(const QString& id) {
    // Any id not matched below, "divider" included, does nothing.
    if (id == QLatin1String("account")) {
        emit sectionSelected(rawValue(AppSection::account));
    } else if (id == QLatin1String("settings")) {
        emit sectionSelected(rawValue(AppSection::settings));
    } else if (id == QLatin1String("installUpdate") || id == QLatin1String("checkForUpdates")) {
        // Both update entries run the same state-object action.
        if (appState()) appState()->requestUpdateCheck();
    } else if (id == QLatin1String("signOut")) {
        if (appState()) appState()->signOut();
    }
}
