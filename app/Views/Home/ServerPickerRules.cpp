/*
 * Builds what the server picker shows: an automatic row, one row per location, and a placeholder
 * for an empty list. Rows and the placeholder can each be turned into a QVariantMap for QML. Which
 * row is selected comes from exact string comparisons of the mode and the stored id. A location's
 * status becomes a Russian word through a case-insensitive match.
 */
#include "Views/Home/ServerPickerRules.h"

#include "Support/TextHelpers.h"
#include "Views/Kit/KIVLatencyFormatter.h"

namespace ServerPickerRules {

QVariantMap Row::toVariant() const {
    // An absent trailing becomes an invalid QVariant rather than an empty string, so QML can tell
    // "none" apart from "".
    return {{QStringLiteral("systemName"), systemName},
            {QStringLiteral("title"), title},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("trailing"), trailing ? QVariant(*trailing) : QVariant()},
            {QStringLiteral("selected"), selected}};
}

QVariantMap EmptyRow::toVariant() const {
    return {{QStringLiteral("systemName"), systemName},
            {QStringLiteral("title"), title},
            {QStringLiteral("text"), text},
            {QStringLiteral("showsProgress"), showsProgress}};
}

QString localizedStatus(const QString& status) {
    // Lowercasing lets "Active" or "ONLINE" match. Any status that matches nothing is returned in
    // its own case.
    const QString lower = KIVText::lowercased(status);
    if (lower == u"active" || lower == u"online" || lower == u"healthy") return QStringLiteral("доступен");
    if (lower == u"maintenance") return QStringLiteral("обслуживание");
    // An empty status lowercases to empty and matches none of the words above, so it only gets
    // here.
    if (status.isEmpty()) return QStringLiteral("статус уточняется");
    return status;
}

Row automaticRow(const QString& serverSelectionMode) {
    const bool selected = serverSelectionMode == u"auto";
    Row row;
    row.systemName = QStringLiteral("sparkles");
    row.title = QStringLiteral("Автовыбор");
    row.subtitle = QStringLiteral("KIV выберет лучший доступный сервер");
    // An unselected automatic row keeps trailing empty, so toVariant gives null.
    if (selected) row.trailing = QStringLiteral("Выбран");
    row.selected = selected;
    return row;
}

Row locationRow(const VpnLocation& location, const QString& serverSelectionMode,
                const QString& storedSelectedLocationId) {
    Row row;
    row.systemName = QStringLiteral("mappin.and.ellipse");
    row.title = location.displayName();
    // Example: 3 healthy nodes with status "active" gives "3 узлов · доступен".
    row.subtitle = QString::number(location.healthyNodes) + QStringLiteral(" узлов · ") + localizedStatus(location.status);
    row.trailing = KIVLatencyFormatter::text(location.latencyMs);
    // In "auto" mode no location is marked, even the one whose id is stored.
    row.selected = serverSelectionMode == u"manual" && storedSelectedLocationId == location.id;
    return row;
}

EmptyRow emptyRow(bool isLoading) {
    // Only the loading placeholder shows progress.
    if (isLoading) {
        return {QStringLiteral("arrow.clockwise"), QStringLiteral("Загружаем серверы"),
                QStringLiteral("Проверяем доступные узлы KIV."), true};
    }
    return {QStringLiteral("server.rack"), QStringLiteral("Список серверов недоступен"),
            QStringLiteral("Откройте экран позже или обновите аккаунт."), false};
}

}  // namespace ServerPickerRules
