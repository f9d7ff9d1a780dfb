#include "ViewHarness.h"

#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

// The shell's module is compiled into the program and its window opens with the
// application's title and sizes: the content's (860 × 760 at first, never below 760 × 720)
// with the 40 of the menu bar on top. The program's own test looks at the content itself.
TEST(ShellView, MainWindowOpensWithItsTitleAndSizes) {
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/qt/qml/KIV/Shell/qmldir")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/qt/qml/KIV/Shell/MainWindow.qml")));

    ViewHarness harness;
    ASSERT_TRUE(harness.loadFromModule(QStringLiteral("KIV.Shell"), QStringLiteral("MainWindow")))
        << harness.errors().toStdString();
    QQuickWindow* window = harness.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window, harness.root());
    EXPECT_EQ(harness.find(QStringLiteral("mainWindow")), window);
    EXPECT_EQ(window->title(), QStringLiteral("KIV"));
    EXPECT_EQ(window->size(), QSize(860, 760 + 40));
    EXPECT_EQ(window->minimumSize(), QSize(760, 720 + 40));
    // The menus and the content come when the program wants them, after the first frame.
    EXPECT_EQ(harness.find(QStringLiteral("menuBar")), nullptr);
    EXPECT_TRUE(window->isVisible());
}
