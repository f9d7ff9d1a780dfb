/*
 * Holds the rows of the support transcript for the page's list and computes each role on demand
 * from the item and SupportPage's bubble rules. setItems compares the new list with the current
 * one by their shared prefix and suffix, and replaces only the middle, using remove and insert
 * notifications so the view keeps its unchanged delegates. Expansion lives in two id sets, one for
 * diagnostic groups and one for messages; data() consults them for the body text, the flag and the
 * label.
 */
#include "Views/Support/SupportTranscriptModel.h"

#include "Views/Support/SupportPageRules.h"

SupportTranscriptModel::SupportTranscriptModel(QObject* parent) : QAbstractListModel(parent) {}

bool SupportTranscriptModel::setItems(QList<SupportChatItem> items) {
    // Count and ids are captured before any edit, so countChanged and the return value compare
    // against the old list.
    const int before = count();
    const QStringList idsBefore = ids();
    // The rows both lists share at the start and at the end stay; the middle is replaced.
    qsizetype head = 0;
    while (head < items.size() && head < items_.size() && items[head] == items_[head]) ++head;
    qsizetype tail = 0;
    // The tail is bounded by what the head left, so the two never overlap; with old [a,b,c] and
    // new [a,c], head is 1 and tail is 1, so [b] is removed and nothing is inserted.
    while (tail < items.size() - head && tail < items_.size() - head &&
           items[items.size() - 1 - tail] == items_[items_.size() - 1 - tail]) {
        ++tail;
    }
    const qsizetype oldMiddle = items_.size() - head - tail;
    const qsizetype newMiddle = items.size() - head - tail;
    // Removal comes first, so afterwards items_ holds just the head followed by the shared tail.
    if (oldMiddle > 0) {
        beginRemoveRows({}, int(head), int(head + oldMiddle - 1));
        items_.remove(head, oldMiddle);
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, int(head), int(head + newMiddle - 1));
        // The list is rebuilt as head, new middle, then the tail still held in items_, inside the
        // insert bracket.
        QList<SupportChatItem> merged;
        merged.reserve(items.size());
        merged.append(items_.first(head));
        merged.append(items.sliced(head, newMiddle));
        merged.append(items_.sliced(head));  // the shared tail
        items_ = std::move(merged);
        endInsertRows();
    }
    if (count() != before) emit countChanged();
    // The result is returned rather than emitted; the presenter turns true into transcriptChanged.
    return ids() != idsBefore;
}

QStringList SupportTranscriptModel::ids() const {
    QStringList list;
    list.reserve(items_.size());
    for (const SupportChatItem& item : items_) list.append(item.id());
    return list;
}

bool SupportTranscriptModel::isExpanded(const SupportChatItem& item) const {
    return item.isDiagnosticGroup() ? expandedDiagnosticGroupIDs_.contains(item.id())
                                    : expandedMessageIDs_.contains(item.id());
}

void SupportTranscriptModel::toggleExpanded(const QString& itemId) {
    for (qsizetype row = 0; row < items_.size(); ++row) {
        const SupportChatItem& item = items_[row];
        if (item.id() != itemId) continue;
        QSet<QString>& set = item.isDiagnosticGroup() ? expandedDiagnosticGroupIDs_ : expandedMessageIDs_;
        // remove returns false when the id was not expanded, so this one line flips the state
        // either way.
        if (!set.remove(itemId)) set.insert(itemId);
        emit dataChanged(index(int(row)), index(int(row)));
        // Only the first row with this id is toggled; an unknown id changes nothing.
        return;
    }
}

int SupportTranscriptModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no rows.
    return parent.isValid() ? 0 : count();
}

QVariant SupportTranscriptModel::data(const QModelIndex& index, int role) const {
    // Invalid indexes and child indexes yield an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const SupportChatItem& item = items_[index.row()];
    switch (role) {
    case ItemIdRole: return item.id();
    case IsFromUserRole: return item.isFromUser();
    case IsDiagnosticRole: return item.isDiagnostic();
    // bubbleLook is recomputed for each role read.
    case SenderLabelRole: return SupportPage::bubbleLook(item).senderLabel;
    case TimeTextRole: return item.timeText();
    // Computed whenever the bubble is drawn, as the expansion stands then.
    case BodyTextRole: return item.displayText(isExpanded(item));
    case BodyColorRole: return SupportPage::bubbleLook(item).body;
    case BodyPixelSizeRole: return SupportPage::bubbleLook(item).bodyPixelSize;
    case BodyLineSpacingRole: return SupportPage::bubbleLook(item).bodyLineSpacing;
    case BackgroundRole: return SupportPage::bubbleLook(item).background;
    case BorderRole: return SupportPage::bubbleLook(item).border;
    case MaximumWidthRole: return SupportPage::bubbleLook(item).maximumWidth;
    case CanExpandRole: return item.canExpand();
    case IsExpandedRole: return isExpanded(item);
    case ExpandLabelRole: return SupportPage::expandLabel(item, isExpanded(item));
    default: return {};
    }
}

// These are the names the delegates read; BackgroundRole and BorderRole appear as bubbleBackground
// and bubbleBorder.
QHash<int, QByteArray> SupportTranscriptModel::roleNames() const {
    return {
        {ItemIdRole, "itemId"},
        {IsFromUserRole, "isFromUser"},
        {IsDiagnosticRole, "isDiagnostic"},
        {SenderLabelRole, "senderLabel"},
        {TimeTextRole, "timeText"},
        {BodyTextRole, "bodyText"},
        {BodyColorRole, "bodyColor"},
        {BodyPixelSizeRole, "bodyPixelSize"},
        {BodyLineSpacingRole, "bodyLineSpacing"},
        {BackgroundRole, "bubbleBackground"},
        {BorderRole, "bubbleBorder"},
        {MaximumWidthRole, "maximumWidth"},
        {CanExpandRole, "canExpand"},
        {IsExpandedRole, "isExpanded"},
        {ExpandLabelRole, "expandLabel"},
    };
}
