#pragma once

#include <QColor>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// The soft glow of a rounded rectangle the size of the item: Qt's rectangular glow (no
// spread), drawn as far as it shows (KIVKitStyle::glowReach) from a mesh of vertex colours
// that changes only with the glow's size, radius or colour, instead of its shader run over the
// whole area with every frame of the window. Like the shader effect it stands in for, it draws
// nothing with the software renderer.
class KIVSoftGlow : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(SoftGlow)
    Q_PROPERTY(qreal glowRadius READ glowRadius WRITE setGlowRadius NOTIFY glowRadiusChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // How far beyond the item the glow shows.
    Q_PROPERTY(qreal reach READ reach NOTIFY reachChanged)

public:
    explicit KIVSoftGlow(QQuickItem* parent = nullptr);

    qreal glowRadius() const { return glowRadius_; }
    void setGlowRadius(qreal radius);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    qreal reach() const;

signals:
    void glowRadiusChanged();
    void cornerRadiusChanged();
    void colorChanged();
    void reachChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // The corner radius as the glow clamps it to the item's size.
    qreal clampedCornerRadius() const;
    void changed();

    qreal glowRadius_ = 0;
    qreal cornerRadius_ = 0;
    QColor color_ = Qt::white;
    bool dirty_ = true;
};
