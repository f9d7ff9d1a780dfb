#pragma once

class QQmlEngine;

namespace KIVViews {

// Makes every view group's module (KIV.Shell, ...) importable by `engine` and fixes the
// controls' style, so a test renders what the program shows. Call before loading a view.
void install(QQmlEngine& engine);

}  // namespace KIVViews
