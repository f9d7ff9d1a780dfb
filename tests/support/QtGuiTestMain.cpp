#include "QmlWarnings.h"
#include "QtTestTeardown.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

// The main of view tests: the application object the program has (widgets), and views
// drawn by the software renderer, so no display and no GPU are needed and the pixels are
// the same on every machine. A QML warning fails the test during which it is printed.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    qmlwarnings::failTestsOnQmlWarnings();
    const int result = RUN_ALL_TESTS();
    windDownAfterTests(app);
    return result;
}
