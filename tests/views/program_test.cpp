#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Runs a short tool to its end and returns what it printed.
QString run(const QString& program, const QStringList& arguments, const QString& display) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

// The program itself, on an X server: it starts, loads the shell's module from its own
// resources and maps its one window with the application's title and size.
TEST(ShellProgram, OpensItsWindowOnAnXServer) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    ASSERT_FALSE(xvfb.isEmpty()) << "scripts/install-deps installs xvfb";
    ASSERT_FALSE(xdotool.isEmpty()) << "scripts/install-deps installs xdotool";

    // The server picks a free display and prints its number.
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray number;
    while (!number.contains('\n') && server.waitForReadyRead(30000)) number += server.readAllStandardOutput();
    ASSERT_TRUE(number.contains('\n')) << "Xvfb did not start";
    const QString display = u':' + QString::fromLatin1(number.trimmed());

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(KIV_PROGRAM), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    QString window;
    for (int attempt = 0; attempt < 300 && window.isEmpty(); ++attempt) {
        window = run(xdotool, {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^KIV$")},
                     display).trimmed();
        if (window.isEmpty()) QThread::msleep(100);
    }
    ASSERT_FALSE(window.isEmpty()) << "no window titled KIV appeared";
    ASSERT_FALSE(window.contains(u'\n')) << "more than one window: " << window.toStdString();

    const QString geometry =
        run(xdotool, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, display);
    EXPECT_TRUE(geometry.contains(QRegularExpression(QStringLiteral("^WIDTH=860$"),
                                                     QRegularExpression::MultilineOption)))
        << geometry.toStdString();
    EXPECT_TRUE(geometry.contains(QRegularExpression(QStringLiteral("^HEIGHT=760$"),
                                                     QRegularExpression::MultilineOption)))
        << geometry.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);

    app.terminate();
    EXPECT_TRUE(app.waitForFinished(10000));
    server.terminate();
    EXPECT_TRUE(server.waitForFinished(10000));
}
