/*
 * Converts the QML layer description into Layer values and evaluates the stack's premultiplied
 * colour at any point. colorAt and render first prepare the layers, premultiplying the stop
 * colours and precomputing axes and radius spans. For each point they map it to a position per
 * layer, clamp that to 0 … 1 and look it up between the stops. Each layer is then composited over
 * the result so far, starting from transparent. glowAt is a closed form for a rectangular glow,
 * and meshLines yields the grid coordinates the colour mesh samples.
 */
#include "Views/Kit/KIVGradientLayers.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace KIVGradientLayers {
namespace {

// For example, red at alpha 0.5 becomes r 0.5, g 0, b 0, a 0.5.
Premultiplied premultiplied(const QColor& c) {
    const double a = c.alphaF();
    return {c.redF() * a, c.greenF() * a, c.blueF() * a, a};
}

// Linear interpolation with t = 0 giving `from` and t = 1 giving `to`. Working on premultiplied
// values keeps a transparent stop from pulling its own RGB into the blend.
Premultiplied mix(const Premultiplied& from, const Premultiplied& to, double t) {
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
            from.a + (to.a - from.a) * t};
}

// `top` over `bottom`.
Premultiplied over(const Premultiplied& top, const Premultiplied& bottom) {
    // Premultiplied "over": a top alpha of 0.25 lets 0.75 of the bottom through.
    const double rest = 1 - top.a;
    return {top.r + bottom.r * rest, top.g + bottom.g * rest, top.b + bottom.b * rest, top.a + bottom.a * rest};
}

// A layer with its stops' colours premultiplied once: an image asks for every pixel's colour,
// and QColor's conversions cost more than the rest of the sum.
struct PreparedLayer {
    Layer::Kind kind = Layer::Kind::flat;
    QPointF start, axis;
    // Kept squared so that a dot product divided by it gives the projection fraction without a
    // square root.
    double axisLength = 0;  // squared
    // `span` is outer minus inner radius and may be zero or negative; positionIn handles both.
    double innerRadius = 0, span = 0;
    std::vector<std::pair<double, Premultiplied>> stops;
};

std::vector<PreparedLayer> prepare(const QList<Layer>& layers) {
    std::vector<PreparedLayer> out;
    out.reserve(size_t(layers.size()));
    for (const Layer& layer : layers) {
        PreparedLayer p;
        p.kind = layer.kind;
        p.start = layer.start;
        p.axis = layer.end - layer.start;
        p.axisLength = QPointF::dotProduct(p.axis, p.axis);
        p.innerRadius = layer.innerRadius;
        p.span = layer.outerRadius - layer.innerRadius;
        for (const Stop& stop : layer.stops) p.stops.emplace_back(stop.position, premultiplied(stop.color));
        out.push_back(std::move(p));
    }
    return out;
}

// With stops (0, A) and (0.5, B), t = 0.25 lies halfway from A to B. Two stops at one position
// give a span of 0 and take the later stop, a hard edge. Positions before the first or after the
// last stop take that end stop.
Premultiplied atPosition(const PreparedLayer& layer, double t) {
    const auto& stops = layer.stops;
    // A layer without stops contributes transparent, so it changes nothing under over().
    if (stops.empty()) return {};
    if (t <= stops.front().first) return stops.front().second;
    for (size_t i = 1; i < stops.size(); ++i) {
        if (t <= stops[i].first) {
            const double span = stops[i].first - stops[i - 1].first;
            const double along = span > 0 ? (t - stops[i - 1].first) / span : 1.0;
            return mix(stops[i - 1].second, stops[i].second, along);
        }
    }
    return stops.back().second;
}

double positionIn(const PreparedLayer& layer, QPointF p) {
    switch (layer.kind) {
    case Layer::Kind::flat:
        return 0;
    case Layer::Kind::linear:
        // Projects the point onto the axis: with start (0, 0) and end (100, 0), the point (25, 40)
        // gives 0.25. A zero-length axis gives 0 everywhere.
        return layer.axisLength > 0 ? QPointF::dotProduct(p - layer.start, layer.axis) / layer.axisLength : 0;
    case Layer::Kind::radial: {
        const double r = std::hypot(p.x() - layer.start.x(), p.y() - layer.start.y());
        // With inner 10 and outer 50, a distance of 30 gives 0.5. A span of zero or less becomes a
        // step at innerRadius.
        return layer.span > 0 ? (r - layer.innerRadius) / layer.span : (r < layer.innerRadius ? 0 : 1);
    }
    }
    return 0;
}

Premultiplied colorAt(const std::vector<PreparedLayer>& layers, QPointF point) {
    Premultiplied result;
    for (const PreparedLayer& layer : layers) {
        // Clamping here is what pads each gradient beyond its ends.
        const double t = std::clamp(positionIn(layer, point), 0.0, 1.0);
        // Later layers go over the accumulated result, so the list runs back to front.
        result = over(atPosition(layer, t), result);
    }
    return result;
}

std::optional<QList<Stop>> stopsFrom(const QVariant& value) {
    QList<Stop> stops;
    // Each entry must be a two-element list. A value that is not a list yields no stops and is
    // rejected below.
    for (const QVariant& entry : value.toList()) {
        const QVariantList pair = entry.toList();
        if (pair.size() != 2) return std::nullopt;
        bool ok = false;
        const qreal position = pair[0].toReal(&ok);
        const QColor color = pair[1].value<QColor>();
        if (!ok || !color.isValid()) return std::nullopt;
        // Positions must not decrease; equal positions are allowed and make hard edges.
        if (!stops.isEmpty() && position < stops.last().position) return std::nullopt;
        stops.append({position, color});
    }
    if (stops.isEmpty()) return std::nullopt;
    return stops;
}

