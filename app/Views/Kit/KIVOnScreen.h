#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

// Whether the area it covers can be seen: its window is shown, exposed and not minimised, it
// and its ancestors are visible, and part of it lies inside the window and inside every
// ancestor that clips. Animations bind their running to `shown`, so nothing ticks for a
// window closed to the status area, minimised or covered, nor for a control scrolled out of
// sight.
//
// A move of an ancestor (scrolling) reaches no item directly; it comes with a frame, and each
// frame of the window is a new look.
class KIVOnScreen : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(OnScreen)
    Q_PROPERTY(bool shown READ isShown NOTIFY shownChanged)

public:
    explicit KIVOnScreen(QQuickItem* parent = nullptr);
    ~KIVOnScreen() override;

    bool isShown() const { return shown_; }

signals:
    void shownChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QQuickWindow* window);
    void update();
    bool computeShown() const;

    QPointer<QQuickWindow> window_;
    QList<QMetaObject::Connection> connections_;
    bool shown_ = false;
};
