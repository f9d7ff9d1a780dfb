// The backdrops' gradient stacks and the cards' and the power control's glows: their colours,
// their QML form, and the meshes that draw them within a shade.
#include "Views/Kit/KIVColorMesh.h"
#include "Views/Kit/KIVGradientLayers.h"
#include "Views/Kit/KIVKitStyle.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>

using namespace KIVGradientLayers;

namespace {

void expectColour(const Premultiplied& actual, const Premultiplied& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
    EXPECT_NEAR(actual.a, expected.a, tolerance);
}

QVariantList stops(std::initializer_list<std::pair<double, QColor>> list) {
    QVariantList out;
    for (const auto& [position, color] : list) out.append(QVariant(QVariantList{position, color}));
    return out;
}

QVariantMap linear(double x1, double y1, double x2, double y2, QVariantList s) {
    return {{QStringLiteral("linear"), QVariantList{x1, y1, x2, y2}}, {QStringLiteral("stops"), s}};
}

QVariantMap radial(double cx, double cy, double inner, double outer, QVariantList s) {
    return {{QStringLiteral("radial"), QVariantList{cx, cy, inner, outer}}, {QStringLiteral("stops"), s}};
}

const QColor kRed(255, 0, 0);
const QColor kClearRed(255, 0, 0, 0);
const QColor kBlue(0, 0, 255);

}  // namespace

// Between two stops colours mix with their opacity; beyond the ends the end colours hold; a
// layer lies over the ones beneath at its own opacity.
TEST(GradientLayers, ColourOfAStackAtPoints) {
    const auto layers = fromVariant({
        QVariantMap{{QStringLiteral("color"), kBlue}},
        linear(0, 0, 100, 0, stops({{0, kRed}, {1, kClearRed}})),
    });
    ASSERT_TRUE(layers.has_value());
    struct Case {
        QPointF point;
        Premultiplied colour;
    };
    const Case cases[] = {
        {{-10, 5}, {1, 0, 0, 1}},      // before the start: the first stop, opaque red
        {{25, 5}, {0.75, 0, 0.25, 1}},  // red at 0.75 over blue
        {{50, 50}, {0.5, 0, 0.5, 1}},
        {{100, 0}, {0, 0, 1, 1}},       // the clear end: blue shows through
        {{300, 0}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        expectColour(colorAt(*layers, c.point), c.colour);
    }

    // A radial layer: its first colour inside the inner circle, its last beyond the outer.
    const auto ring = fromVariant({radial(0, 0, 10, 30, stops({{0, kRed}, {1, kClearRed}}))});
    ASSERT_TRUE(ring.has_value());
    expectColour(colorAt(*ring, {3, 4}), {1, 0, 0, 1});
    expectColour(colorAt(*ring, {0, 20}), {0.5, 0, 0, 0.5});
    expectColour(colorAt(*ring, {30, 40}), {0, 0, 0, 0});
}

TEST(GradientLayers, ReadsOnlyWellFormedLayers) {
    const QVariantList good = stops({{0, kRed}, {1, kBlue}});
    EXPECT_TRUE(fromVariant({}).has_value());
    EXPECT_TRUE(fromVariant({linear(0, 0, 1, 1, good), radial(0, 0, 1, 2, good)}).has_value());
    const QVariantMap bad[] = {
        {},
        {{QStringLiteral("color"), QStringLiteral("not a colour")}},
        {{QStringLiteral("linear"), QVariantList{0, 0, 1}}, {QStringLiteral("stops"), good}},
        {{QStringLiteral("radial"), QVariantList{0, 0, 1, 2}}},
        linear(0, 0, 1, 1, stops({{0.6, kRed}, {0.4, kBlue}})),
        linear(0, 0, 1, 1, QVariantList{}),
    };
    for (const QVariantMap& layer : bad) {
        SCOPED_TRACE(QVariant(layer).toString().toStdString());
        EXPECT_FALSE(fromVariant({layer}).has_value());
    }
}

// The glow is strongest inside the shape, symmetric, gone at the edge of its area, and past
// its reach it adds less than a quarter of a shade.
TEST(GradientLayers, GlowFadesOutWithinItsReach) {
    struct Case {
        const char* name;
        QSizeF shape;
        qreal glowRadius, cornerRadius;
        QColor colour;
    };
    const Case cases[] = {
        {"disc, connected", {222, 222}, 12, 123, QColor::fromRgbF(0.19, 0.82, 0.35, 0.26)},
        {"button, connecting", {204, 204}, 18, 120, QColor::fromRgbF(0.13, 0.83, 0.93, 0.42)},
        {"interactive card", {430, 76}, 14, 34, QColor::fromRgbF(0, 0, 0, 0.18)},
    };
    const double quarterShade = 0.25 / 255;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qreal reach = KIVKitStyle::glowReach(c.glowRadius, c.cornerRadius, c.colour.alphaF());
        EXPECT_GT(reach, 0);
        EXPECT_LT(reach, c.glowRadius + c.cornerRadius);
        const QPointF centre(c.shape.width() / 2, c.shape.height() / 2);
        const Premultiplied middle = glowAt(c.shape, c.glowRadius, c.cornerRadius, c.colour, centre);
        EXPECT_GT(middle.a, 0.5 * c.colour.alphaF());
        expectColour(glowAt(c.shape, c.glowRadius, c.cornerRadius, c.colour, {-c.glowRadius - c.cornerRadius, centre.y()}),
                     {0, 0, 0, 0});
        for (const QPointF outside : {QPointF(-reach, centre.y()), QPointF(centre.x(), c.shape.height() + reach),
                                      QPointF(-reach, -reach)}) {
            EXPECT_LT(glowAt(c.shape, c.glowRadius, c.cornerRadius, c.colour, outside).a, quarterShade);
        }
        // A little inside the reach it shows.
        EXPECT_GT(glowAt(c.shape, c.glowRadius, c.cornerRadius, c.colour, {-reach + 6, centre.y()}).a, quarterShade);
        expectColour(glowAt(c.shape, c.glowRadius, c.cornerRadius, c.colour, {-5, 17}),
                     glowAt(c.shape, c.glowRadius, c.cornerRadius, c.colour,
                            {c.shape.width() + 5, c.shape.height() - 17}));
    }
    // Fainter than a quarter of a shade everywhere: nothing to draw.
    EXPECT_EQ(KIVKitStyle::glowReach(12, 100, 0.0005), 0);
}

