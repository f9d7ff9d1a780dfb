#pragma once

class QQmlEngine;

namespace KIVKit {

// What the kit's views need of the process and of `engine`: the icon theme, the system
// font and the image://symbol provider. Called by KIVViews::install().
void install(QQmlEngine& engine);

}  // namespace KIVKit