// Requires exactly `count` finite numbers; NaN and infinities reject the whole layer.
std::optional<QList<qreal>> numbers(const QVariant& value, qsizetype count) {
    QList<qreal> out;
    for (const QVariant& v : value.toList()) {
        bool ok = false;
        out.append(v.toReal(&ok));
        if (!ok || !std::isfinite(out.last())) return std::nullopt;
    }
    if (out.size() != count) return std::nullopt;
    return out;
}

}  // namespace

std::optional<QList<Layer>> fromVariant(const QVariantList& layers) {
    QList<Layer> out;
    for (const QVariant& entry : layers) {
        // A non-map entry converts to an empty map and falls through to the rejecting else branch.
        const QVariantMap map = entry.toMap();
        Layer layer;
        // Keys are checked in the order color, linear, radial, so a map with several of them uses
        // the first found.
        if (map.contains(QStringLiteral("color"))) {
            const QColor color = map.value(QStringLiteral("color")).value<QColor>();
            if (!color.isValid()) return std::nullopt;
            // A flat layer is a single stop at 0, which atPosition returns for any position.
            layer.stops = {{0, color}};
        } else if (map.contains(QStringLiteral("linear"))) {
            const auto points = numbers(map.value(QStringLiteral("linear")), 4);
            const auto stops = stopsFrom(map.value(QStringLiteral("stops")));
            if (!points || !stops) return std::nullopt;
            layer.kind = Layer::Kind::linear;
            layer.start = {(*points)[0], (*points)[1]};
            layer.end = {(*points)[2], (*points)[3]};
            layer.stops = *stops;
        } else if (map.contains(QStringLiteral("radial"))) {
            const auto circle = numbers(map.value(QStringLiteral("radial")), 4);
            const auto stops = stopsFrom(map.value(QStringLiteral("stops")));
            if (!circle || !stops) return std::nullopt;
            layer.kind = Layer::Kind::radial;
            layer.start = {(*circle)[0], (*circle)[1]};
            layer.innerRadius = (*circle)[2];
            layer.outerRadius = (*circle)[3];
            layer.stops = *stops;
        } else {
            return std::nullopt;
        }
        out.append(layer);
    }
    return out;
}

// Prepares the layers anew on every call; render() prepares them once for the whole image.
Premultiplied colorAt(const QList<Layer>& layers, QPointF point) { return colorAt(prepare(layers), point); }

// The point is shifted so the origin is the glow area's top-left corner. With a shape 100 wide,
// glowRadius 10 and cornerRadius 5: reach is 15, ramp is 20 and the area is 130 wide. At point x =
// −15 the shifted x is 0 and the rise is 0; at x = 5 it is 20 from the edge, so the rise is full.
Premultiplied glowAt(QSizeF shape, qreal glowRadius, qreal cornerRadius, const QColor& color, QPointF point) {
    const qreal reach = glowRadius + cornerRadius;
    const qreal ramp = glowRadius + 2 * cornerRadius;
    // A ramp of zero or less would divide by zero, so the result is transparent instead.
    if (ramp <= 0) return {};
    const qreal width = shape.width() + 2 * reach, height = shape.height() + 2 * reach;
    const qreal x = point.x() + reach, y = point.y() + reach;
    const auto rise = [ramp](qreal fromEdge) {
        const qreal t = std::clamp(fromEdge / ramp, 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    // Each direction uses its nearer edge, and the two rises multiply.
    const qreal alpha = rise(std::min(x, width - x)) * rise(std::min(y, height - y));
    const Premultiplied c = premultiplied(color);
    const double k = alpha * alpha;
    return {c.r * k, c.g * k, c.b * k, c.a * k};
}

QList<qreal> meshLines(qreal length, qreal cell, bool throughMiddle) {
    QList<qreal> lines;
    if (length <= 0) return {0};
    if (throughMiddle) {
        // With length 100 and cell 32, the half gives 0, 25, 50. Mirroring all lines but the last
        // adds 75 and 100, so 50 stays a line.
        lines = meshLines(length / 2, cell);
        for (qsizetype i = lines.size() - 2; i >= 0; --i) lines.append(length - lines[i]);
        return lines;
    }
    const int cells = std::max(1, int(std::ceil(length / std::max<qreal>(cell, 1))));
    for (int i = 0; i <= cells; ++i) lines.append(length * i / cells);
    return lines;
}

QImage render(const QList<Layer>& layers, QSize size, int pixel) {
    pixel = std::max(pixel, 1);
    // Rounded up, so a side of 101 at pixel 4 gives 26 image pixels.
    const QSize pixels((size.width() + pixel - 1) / pixel, (size.height() + pixel - 1) / pixel);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    const std::vector<PreparedLayer> prepared = prepare(layers);
    for (int y = 0; y < pixels.height(); ++y) {
        // The values are already premultiplied, matching Format_ARGB32_Premultiplied, so qRgba
        // stores them unchanged.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            // The colour at the pixel's centre.
            const Premultiplied c = colorAt(prepared, QPointF((x + 0.5) * pixel, (y + 0.5) * pixel));
            const auto part = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            line[x] = qRgba(part(c.r), part(c.g), part(c.b), part(c.a));
        }
    }
    return image;
}

}  // namespace KIVGradientLayers
