#pragma once

class QQmlEngine;

namespace KIVViews {

// Makes every view group's module (KIV.Kit, KIV.Shell, ...) importable by `engine`, fixes
// the controls' style and prepares the kit (symbols, font), so a test renders what the
// program shows. Call before loading a view.
void install(QQmlEngine& engine);

// The same in two halves, for a program that shows a window before it shows any text or
// symbol: the modules, the style and the image providers (before loading a view), then the
// process's font and icon theme (before the first text or symbol).
void installModules(QQmlEngine& engine);
void installLook();

}  // namespace KIVViews
