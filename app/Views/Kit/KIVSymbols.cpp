#include "Views/Kit/KIVSymbols.h"

#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <algorithm>
#include <iterator>

namespace KIVSymbols {
namespace {

// A symbol is either an icon of the theme or one of our drawings (nullptr).
struct Symbol {
    const char* name;
    // A freedesktop icon name, or nullptr to draw :/kiv/symbols/<name>.svg instead.
    const char* themeIcon;
};

constexpr Symbol kSymbols[] = {
    {"app.badge", "preferences-desktop-apps-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.down", nullptr},
    {"arrow.down.circle.fill", nullptr},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
    {"arrow.up", nullptr},
    {"arrow.uturn.backward.circle.fill", "edit-undo-symbolic"},
    {"character.bubble", nullptr},
    {"checkmark.circle.fill", "emblem-default-symbolic"},
    {"checkmark.seal.fill", nullptr},
    {"checkmark.shield", nullptr},
    {"checkmark.shield.fill", nullptr},
    {"chevron.down", "go-down-symbolic"},
    {"chevron.left", "go-previous-symbolic"},
    {"chevron.right", "go-next-symbolic"},
    {"circle", nullptr},
    {"cpu", nullptr},
    {"creditcard.fill", nullptr},
    {"curlybraces", nullptr},
    {"desktopcomputer", "computer-symbolic"},
    {"doc.badge.gearshape", "document-properties-symbolic"},
    {"doc.text.magnifyingglass", "document-print-preview-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"gauge.with.dots.needle.33percent", "power-profile-balanced-symbolic"},
    {"gearshape", "emblem-system-symbolic"},
    {"globe.europe.africa", nullptr},
    {"hammer", "applications-engineering-symbolic"},
    {"hourglass", nullptr},
    {"house", "go-home-symbolic"},
    {"lock.shield", nullptr},
    {"mappin.and.ellipse", "mark-location-symbolic"},
    {"message", nullptr},
    {"network", "network-workgroup-symbolic"},
    {"number", nullptr},
    {"paperplane.fill", nullptr},
    {"person", "avatar-default-symbolic"},
    {"person.crop.circle", nullptr},
    {"point.3.connected.trianglepath.dotted", "emblem-shared-symbolic"},
    {"power", "system-shutdown-symbolic"},
    {"rectangle.portrait.and.arrow.right", "system-log-out-symbolic"},
    {"server.rack", "network-server-symbolic"},
    {"shield.lefthalf.filled", "security-medium-symbolic"},
    {"sparkles", nullptr},  // the "several small stars" of automatic server choice
    {"stethoscope", nullptr},
    {"touchid", "auth-fingerprint-symbolic"},
    {"tray", nullptr},
    {"xmark", nullptr},
    {"xmark.shield", nullptr},
};

// A linear search over the table that returns nullptr for an unknown name, which callers treat as
// no symbol.
const Symbol* find(const QString& name) {
    const auto it = std::find_if(std::begin(kSymbols), std::end(kSymbols),
                                 [&name](const Symbol& s) { return name == QLatin1String(s.name); });
    return it == std::end(kSymbols) ? nullptr : it;
}

// Theme icons are one-colour drawings: their opacity is the coverage.
QImage themeCoverage(const char* iconName, int side) {
    const QIcon icon = QIcon::fromTheme(QLatin1String(iconName));
    if (icon.isNull()) return {};
    // A device pixel ratio of 1 keeps the pixmap in real pixels; the theme may still hand back a
    // size other than the one asked for.
    QImage drawn = icon.pixmap(QSize(side, side), 1.0).toImage();
    if (drawn.isNull()) return {};
    if (drawn.size() != QSize(side, side)) {
        // Scaling keeps the proportions, so a non-square icon comes out shorter on one side and is
        // centred below.
        drawn = drawn.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QImage coverage(side, side, QImage::Format_Alpha8);
    coverage.fill(0);
    QPainter painter(&coverage);
    // Drawing into an Alpha8 image keeps only the source's alpha, which becomes the coverage; the
    // offsets centre the icon.
    painter.drawImage((side - drawn.width()) / 2, (side - drawn.height()) / 2, drawn);
    return coverage;
}

// Our drawings are black with white knock-outs on transparent ground: black is covered,
// white and transparent are not.
QImage ownCoverage(const QString& name, int side) {
    QSvgRenderer renderer(QStringLiteral(":/kiv/symbols/%1.svg").arg(name));
    if (!renderer.isValid()) return {};
    QImage drawn(side, side, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    // This image is not filled first, because the loop below writes every pixel.
    QImage coverage(side, side, QImage::Format_Alpha8);
    for (int y = 0; y < side; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        uchar* out = coverage.scanLine(y);
        // Opaque black gives 255 − 0 = 255, opaque white gives 255 − 255 = 0, and transparent
        // gives 0 − 0 = 0.
        for (int x = 0; x < side; ++x) {
            // Premultiplied: the red of white is its alpha, the red of black is 0.
            out[x] = uchar(qAlpha(in[x]) - qRed(in[x]));
        }
    }
    return coverage;
}

}  // namespace

QStringList names() {
    QStringList all;
    // The names come out in table order.
    for (const Symbol& s : kSymbols) all.append(QLatin1String(s.name));
    return all;
}

bool contains(const QString& name) {
    return find(name) != nullptr;
}

void ensureIconTheme() {
    const QString adwaita = QStringLiteral("Adwaita");
    // A desktop with no theme of its own reports none (offscreen) or only the bare "hicolor"
    // (X11 without a desktop environment), neither of which draws the symbols.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
        // Adds each freedesktop "icons" data folder that is not already searched, after Qt's own
        // paths.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& folder : QStandardPaths::locateAll(
                 QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                 QStandardPaths::LocateDirectory)) {
            if (!paths.contains(folder)) paths.append(folder);
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setThemeName(adwaita);
    }
    // Apart from the primary theme, Adwaita becomes the fallback unless a fallback other than
    // hicolor is already set.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(adwaita);
}

QImage image(const QString& name, int side, const QColor& tint) {
    const Symbol* symbol = find(name);
    if (!symbol || side <= 0) return {};
    const QImage coverage = symbol->themeIcon ? themeCoverage(symbol->themeIcon, side)
                                              : ownCoverage(name, side);
    // A theme that lacks the icon, or an SVG that cannot be loaded, also gives a null image here.
    if (coverage.isNull()) return {};
    QImage tinted(side, side, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(tint);
    QPainter painter(&tinted);
    // DestinationIn keeps the tint only where the coverage has alpha and scales it by that alpha;
    // for example, a tint at 50% over a coverage of 128 ends near 25% opacity.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, coverage);
    return tinted;
}

QUrl source(const QString& name, const QColor& tint) {
    QUrl url;
    url.setScheme(QStringLiteral("image"));
    url.setHost(QStringLiteral("symbol"));
    url.setPath(QLatin1Char('/') + name);
    // HexArgb gives "#AARRGGBB"; dropping the "#" keeps it from reading as a URL fragment, and
    // requestImage puts it back.
    url.setQuery(QStringLiteral("tint=") + tint.name(QColor::HexArgb).mid(1));
    return url;
}

}  // namespace KIVSymbols

KIVSymbolImageProvider::KIVSymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage KIVSymbolImageProvider::requestImage(const QString& id, QSize* size,
                                            const QSize& requestedSize) {
    // Without a "?", indexOf gives -1 and left(-1) returns the whole id, so all of it becomes the
    // name.
    const qsizetype query = id.indexOf(QLatin1Char('?'));
    const QString name = id.left(query);
    QColor tint(Qt::black);
    if (query >= 0) {
        const QString parameter = id.mid(query + 1);
        if (parameter.startsWith(QLatin1String("tint="))) {
            const QColor parsed(QLatin1Char('#') + parameter.mid(5));
            // A malformed tint is ignored and the default black stays.
            if (parsed.isValid()) tint = parsed;
        }
    }
    int side = 32;
    // When both dimensions are given, the smaller one sets the square's side; when only one is
    // given, that one does. For example, 24×16 gives 16 and -1×20 gives 20.
    if (requestedSize.width() > 0 && requestedSize.height() > 0) {
        side = std::min(requestedSize.width(), requestedSize.height());
    } else if (requestedSize.width() > 0 || requestedSize.height() > 0) {
        side = std::max(requestedSize.width(), requestedSize.height());
    }
    const QImage result = KIVSymbols::image(name, side, tint);
    // Reports the size actually drawn, which is empty when the symbol could not be drawn.
    if (size) *size = result.size();
    return result;
}
