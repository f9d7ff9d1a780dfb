#pragma once

#include "Views/Support/SupportChatItem.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The support transcript as the page's list draws it: one row per chat item, with the
// bubble's texts, colours and sizes, and which bubbles are expanded. Expansion is kept by
// message key or group id, so it survives rebuilds while the key stays the same; the sets
// are never pruned.
class SupportTranscriptModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        IsFromUserRole,
        IsDiagnosticRole,
        SenderLabelRole,
        TimeTextRole,
        BodyTextRole,
        BodyColorRole,
        BodyPixelSizeRole,
        BodyLineSpacingRole,
        BackgroundRole,
        BorderRole,
        MaximumWidthRole,
        CanExpandRole,
        IsExpandedRole,
        ExpandLabelRole,
    };

    explicit SupportTranscriptModel(QObject* parent = nullptr);

    // Replaces the items; rows that stay the same at the start and at the end are kept, so
    // a new message redraws only what changed. True when the list of ids changed.
    bool setItems(QList<SupportChatItem> items);
    const QList<SupportChatItem>& items() const { return items_; }
    QStringList ids() const;

    bool isExpanded(const SupportChatItem& item) const;
    // Shows the item of this id whole, or shortened again.
    Q_INVOKABLE void toggleExpanded(const QString& itemId);

    int count() const { return int(items_.size()); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<SupportChatItem> items_;
    QSet<QString> expandedMessageIDs_;
    QSet<QString> expandedDiagnosticGroupIDs_;
};
