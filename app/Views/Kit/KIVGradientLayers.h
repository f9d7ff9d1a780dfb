#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QVariant>

#include <optional>

// A stack of gradient layers drawn over each other, back to front: flat colours, linear
// gradients between two points and radial gradients between two circles about one centre,
// each padded beyond its ends. Colours between two stops are mixed with their opacity (as Qt's
// gradients mix them), and a layer lies over those beneath it at its own opacity.
//
// The backdrops change only with their size, yet a window that animates anything redraws
// them with every frame; drawn from a coarse mesh of vertex colours they cost a renderer
// without a GPU a fraction of what gradient shaders or a cached texture cost.
namespace KIVGradientLayers {

struct Stop {
    qreal position = 0;
    QColor color;
};

struct Layer {
    enum class Kind { flat, linear, radial };
    Kind kind = Kind::flat;
    // flat: its colour is the first stop's.
    // linear: from `start` (0) to `end` (1).
    QPointF start, end;
    // radial: about `start`, from radius `innerRadius` (0) to `outerRadius` (1).
    qreal innerRadius = 0, outerRadius = 0;
    QList<Stop> stops;
};

// A premultiplied colour, each part 0 ... 1.
struct Premultiplied {
    double r = 0, g = 0, b = 0, a = 0;
};

// The layers from their QML form, one map per layer: {color}, {linear: [x1, y1, x2, y2],
// stops}, {radial: [cx, cy, innerRadius, outerRadius], stops}; stops are [position, colour]
// pairs in order. Nothing when a layer does not read.
std::optional<QList<Layer>> fromVariant(const QVariantList& layers);

// The colour of the stack at a point.
Premultiplied colorAt(const QList<Layer>& layers, QPointF point);

// What Qt's rectangular glow (no spread) of a `shape`-sized rectangle puts at `point` (from
// the shape's top-leading corner): the glow's area reaches `glowRadius` + `cornerRadius`
// beyond the shape; from each edge of that area it rises over `glowRadius` + 2 × `cornerRadius`
// as a smoothstep, the two directions multiply, and the colour is taken at that product
// squared. `cornerRadius` as the glow clamps it.
Premultiplied glowAt(QSizeF shape, qreal glowRadius, qreal cornerRadius, const QColor& color, QPointF point);

// The lines of the mesh along one side of `length`: its ends and at most `cell` apart; with
// `throughMiddle` also the middle, from which they run out evenly both ways (a glow peaks
// along its middle, which a cell across it would cut off).
QList<qreal> meshLines(qreal length, qreal cell, bool throughMiddle = false);

// The stack drawn exactly, pixel by pixel (for renderers that draw images, not meshes). With
// `pixel` above 1 each pixel of the image stands for a square of that many pixels of `size`
// and holds the colour at its centre, for a drawing that scales it up smoothly.
QImage render(const QList<Layer>& layers, QSize size, int pixel = 1);

}  // namespace KIVGradientLayers
