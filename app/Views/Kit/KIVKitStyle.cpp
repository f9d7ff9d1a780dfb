#include "Views/Kit/KIVKitStyle.h"

#include "Views/Kit/KIVTheme.h"

#include <algorithm>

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
    const qreal longest = std::max(size.width(), size.height());
    return {0.72 * longest, 0.58 * longest};
}

}  // namespace KIVKitStyle
