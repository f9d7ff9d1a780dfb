#pragma once

#include <QFont>
#include <QList>
#include <QString>

// The system font of the screens: the desktop's sans-serif family that has Cyrillic, and
// the weights the screens ask for mapped to the nearest weight that family has, so no
// weight is faked by emboldening and every text of one weight looks the same.
namespace KIVFonts {

// The family, found once.
QString family();

// The weights the family has (upright styles).
QList<int> availableWeights();

// The family's weight nearest to `wanted`; between two equally near, the heavier.
int weight(int wanted);

// Makes the family the application's default font. Called before the first view loads.
void install();

}  // namespace KIVFonts
