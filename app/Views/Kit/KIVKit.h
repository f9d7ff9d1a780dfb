#pragma once

class QQmlEngine;

namespace KIVKit {

// What the kit's views need of the process and of `engine`: the icon theme, the system
// font and the image://symbol provider. Called by KIVViews::install().
void install(QQmlEngine& engine);
// The two halves of install(): the engine's image://symbol provider; the process's icon
// theme and system font.
void installProviders(QQmlEngine& engine);
void installLook();

}  // namespace KIVKit
