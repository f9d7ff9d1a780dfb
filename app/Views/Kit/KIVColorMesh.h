#pragma once

#include "Views/Kit/KIVGradientLayers.h"

#include <QRectF>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <functional>

// A rectangle drawn as a grid of vertex colours: its colour is given at the grid's points and
// mixed in between. With a GPU renderer this costs about what a flat colour costs per pixel,
// however the colour varies, and nothing of it changes from frame to frame; a gradient shader
// or a texture of the same area costs several times more per frame where the GPU is the CPU.
class KIVColorMeshNode : public QSGGeometryNode {
public:
    using Color = std::function<KIVGradientLayers::Premultiplied(QPointF)>;

    KIVColorMeshNode();

    // Fills `area` from the coarsest grid (see cellFor) that draws `color` within two shades;
    // `throughMiddle`: the grid has lines through the area's middle (meshLines).
    void build(QRectF area, const Color& color, bool throughMiddle = false);

    // The widest cell (a power of two from 128 down to 8 pixels) with which the grid's
    // mixed colours stay within two shades of `color` at the cells' centres, the middles of
    // their edges and their triangles' centres: the fewer triangles, the cheaper each frame,
    // and two shades are more than a mixed colour rounds off anyway.
    static qreal cellFor(QRectF area, const Color& color, bool throughMiddle = false);
    int triangleCount() const { return geometry_.indexCount() / 3; }

private:
    QSGGeometry geometry_;
    QSGVertexColorMaterial material_;
};