// The meshes the backdrops and glows are drawn from are coarse (cells of 32 pixels or more)
// and their mixed colours stay within two shades and a half of the exact ones anywhere.
TEST(GradientLayers, MeshesDrawWithinTwoShades) {
    const QColor background = QColor::fromRgbF(0.008, 0.039, 0.043);
    const QColor cyan = QColor::fromRgbF(0.133, 0.827, 0.933);
    const auto withOpacity = [](QColor c, double a) {
        c.setAlphaF(c.alphaF() * a);
        return c;
    };
    const QSizeF window(545, 708);
    const auto backdrop = fromVariant({
        linear(0, 0, window.width(), window.height(),
               stops({{0, background}, {0.5, QColor::fromRgbF(0.012, 0.071, 0.082)}, {1, background}})),
        radial(window.width(), 0, 24, 0.72 * 708,
               stops({{0, withOpacity(cyan, 0.18)}, {0.5, withOpacity(cyan, 0.04)}, {1, withOpacity(cyan, 0)}})),
        radial(0, window.height(), 18, 0.58 * 708,
               stops({{0, withOpacity(QColor::fromRgbF(0.725, 0.984, 1.0), 0.1)}, {1, withOpacity(cyan, 0)}})),
    });
    ASSERT_TRUE(backdrop.has_value());
    const QColor glowColour = QColor::fromRgbF(0.19, 0.82, 0.35, 0.26);
    const qreal reach = KIVKitStyle::glowReach(12, 123, glowColour.alphaF());
    struct Case {
        const char* name;
        QRectF area;
        KIVColorMeshNode::Color colour;
        bool throughMiddle;
    };
    const Case cases[] = {
        {"window backdrop", QRectF(QPointF(0, 0), window),
         [&](QPointF p) { return colorAt(*backdrop, p); }, false},
        {"disc glow", QRectF(-reach, -reach, 222 + 2 * reach, 222 + 2 * reach),
         [&](QPointF p) { return glowAt({222, 222}, 12, 123, glowColour, p); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qreal cell = KIVColorMeshNode::cellFor(c.area, c.colour, c.throughMiddle);
        EXPECT_GE(cell, 32);
        const QList<qreal> xs = meshLines(c.area.width(), cell, c.throughMiddle),
                           ys = meshLines(c.area.height(), cell, c.throughMiddle);
        QRandomGenerator random(29);
        double worst = 0;
        for (int i = 0; i < 4000; ++i) {
            const qreal x = random.bounded(c.area.width()), y = random.bounded(c.area.height());
            const qsizetype column = std::min<qsizetype>(std::upper_bound(xs.cbegin(), xs.cend(), x) - xs.cbegin() - 1, xs.size() - 2);
            const qsizetype row = std::min<qsizetype>(std::upper_bound(ys.cbegin(), ys.cend(), y) - ys.cbegin() - 1, ys.size() - 2);
            const qreal u = (x - xs[column]) / (xs[column + 1] - xs[column]);
            const qreal v = (y - ys[row]) / (ys[row + 1] - ys[row]);
            const auto at = [&](qsizetype cx, qsizetype cy) { return c.colour(c.area.topLeft() + QPointF(xs[cx], ys[cy])); };
            // The cell is cut from its top-right to its bottom-left corner.
            Premultiplied mixed;
            const auto blend = [&](const Premultiplied& p, double w) {
                mixed.r += p.r * w, mixed.g += p.g * w, mixed.b += p.b * w, mixed.a += p.a * w;
            };
            if (u + v <= 1) {
                blend(at(column, row), 1 - u - v), blend(at(column + 1, row), u), blend(at(column, row + 1), v);
            } else {
                blend(at(column + 1, row + 1), u + v - 1), blend(at(column + 1, row), 1 - v),
                    blend(at(column, row + 1), 1 - u);
            }
            const Premultiplied exact = c.colour(c.area.topLeft() + QPointF(x, y));
            worst = std::max({worst, std::abs(mixed.r - exact.r), std::abs(mixed.g - exact.g),
                              std::abs(mixed.b - exact.b), std::abs(mixed.a - exact.a)});
        }
        EXPECT_LT(worst * 255, 2.5);
    }
}
