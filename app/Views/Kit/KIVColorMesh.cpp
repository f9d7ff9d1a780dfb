/*
 * Builds a scene-graph node whose triangles carry per-vertex colours sampled from a caller's
 * colour function, so the renderer blends linearly between grid points. cellFor tries cell sizes
 * from coarse to fine and keeps the first at which the blended colour stays within tolerance at
 * sample points of every cell. build then samples the colour at that grid's points, writes one
 * vertex per point and two triangles per cell, and turns blending off when every vertex came out
 * fully opaque. Geometry and material are members of the node, so both live exactly as long as it
 * does.
 */
#include "Views/Kit/KIVColorMesh.h"

#include <algorithm>
#include <cmath>

// The geometry starts with zero vertices and zero indices; build() allocates it to the grid's
// size.
KIVColorMeshNode::KIVColorMeshNode() : geometry_(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0) {
    geometry_.setDrawingMode(QSGGeometry::DrawTriangles);
    setGeometry(&geometry_);
    setMaterial(&material_);
}

namespace {

// The largest absolute difference over the four premultiplied channels, which cellFor compares
// against its tolerance.
double worstChannel(const KIVGradientLayers::Premultiplied& a, const KIVGradientLayers::Premultiplied& b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

// The plain mean: for two corners it equals what linear blending gives at their edge's midpoint,
// and for three it equals the value at their triangle's centroid.
KIVGradientLayers::Premultiplied average(std::initializer_list<KIVGradientLayers::Premultiplied> colors) {
    KIVGradientLayers::Premultiplied sum;
    for (const auto& c : colors) {
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
        sum.a += c.a;
    }
    const double n = double(colors.size());
    return {sum.r / n, sum.g / n, sum.b / n, sum.a / n};
}

}  // namespace

// The tolerance is two 8-bit shades. The loop tests 128, 64, 32 and 16; if 128 and 64 fail
// somewhere and 32 passes everywhere, 32 is returned.
qreal KIVColorMeshNode::cellFor(QRectF area, const Color& color, bool throughMiddle) {
    constexpr double tolerance = 2.0 / 255;
    for (qreal cell = 128; cell > 8; cell /= 2) {
        const QList<qreal> xs = KIVGradientLayers::meshLines(area.width(), cell, throughMiddle);
        const QList<qreal> ys = KIVGradientLayers::meshLines(area.height(), cell, throughMiddle);
        bool within = true;
        // The `within` test in both loop conditions stops the scan at the first failing cell.
        for (qsizetype row = 0; within && row + 1 < ys.size(); ++row) {
            for (qsizetype column = 0; within && column + 1 < xs.size(); ++column) {
                const qreal x0 = area.x() + xs[column], x1 = area.x() + xs[column + 1];
                const qreal y0 = area.y() + ys[row], y1 = area.y() + ys[row + 1];
                const auto tl = color({x0, y0}), tr = color({x1, y0}), bl = color({x0, y1}), br = color({x1, y1});
                const qreal mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
                // Each point with the colour the grid mixes there (the cell is cut from its
                // top-right to its bottom-left corner).
                const std::pair<QPointF, KIVGradientLayers::Premultiplied> samples[] = {
                    {{mx, my}, average({tr, bl})},
                    {{mx, y0}, average({tl, tr})},
                    {{mx, y1}, average({bl, br})},
                    {{x0, my}, average({tl, bl})},
                    {{x1, my}, average({tr, br})},
                    {{(2 * x0 + x1) / 3, (2 * y0 + y1) / 3}, average({tl, tr, bl})},
                    {{(x0 + 2 * x1) / 3, (y0 + 2 * y1) / 3}, average({tr, br, bl})},
                };
                for (const auto& [point, mixed] : samples) {
                    if (worstChannel(color(point), mixed) > tolerance) {
                        within = false;
                        break;
                    }
                }
            }
        }
        if (within) return cell;
    }
    // The finest size is returned without being tested.
    return 8;
}

void KIVColorMeshNode::build(QRectF area, const Color& color, bool throughMiddle) {
    const qreal cell = cellFor(area, color, throughMiddle);
    const QList<qreal> xs = KIVGradientLayers::meshLines(area.width(), cell, throughMiddle);
    const QList<qreal> ys = KIVGradientLayers::meshLines(area.height(), cell, throughMiddle);
    // A non-positive side gives meshLines a single line, so that side has no cells and the node
    // gets no triangles.
    const int columns = int(xs.size()), rows = int(ys.size());
    // For example, a 3 × 3 grid of points needs 9 vertices and 4 cells × 6 indices = 24 indices.
    geometry_.allocate(columns * rows, (columns - 1) * (rows - 1) * 6);
    auto* vertex = geometry_.vertexDataAsColoredPoint2D();
    // Clamps to 0 … 1 and rounds to a byte, so 0.5 gives lround(127.5) = 128.
    const auto part = [](double v) { return uchar(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    bool opaque = true;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const QPointF p(area.x() + xs[column], area.y() + ys[row]);
            const KIVGradientLayers::Premultiplied c = color(p);
            vertex->set(float(p.x()), float(p.y()), part(c.r), part(c.g), part(c.b), part(c.a));
            // Checks the stored byte, so an alpha that rounds up to 255 counts as opaque.
            opaque = opaque && vertex->a == 255;
            ++vertex;
        }
    }
    // An opaque mesh is drawn without blending, in the renderer's opaque pass.
    material_.setFlag(QSGMaterial::Blending, !opaque);
    markDirty(QSGNode::DirtyMaterial);
    quint16* index = geometry_.indexDataAsUShort();
    for (int row = 0; row + 1 < rows; ++row) {
        for (int column = 0; column + 1 < columns; ++column) {
            // Vertices are stored row by row. With 3 columns, cell (0, 0) becomes triangles 0, 1,
            // 3 and 1, 4, 3, split from its top-right to its bottom-left corner, which is the
            // split cellFor samples against.
            const auto topLeft = quint16(row * columns + column);
            const auto bottomLeft = quint16(topLeft + columns);
            *index++ = topLeft;
            *index++ = quint16(topLeft + 1);
            *index++ = bottomLeft;
            *index++ = quint16(topLeft + 1);
            *index++ = quint16(bottomLeft + 1);
            *index++ = bottomLeft;
        }
    }
    markDirty(QSGNode::DirtyGeometry);
}
