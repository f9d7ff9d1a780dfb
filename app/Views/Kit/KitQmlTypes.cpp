/*
 * Implements the QML-facing presenters as thin forwards to the kit's C++ rules: the palette, the
 * style helpers, the font weights, and the symbol and bundle image URLs. Loosely typed values from
 * QML are normalised first: a tint QVariant becomes an optional colour and a tone name becomes a
 * Tone. The underlying functions therefore only ever receive typed inputs.
 */
#include "Views/Kit/KitQmlTypes.h"

#include "Views/Kit/KIVBundleImages.h"
#include "Views/Kit/KIVFonts.h"
#include "Views/Kit/KIVKitStyle.h"
#include "Views/Kit/KIVStatusBadge.h"
#include "Views/Kit/KIVSymbols.h"
#include "Views/Kit/KIVTheme.h"

#include <QFont>

#include <optional>

QColor KIVColorPalette::kivBackground() const { return KIVTheme::kivBackground(); }
QColor KIVColorPalette::kivPanel() const { return KIVTheme::kivPanel(); }
QColor KIVColorPalette::kivPanelStrong() const { return KIVTheme::kivPanelStrong(); }
QColor KIVColorPalette::kivInput() const { return KIVTheme::kivInput(); }
QColor KIVColorPalette::kivCyan() const { return KIVTheme::kivCyan(); }
QColor KIVColorPalette::kivCyanLight() const { return KIVTheme::kivCyanLight(); }
QColor KIVColorPalette::kivText() const { return KIVTheme::kivText(); }
QColor KIVColorPalette::kivSubtext() const { return KIVTheme::kivSubtext(); }
QColor KIVColorPalette::kivSecondaryText() const { return KIVTheme::kivSecondaryText(); }
QColor KIVColorPalette::kivMuted() const { return KIVTheme::kivMuted(); }
QColor KIVColorPalette::kivBorder() const { return KIVTheme::kivBorder(); }

namespace {

std::optional<QColor> tintOf(const QVariant& value) {
    // An undefined or null QML value means no tint, and so does any value that does not convert to
    // a valid colour.
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const QColor colour = value.value<QColor>();
    if (!colour.isValid()) return std::nullopt;
    return colour;
}

KIVStatusBadge::Tone toneOf(const QString& raw) {
    // An unknown tone name falls back to neutral, so a misspelt tone in QML shows the neutral
    // colours rather than failing.
    return fromRawValue<KIVStatusBadge::Tone>(raw).value_or(KIVStatusBadge::Tone::neutral);
}

}  // namespace

QColor KIVKitStylePresenter::withOpacity(const QColor& color, qreal opacity) const {
    return KIVTheme::withOpacity(color, opacity);
}

QColor KIVKitStylePresenter::glassFill(const QVariant& tint) const {
    // The fill depends only on whether a tint is present, while the stroke below uses the colour
    // itself.
    return KIVKitStyle::glassFill(tintOf(tint).has_value());
}

QColor KIVKitStylePresenter::glassStroke(const QVariant& tint) const {
    return KIVKitStyle::glassStroke(tintOf(tint));
}

QColor KIVKitStylePresenter::glassShadowColor(bool interactive) const {
    // Each of the three shadow getters calls glassShadow and keeps one field, so QML can bind the
    // colour, radius and offset separately.
    return KIVKitStyle::glassShadow(interactive).color;
}

qreal KIVKitStylePresenter::glassShadowRadius(bool interactive) const {
    return KIVKitStyle::glassShadow(interactive).radius;
}

qreal KIVKitStylePresenter::glassShadowOffsetY(bool interactive) const {
    return KIVKitStyle::glassShadow(interactive).offsetY;
}

QColor KIVKitStylePresenter::badgeTextColor(const QString& tone) const {
    return KIVStatusBadge::textColor(toneOf(tone));
}

QColor KIVKitStylePresenter::badgeFill(const QString& tone) const {
    return KIVStatusBadge::fill(toneOf(tone));
}

QColor KIVKitStylePresenter::buttonLabelColor(bool prominent, bool pressed) const {
    return KIVKitStyle::buttonLabelColor(prominent, pressed);
}

QColor KIVKitStylePresenter::buttonFill(bool prominent, bool pressed) const {
    return KIVKitStyle::buttonFill(prominent, pressed);
}

QColor KIVKitStylePresenter::buttonStroke(bool prominent) const {
    return KIVKitStyle::buttonStroke(prominent);
}

qreal KIVKitStylePresenter::buttonScale(bool pressed) const {
    return KIVKitStyle::buttonScale(pressed);
}

qreal KIVKitStylePresenter::topTrailingGlowRadius(qreal width, qreal height) const {
    // Both background glow radii come from one computation on the size, and each getter returns
    // one of its two results.
    return KIVKitStyle::backgroundGlowRadii(QSizeF(width, height)).topTrailing;
}

qreal KIVKitStylePresenter::glowReach(qreal glowRadius, qreal cornerRadius, qreal opacity) const {
    return KIVKitStyle::glowReach(glowRadius, cornerRadius, opacity);
}

qreal KIVKitStylePresenter::bottomLeadingGlowRadius(qreal width, qreal height) const {
    return KIVKitStyle::backgroundGlowRadii(QSizeF(width, height)).bottomLeading;
}

// The weights go through KIVFonts::weight with Qt's named weights, so QML receives whatever number
// that function maps each one to.
QString KIVFontPresenter::family() const { return KIVFonts::family(); }
int KIVFontPresenter::regular() const { return KIVFonts::weight(QFont::Normal); }
int KIVFontPresenter::medium() const { return KIVFonts::weight(QFont::Medium); }
int KIVFontPresenter::semibold() const { return KIVFonts::weight(QFont::DemiBold); }
int KIVFontPresenter::bold() const { return KIVFonts::weight(QFont::Bold); }
int KIVFontPresenter::black() const { return KIVFonts::weight(QFont::Black); }

QUrl KIVSymbolsPresenter::source(const QString& name, const QColor& tint) const {
    return KIVSymbols::source(name, tint);
}

QUrl KIVBundleImagesPresenter::source(const QString& name) const {
    return KIVBundleImages::source(name);
}
