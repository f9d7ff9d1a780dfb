#pragma once

#include <QColor>

// The application's palette: eleven fixed sRGB colours, each made once on first use and
// shared for the life of the process. QML reads them through the `Color` singleton of
// KIV.Kit (Color.kivBackground, ...).
namespace KIVTheme {

const QColor& kivBackground();     // window and sheet ground, text on prominent buttons
const QColor& kivPanel();          // card fill
const QColor& kivPanelStrong();    // tinted card fill
const QColor& kivInput();          // input fields (the same values as kivBackground)
const QColor& kivCyan();           // accent
const QColor& kivCyanLight();      // light accent
const QColor& kivText();           // primary text
const QColor& kivSubtext();        // tinted secondary text
const QColor& kivSecondaryText();  // secondary text
const QColor& kivMuted();          // muted labels and marks
const QColor& kivBorder();         // card outline

// `color` at opacity `opacity`: its own opacity multiplied by `opacity`, so a colour that is
// already translucent gets fainter still.
QColor withOpacity(const QColor& color, qreal opacity);

// An opaque sRGB colour from components in 0...1.
QColor srgb(double red, double green, double blue);

}  // namespace KIVTheme
