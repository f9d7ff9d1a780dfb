/*
 * Stateless functions mapping a component's state to colours, a shadow, a scale and glow sizes,
 * built from the theme's palette through withOpacity. Pressed and prominent states only change
 * opacities or pick between two palette colours.
 */
#include "Views/Kit/KIVKitStyle.h"

#include "Views/Kit/KIVTheme.h"

#include <algorithm>
#include <cmath>

using namespace KIVTheme;

namespace KIVKitStyle {

QColor glassFill(bool tinted) {
    return tinted ? withOpacity(kivPanelStrong(), 0.7) : withOpacity(kivPanel(), 0.62);
}

QColor glassStroke(const std::optional<QColor>& tint) {
    return tint ? withOpacity(*tint, 0.24) : withOpacity(kivBorder(), 0.12);
}

Shadow glassShadow(bool interactive) {
    const QColor black(Qt::black);
    return interactive ? Shadow{withOpacity(black, 0.18), 14, 0, 4}
                       : Shadow{withOpacity(black, 0.1), 8, 0, 4};
}

QColor buttonLabelColor(bool prominent, bool pressed) {
    if (prominent) return kivBackground();
    return withOpacity(kivText(), pressed ? 0.72 : 0.92);
}

QColor buttonFill(bool prominent, bool pressed) {
    if (prominent) return withOpacity(kivCyan(), pressed ? 0.82 : 0.96);
    return withOpacity(Qt::white, pressed ? 0.12 : 0.07);
}

QColor buttonStroke(bool prominent) {
    return prominent ? QColor(Qt::transparent) : withOpacity(Qt::white, 0.1);
}

qreal buttonScale(bool pressed) {
    return pressed ? 0.985 : 1.0;
}

GlowRadii backgroundGlowRadii(QSizeF size) {
    // Both radii follow the longer side: 1000 × 600 gives 720 and 580.
    const qreal longest = std::max(size.width(), size.height());
    return {0.72 * longest, 0.58 * longest};
}

// Solves opacity × smoothstep(t)² = faint for t, then measures back from the area's edge. With
// opacity 1, glowRadius 10 and no corner, t is about 0.106, so the reach is about 10 − 1.06 ≈ 8.9.
qreal glowReach(qreal glowRadius, qreal cornerRadius, qreal opacity) {
    const qreal area = glowRadius + cornerRadius;
    const qreal ramp = glowRadius + 2 * cornerRadius;
    // The glow at distance d inside its area's edge is opacity × smoothstep(d / ramp)².
    const qreal faint = 0.25 / 255.0;
    // At or below a quarter shade, the glow never gets brighter than `faint`, so it reaches
    // nowhere.
    if (area <= 0 || ramp <= 0 || opacity <= faint) return 0;
    const qreal wanted = std::sqrt(faint / opacity);
    const auto smoothstep = [](qreal t) { return t * t * (3 - 2 * t); };
    qreal low = 0, high = 1;
    // Bisection over 0 … 1, where smoothstep increases; 40 halvings narrow the interval below
    // 1e-12.
    for (int i = 0; i < 40; ++i) {
        const qreal mid = (low + high) / 2;
        (smoothstep(mid) < wanted ? low : high) = mid;
    }
    // Clamped at zero when the fade depth exceeds the area's extent.
    return std::max<qreal>(0, area - low * ramp);
}

}  // namespace KIVKitStyle
