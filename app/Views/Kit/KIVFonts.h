#pragma once

#include <QFont>
#include <QList>
#include <QString>

// The system font of the screens: Inter, a family with Cyrillic and every weight from thin
// to black (Debian's fonts-inter), and the weights the screens ask for mapped to the nearest
// weight it has, so no weight is faked by emboldening and every text of one weight looks
// the same. Where Inter is missing, the desktop's sans-serif family with Cyrillic (DejaVu
// Sans here) takes its place, and it also draws what Inter has no glyph for.
namespace KIVFonts {

// The family, found once: Inter, else the fallback.
QString family();

// The desktop's sans-serif family with Cyrillic, found once.
QString fallbackFamily();

// The weights the family has (upright styles).
QList<int> availableWeights();

// The family's weight nearest to `wanted`; between two equally near, the heavier.
int weight(int wanted);

// Makes the family, then the fallback, the application's default font. Called before the
// first view loads.
void install();

}  // namespace KIVFonts
