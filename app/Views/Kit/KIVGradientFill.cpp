#include "Views/Kit/KIVGradientFill.h"

#include "Views/Kit/KIVColorMesh.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTexture>

#include <algorithm>
#include <cmath>

namespace {

// The item's pixels that one pixel of the software renderer's image stands for, each way.
constexpr int kSoftwarePixel = 4;

bool drawsImages(const QQuickWindow* window) {
    return window && window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

}  // namespace

KIVGradientFill::KIVGradientFill(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
}

void KIVGradientFill::setLayers(const QVariantList& layers) {
    if (layers == spec_) return;
    spec_ = layers;
    const auto read = KIVGradientLayers::fromVariant(layers);
    valid_ = read.has_value();
    layers_ = read.value_or(QList<KIVGradientLayers::Layer>());
    dirty_ = true;
    emit layersChanged();
    update();
}

void KIVGradientFill::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        dirty_ = true;
        update();
    }
}

QSGNode* KIVGradientFill::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    const QSize size(int(std::ceil(width())), int(std::ceil(height())));
    if (!valid_ || layers_.isEmpty() || size.isEmpty()) {
        delete old;
        return nullptr;
    }
    if (drawsImages(window())) {
        auto* node = dynamic_cast<QSGImageNode*>(old);
        if (!node) {
            delete old;
            node = window()->createImageNode();
            node->setOwnsTexture(true);
            dirty_ = true;
        }
        if (dirty_) {
            // The gradients change by well under a shade over a few pixels, so an image of a
            // quarter of the size, scaled up smoothly, looks the same and is made 16 times
            // faster: the window does not stand still while a sheet's ground is drawn.
            const QImage image = KIVGradientLayers::render(layers_, size, kSoftwarePixel);
            node->setTexture(window()->createTextureFromImage(image));
            node->setSourceRect(QRectF(QPointF(0, 0), QSizeF(size) / kSoftwarePixel));
            node->setFiltering(QSGTexture::Linear);
            dirty_ = false;
        }
        node->setRect(QRectF(QPointF(0, 0), size));
        return node;
    }
    auto* node = dynamic_cast<KIVColorMeshNode*>(old);
    if (!node) {
        delete old;
        node = new KIVColorMeshNode;
        dirty_ = true;
    }
    if (dirty_) {
        const QList<KIVGradientLayers::Layer> layers = layers_;
        node->build(QRectF(0, 0, width(), height()),
                    [&layers](QPointF p) { return KIVGradientLayers::colorAt(layers, p); });
        dirty_ = false;
    }
    return node;
}
