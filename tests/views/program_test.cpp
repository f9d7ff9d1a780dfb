#include "HangLimit.h"
#include "VirtualDisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// Runs a short tool to its end and returns what it printed.
QString run(const QString& program, const QStringList& arguments, const QString& display) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(kivtest::hangLimitMsecs);
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

// The program itself, on an X server: it starts, loads the shell's module from its own
// resources and maps its one window with the application's title and size (the content's
// 860 × 760 and the menu bar's 40 above it), and its views print no QML warning.
TEST(ShellProgram, OpensItsWindowOnAnXServer) {
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    kivtest::VirtualDisplay server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString display = server.display();

    // The program writes its launcher entry, its settings and its forwarding socket under the
    // user's folders: give it its own, and a session bus address that leads nowhere.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("home/.cache")));
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("home/.config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("home/.local/share")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("home/.cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
    environment.insert(QStringLiteral("KIV_API_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    app.start(QStringLiteral(KIV_PROGRAM), {});
    ASSERT_TRUE(app.waitForStarted(kivtest::hangLimitMsecs));

    QString window;
    const QDeadlineTimer deadline(kivtest::hangLimit);
    while (!deadline.hasExpired() && window.isEmpty() && app.state() == QProcess::Running) {
        window = run(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^KIV$")},
                     display).trimmed();
        if (window.isEmpty()) QThread::msleep(100);
    }
    EXPECT_FALSE(window.isEmpty()) << "no window titled KIV appeared";
    EXPECT_FALSE(window.contains(u'\n')) << "more than one visible window: " << window.toStdString();

    if (!window.isEmpty() && !window.contains(u'\n')) {
        const QString geometry =
            run(xdotool, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, display);
        EXPECT_TRUE(geometry.contains(QRegularExpression(QStringLiteral("^WIDTH=860$"),
                                                         QRegularExpression::MultilineOption)))
            << geometry.toStdString();
        EXPECT_TRUE(geometry.contains(QRegularExpression(QStringLiteral("^HEIGHT=800$"),
                                                         QRegularExpression::MultilineOption)))
            << geometry.toStdString();
    }
    EXPECT_EQ(app.state(), QProcess::Running);

    app.terminate();
    if (!app.waitForFinished(kivtest::hangLimitMsecs)) {
        app.kill();
        app.waitForFinished(10000);
        ADD_FAILURE() << "the program did not end on SIGTERM";
    }
    // What the program printed, passed on as it was; a warning of a view names its QML file
    // and the line in it.
    const QByteArray printed = app.readAllStandardError();
    std::cerr << printed.toStdString();
    EXPECT_FALSE(QString::fromUtf8(printed).contains(QRegularExpression(QStringLiteral(R"(\.qml(:\d+)*: )"))));
}
