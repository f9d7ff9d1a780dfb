#include "Views/Kit/KIVKit.h"

#include "Views/Kit/KIVFonts.h"
#include "Views/Kit/KIVSymbols.h"

#include <QQmlEngine>

namespace KIVKit {

void install(QQmlEngine& engine) {
    KIVSymbols::ensureIconTheme();
    KIVFonts::install();
    if (!engine.imageProvider(QStringLiteral("symbol"))) {
        engine.addImageProvider(QStringLiteral("symbol"), new KIVSymbolImageProvider);
    }
}

}  // namespace KIVKit
