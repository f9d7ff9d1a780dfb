#pragma once

#include <QColor>
#include <QSizeF>

#include <optional>

// The kit's rules that depend on a component's fields or state: the glass card's fill,
// outline and shadow, the glass button's colours and scale, and the window backdrop's glow
// radii. Fixed values stay in the QML component that owns them.
namespace KIVKitStyle {

struct Shadow {
    QColor color;
    qreal radius = 0;
    qreal offsetX = 0;
    qreal offsetY = 0;
    bool operator==(const Shadow&) const = default;
};

// GlassPanel: a tint changes the fill (whatever the tint's colour) and the outline.
QColor glassFill(bool tinted);
QColor glassStroke(const std::optional<QColor>& tint);
// `interactive` changes only the shadow.
Shadow glassShadow(bool interactive);

// KIVGlassButtonStyle. The label colour is the default a label may override.
QColor buttonLabelColor(bool prominent, bool pressed);
QColor buttonFill(bool prominent, bool pressed);
QColor buttonStroke(bool prominent);
qreal buttonScale(bool pressed);

// KIVBackground: where its two glows end, from the size it is given.
struct GlowRadii {
    qreal topTrailing = 0;
    qreal bottomLeading = 0;
    bool operator==(const GlowRadii&) const = default;
};
GlowRadii backgroundGlowRadii(QSizeF size);

// How far beyond its shape a glow of the shape shows: Qt's rectangular glow (no spread) of
// radius `glowRadius` and corner radius `cornerRadius` (as the glow clamps it), in a colour
// of opacity `opacity`. The glow fades over its radius plus twice its corner radius from the
// far edge of its area, which lies `glowRadius` + `cornerRadius` beyond the shape; past the
// reach it adds less than a quarter of a shade, so a drawing of it kept in a texture may end
// there.
qreal glowReach(qreal glowRadius, qreal cornerRadius, qreal opacity);

}  // namespace KIVKitStyle
