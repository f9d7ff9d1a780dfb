// kiv-render-picture: draws one of the application's SVG drawings into a PNG of the given
// size, so the application's pictures ship as the PNG files its bundle expects.
//
//   kiv-render-picture INPUT.svg OUTPUT.png SIZE
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool sizeOk = false;
    const int size = args.size() == 4 ? args.at(3).toInt(&sizeOk) : 0;
    if (!sizeOk || size <= 0 || size > 4096) {
        std::fprintf(stderr, "usage: kiv-render-picture INPUT.svg OUTPUT.png SIZE\n");
        return 2;
    }
    QSvgRenderer drawing(args.at(1));
    if (!drawing.isValid()) {
        std::fprintf(stderr, "kiv-render-picture: %s is not a drawing\n", qPrintable(args.at(1)));
        return 1;
    }
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        drawing.render(&painter);
    }
    if (!picture.save(args.at(2), "PNG")) {
        std::fprintf(stderr, "kiv-render-picture: cannot write %s\n", qPrintable(args.at(2)));
        return 1;
    }
    return 0;
}
