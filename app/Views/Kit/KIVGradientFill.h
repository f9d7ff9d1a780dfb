#pragma once

#include "Views/Kit/KIVGradientLayers.h"

#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// A stack of gradient layers filling the item (KIVGradientLayers; `layers` in their QML
// form, in the item's coordinates). With a GPU renderer it is a coarse mesh of vertex colours,
// rebuilt only when the item's size or its layers change, so a frame of the window costs it
// no more than a flat colour; the software renderer gets the same stack drawn into an image
// once. It takes no input.
class KIVGradientFill : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(GradientFill)
    Q_PROPERTY(QVariantList layers READ layers WRITE setLayers NOTIFY layersChanged)
    // Whether `layers` read; an unreadable stack draws nothing.
    Q_PROPERTY(bool valid READ isValid NOTIFY layersChanged)

public:
    explicit KIVGradientFill(QQuickItem* parent = nullptr);

    QVariantList layers() const { return spec_; }
    void setLayers(const QVariantList& layers);
    bool isValid() const { return valid_; }

signals:
    void layersChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QVariantList spec_;
    QList<KIVGradientLayers::Layer> layers_;
    bool valid_ = false;
    bool dirty_ = true;
};
