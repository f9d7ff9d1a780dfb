#pragma once

// Small lookups inside a loaded view: the first descendant of an item with an objectName
// (rows repeat their children's names), whether an item is really on screen, and the text
// item that shows a text.

#include <QQuickItem>
#include <QString>

namespace viewquery {

inline QQuickItem* descendant(QQuickItem* item, const QString& objectName) {
    if (!item) return nullptr;
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == objectName) return child;
        if (QQuickItem* hit = descendant(child, objectName)) return hit;
    }
    return nullptr;
}

// Visible itself and through every ancestor, with a size.
inline bool shown(const QQuickItem* item) {
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

// The shown text item, the item itself or one of its descendants, whose text is `text`.
inline QQuickItem* showing(QQuickItem* item, const QString& text) {
    if (!item || !item->isVisible()) return nullptr;
    if (item->inherits("QQuickText") && item->property("text").toString() == text) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* hit = showing(child, text)) return hit;
    }
    return nullptr;
}

}  // namespace viewquery
