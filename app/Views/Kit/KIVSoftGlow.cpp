/*
 * Draws a glow around the item as a vertex-coloured mesh that extends `reach` past each edge. Each
 * setter and each size change goes through changed(), which marks the mesh dirty, announces a
 * possibly new reach and schedules a repaint. updatePaintNode rebuilds the mesh only when it is
 * dirty, sampling KIVGradientLayers::glowAt over the enlarged rectangle.
 */
#include "Views/Kit/KIVSoftGlow.h"

#include "Views/Kit/KIVColorMesh.h"
#include "Views/Kit/KIVKitStyle.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>

KIVSoftGlow::KIVSoftGlow(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
}

void KIVSoftGlow::setGlowRadius(qreal radius) {
    if (glowRadius_ == radius) return;
    glowRadius_ = radius;
    emit glowRadiusChanged();
    changed();
}

void KIVSoftGlow::setCornerRadius(qreal radius) {
    if (cornerRadius_ == radius) return;
    cornerRadius_ = radius;
    emit cornerRadiusChanged();
    changed();
}

void KIVSoftGlow::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    emit colorChanged();
    changed();
}

qreal KIVSoftGlow::clampedCornerRadius() const {
    // The upper bound is half the shorter side plus the glow radius; for example, a 40×20 item
    // with glow 8 allows corners up to 10 + 8 = 18.
    return std::clamp(cornerRadius_, 0.0, std::min(width(), height()) / 2 + glowRadius_);
}

qreal KIVSoftGlow::reach() const {
    return KIVKitStyle::glowReach(glowRadius_, clampedCornerRadius(), color_.alphaF());
}

void KIVSoftGlow::changed() {
    dirty_ = true;
    emit reachChanged();
    update();
}

void KIVSoftGlow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone leaves the mesh valid, because it is built in the item's own coordinates.
    if (newGeometry.size() != oldGeometry.size()) changed();
}

QSGNode* KIVSoftGlow::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    const bool software =
        window() && window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    const qreal reach = this->reach();
    if (software || reach <= 0 || width() <= 0 || height() <= 0) {
        // Deleting the old node and returning null leaves nothing drawn; when drawing is possible
        // again, a new node is made and marked dirty so it gets built.
        delete old;
        return nullptr;
    }
    auto* node = static_cast<KIVColorMeshNode*>(old);
    if (!node) {
        node = new KIVColorMeshNode;
        dirty_ = true;
    }
    if (dirty_) {
        const QSizeF shape(width(), height());
        const qreal glow = glowRadius_, corner = clampedCornerRadius();
        const QColor color = color_;
        // The rectangle starts at -reach so the glow spills `reach` beyond every side of the item.
        node->build(QRectF(-reach, -reach, width() + 2 * reach, height() + 2 * reach),
                    [=](QPointF p) { return KIVGradientLayers::glowAt(shape, glow, corner, color, p); },
                    true);
        dirty_ = false;
    }
    return node;
}
