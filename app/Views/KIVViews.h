#pragma once

class QQmlEngine;

namespace KIVViews {

// Makes every view group's module (KIV.Kit, KIV.Shell, ...) importable by `engine`, fixes
// the controls' style and prepares the kit (symbols, font), so a test renders what the
// program shows. Call before loading a view.
void install(QQmlEngine& engine);

}  // namespace KIVViews
