/*
 * Holds the location list and the stored choice, and builds each row's texts only when the view
 * asks, through ServerPickerRules::locationRow. setLocations resets the whole model. setSelection
 * signals a change of the selected role alone, across every row, since the choice affects nothing
 * else. data() builds the row anew on each call, with no cache.
 */
#include "Views/Home/ServerPickerRowsModel.h"

#include "Views/Home/ServerPickerRules.h"

void KIVServerPickerRowsModel::setLocations(QList<VpnLocation> locations) {
    beginResetModel();
    locations_ = std::move(locations);
    endResetModel();
}

void KIVServerPickerRowsModel::setSelection(QString serverSelectionMode, QString storedSelectedLocationId) {
    // An unchanged choice sends no signal at all.
    if (mode_ == serverSelectionMode && storedId_ == storedSelectedLocationId) return;
    mode_ = std::move(serverSelectionMode);
    storedId_ = std::move(storedSelectedLocationId);
    // An empty list is skipped: index(0) .. index(-1) would not be a range.
    if (!locations_.isEmpty()) emit dataChanged(index(0), index(int(locations_.size()) - 1), {selectedRole});
}

int KIVServerPickerRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(locations_.size());
}

QVariant KIVServerPickerRowsModel::data(const QModelIndex& index, int role) const {
    // An index that is invalid, or that has a parent, gets an empty QVariant for every role.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const VpnLocation& location = locations_.at(index.row());
    // The id is read straight from the record, so asking for it formats none of the row's texts.
    if (role == locationIdRole) return location.id;
    const ServerPickerRules::Row row = ServerPickerRules::locationRow(location, mode_, storedId_);
    switch (role) {
    case systemNameRole: return row.systemName;
    case titleRole: return row.title;
    case subtitleRole: return row.subtitle;
    // An invalid QVariant when the row has no trailing text.
    case trailingRole: return row.trailing ? QVariant(*row.trailing) : QVariant();
    case selectedRole: return row.selected;
    default: return {};
    }
}

QHash<int, QByteArray> KIVServerPickerRowsModel::roleNames() const {
    // These names are what QML delegates read, and they match the keys of Row::toVariant plus
    // locationId.
    return {{locationIdRole, "locationId"}, {systemNameRole, "systemName"}, {titleRole, "title"},
            {subtitleRole, "subtitle"},     {trailingRole, "trailing"},     {selectedRole, "selected"}};
}
