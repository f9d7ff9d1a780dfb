#pragma once

#include <QColor>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>
#include <QStringList>
#include <QUrl>

// The system symbols the screens name by text ("checkmark.shield.fill", "hourglass", ...),
// in one table: each name is drawn by an icon of the desktop's freedesktop icon theme or by
// an SVG of our own (symbols/<name>.svg), always in one colour, the tint.
namespace KIVSymbols {

// Every name of the table.
QStringList names();
bool contains(const QString& name);

// Makes the icon theme reachable: where the platform names no theme (offscreen, minimal
// desktops) the freedesktop folders and "Adwaita"; Adwaita also stands in for icons the
// desktop's theme lacks.
void ensureIconTheme();

// The symbol in a square of `side` pixels, every drawn pixel in `tint` (its opacity times
// the drawing's coverage). Null for a name not in the table or an icon the theme lacks.
QImage image(const QString& name, int side, const QColor& tint = QColor(Qt::black));

// What QML shows: "image://symbol/<name>?tint=AARRGGBB".
QUrl source(const QString& name, const QColor& tint);

}  // namespace KIVSymbols

// Serves image://symbol/<name>[?tint=AARRGGBB] at the size the image asks for (32 by
// default). Symbol images load synchronously, so this runs on the GUI thread, where the
// icon theme may be used.
class KIVSymbolImageProvider : public QQuickImageProvider {
public:
    KIVSymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
