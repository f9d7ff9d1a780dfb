#pragma once

#include "Models/VpnRecords.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

// The server picker's location rows as a list model, so that the sheet's list view creates
// only the rows on screen: a row's texts are made when the view asks for them, never for the
// whole list at once. A change of the choice touches the marks alone.
class KIVServerPickerRowsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        locationIdRole = Qt::UserRole + 1,
        systemNameRole,
        titleRole,
        subtitleRole,
        trailingRole,  // null when none
        selectedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    // The listed locations, in the list's order.
    void setLocations(QList<VpnLocation> locations);
    // The stored choice, which decides the marks.
    void setSelection(QString serverSelectionMode, QString storedSelectedLocationId);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<VpnLocation> locations_;
    QString mode_;
    QString storedId_;
};
