/*
 * Builds colours from sRGB components and scales their opacity. The palette accessors are
 * generated by a macro, and each returns a reference to a function-local static built on first
 * call.
 */
#include "Views/Kit/KIVTheme.h"

namespace KIVTheme {

QColor srgb(double red, double green, double blue) {
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

QColor withOpacity(const QColor& color, qreal opacity) {
    QColor result = color;
    // Multiplies rather than replaces: an opacity of 0.5 applied to a colour already at 0.4 gives
    // 0.2.
    result.setAlphaF(float(color.alphaF() * opacity));
    return result;
}

// Function-local statics are initialised once, even with concurrent first calls, so the returned
// references stay valid for the life of the process.
#define KIV_PALETTE_COLOUR(name, r, g, b)      \
    const QColor& name() {                     \
        static const QColor colour = srgb(r, g, b); \
        return colour;                         \
    }

KIV_PALETTE_COLOUR(kivBackground, 0.008, 0.039, 0.043)
KIV_PALETTE_COLOUR(kivPanel, 0.031, 0.098, 0.114)
KIV_PALETTE_COLOUR(kivPanelStrong, 0.027, 0.067, 0.075)
KIV_PALETTE_COLOUR(kivInput, 0.008, 0.039, 0.043)
KIV_PALETTE_COLOUR(kivCyan, 0.133, 0.827, 0.933)
KIV_PALETTE_COLOUR(kivCyanLight, 0.725, 0.984, 1.0)
KIV_PALETTE_COLOUR(kivText, 0.957, 0.988, 0.992)
KIV_PALETTE_COLOUR(kivSubtext, 0.659, 0.847, 0.871)
KIV_PALETTE_COLOUR(kivSecondaryText, 0.655, 0.725, 0.741)
KIV_PALETTE_COLOUR(kivMuted, 0.561, 0.745, 0.776)
KIV_PALETTE_COLOUR(kivBorder, 0.494, 0.914, 0.961)

#undef KIV_PALETTE_COLOUR

}  // namespace KIVTheme
