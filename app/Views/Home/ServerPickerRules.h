#pragma once

#include "Models/VpnRecords.h"

#include <QString>
#include <QVariantMap>

#include <optional>

// What the server picker shows: its automatic row, one row per location, and the row that
// stands in for an empty list.
namespace ServerPickerRules {

struct Row {
    QString systemName;
    QString title;
    QString subtitle;
    std::optional<QString> trailing;
    bool selected = false;

    // For QML: the fields by name, `trailing` null when absent.
    QVariantMap toVariant() const;
    bool operator==(const Row&) const = default;
};

struct EmptyRow {
    QString systemName;
    QString title;
    QString text;
    bool showsProgress = false;

    QVariantMap toVariant() const;
    bool operator==(const EmptyRow&) const = default;
};

// The word for a location's status: "доступен", "обслуживание", "статус уточняется" or the
// status itself, unchanged.
QString localizedStatus(const QString& status);

// Marked while the mode is exactly "auto".
Row automaticRow(const QString& serverSelectionMode);
// Marked while the mode is exactly "manual" and the stored id is exactly the location's.
Row locationRow(const VpnLocation& location, const QString& serverSelectionMode,
                const QString& storedSelectedLocationId);
EmptyRow emptyRow(bool isLoading);

}  // namespace ServerPickerRules
