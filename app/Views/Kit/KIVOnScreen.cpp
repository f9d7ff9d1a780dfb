/*
 * Keeps the `shown` property in step with whether the item can be seen. Window events, window
 * signals and the item's own scene, visibility, parent and geometry changes funnel into update().
 * update() recomputes through computeShown() and emits shownChanged only when the answer flips.
 * watch() is the one place that moves the event filter and signal connections from one window to
 * the next.
 */
#include "Views/Kit/KIVOnScreen.h"

#include <QEvent>

KIVOnScreen::KIVOnScreen(QQuickItem* parent) : QQuickItem(parent) {}

KIVOnScreen::~KIVOnScreen() {
    // Removes the event filter and drops the connections to the window before the item goes away.
    watch(nullptr);
}

void KIVOnScreen::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        // ItemSceneChange carries the new window, or null when the item leaves its scene, so watch
        // follows it before the look is recomputed.
        watch(value.window);
        update();
    } else if (change == ItemVisibleHasChanged || change == ItemParentHasChanged) {
        update();
    }
}

void KIVOnScreen::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

bool KIVOnScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            // The window's own handling comes first; the look follows it.
            QMetaObject::invokeMethod(this, &KIVOnScreen::update, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    // Returns the base result, so the window still receives every event it is sent.
    return QQuickItem::eventFilter(watched, event);
}

void KIVOnScreen::watch(QQuickWindow* window) {
    if (window_ == window) return;
    for (const QMetaObject::Connection& c : std::as_const(connections_)) disconnect(c);
    connections_.clear();
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (!window_) return;
    window_->installEventFilter(this);
    // afterAnimating fires once per frame, so an ancestor that scrolls is caught on the next frame
    // even though no item change reaches this one.
    connections_ << connect(window_, &QWindow::visibilityChanged, this, &KIVOnScreen::update)
                 << connect(window_, &QWindow::widthChanged, this, &KIVOnScreen::update)
                 << connect(window_, &QWindow::heightChanged, this, &KIVOnScreen::update)
                 << connect(window_, &QQuickWindow::afterAnimating, this, &KIVOnScreen::update);
}

bool KIVOnScreen::computeShown() const {
    if (!window_ || !window_->isVisible() || !window_->isExposed()) return false;
    if (window_->visibility() == QWindow::Minimized || window_->visibility() == QWindow::Hidden) return false;
    if (!isVisible() || width() <= 0 || height() <= 0) return false;
    QRectF seen = mapRectToScene(boundingRect()).intersected(QRectF(QPointF(0, 0), window_->size()));
    // Each clipping ancestor narrows the visible rectangle, and the loop stops early once that
    // rectangle is empty.
    for (const QQuickItem* ancestor = parentItem(); ancestor && !seen.isEmpty(); ancestor = ancestor->parentItem()) {
        if (ancestor->clip()) seen = seen.intersected(ancestor->mapRectToScene(ancestor->boundingRect()));
    }
    return !seen.isEmpty();
}

void KIVOnScreen::update() {
    const bool shown = computeShown();
    if (shown == shown_) return;
    shown_ = shown;
    emit shownChanged();
}
