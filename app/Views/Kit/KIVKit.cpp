/*
 * Sets up the kit in two parts: installLook prepares the icon theme and application font, and
 * installProviders registers the symbol image provider on the engine. install() runs the look
 * first, then the providers.
 */
#include "Views/Kit/KIVKit.h"

#include "Views/Kit/KIVFonts.h"
#include "Views/Kit/KIVSymbols.h"

#include <QQmlEngine>

namespace KIVKit {

void install(QQmlEngine& engine) {
    installLook();
    installProviders(engine);
}

void installProviders(QQmlEngine& engine) {
    // Checked first, so a repeated call leaves the registered provider in place.
    if (!engine.imageProvider(QStringLiteral("symbol"))) {
        engine.addImageProvider(QStringLiteral("symbol"), new KIVSymbolImageProvider);
    }
}

void installLook() {
    KIVSymbols::ensureIconTheme();
    KIVFonts::install();
}

}  // namespace KIVKit
