#include "Views/KIVViews.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

// The program entry: the application object and the main window.
int main(int argc, char** argv) {
    // Widgets, not just a GUI application: the status item's menu is a widget.
    QApplication app(argc, argv);

    QQmlApplicationEngine engine;
    KIVViews::install(engine);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [](QObject* object, const QUrl&) {
            // The engine has printed why; a program without its window has nothing to do.
            if (!object) QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/KIV/Shell/MainWindow.qml")));
    return QApplication::exec();
}
