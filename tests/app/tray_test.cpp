// The program's item in the desktop's status area: under an X server, with a session bus on
// which a status-area watcher runs (from the start, or only once the program has started),
// the real program registers its item there, and a click on the item (its activation)
// shows the window that closing hid; an X11 system tray that starts later gets the item too.
// Without any status area, closing the window minimises it and it stays on screen.
#include "Services/Environment/KIVServiceFactory.h"

#include "EventLoopWait.h"
#include "ServiceEmulator.h"
#include "TestEnvironment.h"
#include "VirtualDisplay.h"
#include "XWindowWatch.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// The part of a status-area watcher that applications talk to: it says a host shows items
// and records who registers one.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // The item's bus name, and its object path when the application names one instead.
        items_.append(service.startsWith(u'/') ? message.service() + service : service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
};

// A line a starting server prints (its display number, the bus's address).
QByteArray firstLine(QProcess& process) {
    QByteArray out;
    while (!out.contains('\n') && process.waitForReadyRead(kivtest::hangLimitMsecs)) out += process.readAllStandardOutput();
    return out.trimmed();
}

// A private session bus, an X server without a window manager or tray, the service emulator
// and the real program on them.
class StatusArea : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* folder : {"home/.config", "home/.local/share", "run"}) QDir().mkpath(dir.filePath(folder));
        ::chmod(QFile::encodeName(dir.filePath("run")).constData(), 0700);

        // A session bus of the test's own: no services start on demand.
        const QString config = dir.filePath("bus.conf");
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=" +
                QFile::encodeName(dir.path()) +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
        f.close();
        bus.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
        address = QString::fromUtf8(firstLine(bus));
        ASSERT_FALSE(address.isEmpty()) << "dbus-daemon did not start";
        connection = QDBusConnection::connectToBus(address, QStringLiteral("watcher"));
        ASSERT_TRUE(connection.isConnected());

        ASSERT_TRUE(xserver.start()) << xserver.error().toStdString();
        ASSERT_TRUE(emulator.listen(0));
    }

    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            EXPECT_TRUE(program.waitForFinished(kivtest::hangLimitMsecs));
        }
        if (watching) connection.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
        xserver.stop();
        bus.terminate();
        EXPECT_TRUE(bus.waitForFinished(kivtest::hangLimitMsecs));
    }

    void startWatcher() {
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        ASSERT_TRUE(connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                                  QDBusConnection::ExportAllSignals));
        watching = true;
    }

    void startProgram() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.filePath("home"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("home/.config"));
        env.insert("XDG_DATA_HOME", dir.filePath("home/.local/share"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
        env.insert("KIV_API_BASE_URL", emulator.baseUrl().toString());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", xserver.display());
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(KIVNATIVEMAC_BIN), {});
        ASSERT_TRUE(program.waitForStarted(kivtest::hangLimitMsecs));
    }

    // The program's window, once it is on screen.
    xcb_window_t waitForWindow() {
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        QString found;
        waitUntil(
            [&] {
                QProcess search;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert("DISPLAY", xserver.display());
                search.setProcessEnvironment(env);
                search.start(xdotool, {"search", "--onlyvisible", "--name", "^KIV$"});
                search.waitForFinished(kivtest::hangLimitMsecs);
                found = QString::fromUtf8(search.readAllStandardOutput()).trimmed();
                return !found.isEmpty() || program.state() != QProcess::Running;
            });
        return found.contains(u'\n') ? XCB_NONE : xcb_window_t(found.toULong());
    }

    // A session of the seed account where the program finds it, so that its start asks the
    // service for the account's data.
    void storeSession() {
        TestEnvironment test;
        KIVAppEnvironment env = test.environment(emulator.baseUrl());
        env.locations.applicationSupport = dir.filePath("home/.local/share");
        AuthSession session;
        session.user = KIVUser{QStringLiteral("usr_demo_0001"), QStringLiteral("demo@kiv.example"), QStringLiteral("active")};
        session.accessToken = emulator.mintSession(86400).accessToken;
        session.expiresAt = QDateTime::currentDateTimeUtc().addSecs(86400).toString(Qt::ISODate);
        KIVServiceFactory(env).sessionStore().saveSession(session);
    }

    // The program's start task has run past handing its objects to the delegate: the state
    // object asks the service for the account's data.
    bool started() {
        return waitUntil([&] { return !emulator.requests().isEmpty(); });
    }

    // The registered item's object, as bus name and path.
    std::pair<QString, QString> itemAddress() const {
        const QString item = watcher.items().first();
        const qsizetype slash = item.indexOf(u'/');
        return {slash < 0 ? item : item.left(slash), slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash)};
    }

    // Closing hides the window; the item's activation (a click on it) shows it again.
    void expectTheItemToShowTheClosedWindow(xcb_window_t window) {
        kivtest::XWindowWatch x(xserver.display());
        ASSERT_TRUE(x.connected());
        x.requestClose(window);
        ASSERT_TRUE(waitUntil([&] { return !x.viewable(window); })) << "closing did not hide the window";
        const auto [service, path] = itemAddress();
        QDBusInterface item(service, path, QStringLiteral("org.kde.StatusNotifierItem"), connection);
        const QDBusMessage reply = item.call(QStringLiteral("Activate"), 0, 0);
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
        EXPECT_TRUE(waitUntil([&] { return x.viewable(window); })) << "the item's activation did not show the window";
    }

    QTemporaryDir dir;
    QProcess bus;
    QString address;
    QDBusConnection connection{QString()};
    FakeWatcher watcher;
    bool watching = false;
    kivtest::VirtualDisplay xserver;
    kivemu::ServiceEmulator emulator;
    QProcess program;
};

TEST_F(StatusArea, TheProgramRegistersItsItemWithTheWatcher) {
    ASSERT_NO_FATAL_FAILURE(startWatcher());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const xcb_window_t window = waitForWindow();
    ASSERT_NE(window, XCB_NONE);

    ASSERT_TRUE(waitUntil([&] { return !watcher.items().isEmpty(); })) << "no item was registered";
    // The registered item answers with its tooltip and the menu's path.
    const auto [service, path] = itemAddress();
    QDBusInterface properties(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), connection);
    const QDBusReply<QVariant> tooltip =
        properties.call(QStringLiteral("Get"), QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip"));
    EXPECT_TRUE(tooltip.isValid()) << tooltip.error().message().toStdString();
    const QDBusReply<QVariant> menu =
        properties.call(QStringLiteral("Get"), QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu"));
    EXPECT_TRUE(menu.isValid()) << menu.error().message().toStdString();

    expectTheItemToShowTheClosedWindow(window);
}

// A panel that starts after the application (as one started at login often does) still gets
// the item.
TEST_F(StatusArea, AWatcherThatComesLaterGetsTheItem) {
    storeSession();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const xcb_window_t window = waitForWindow();
    ASSERT_NE(window, XCB_NONE);
    ASSERT_TRUE(started());

    ASSERT_NO_FATAL_FAILURE(startWatcher());
    ASSERT_TRUE(waitUntil([&] { return !watcher.items().isEmpty(); })) << "no item was registered";
    expectTheItemToShowTheClosedWindow(window);
}

// A system tray of the older X11 protocol that starts after the application gets the item
// too (the application looks for one every few seconds while it has no status area), and
// closing then hides the window.
TEST_F(StatusArea, AnX11TrayThatComesLaterGetsTheItem) {
    storeSession();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const xcb_window_t window = waitForWindow();
    ASSERT_NE(window, XCB_NONE);
    ASSERT_TRUE(started());

    kivtest::XWindowWatch tray(xserver.display());
    ASSERT_TRUE(tray.connected());
    ASSERT_TRUE(tray.becomeTray());
    EXPECT_TRUE(waitUntil([&] { return tray.dockRequested(); })) << "the item never asked to be docked";
    tray.requestClose(window);
    EXPECT_TRUE(waitUntil([&] { return !tray.viewable(window); })) << "closing did not hide the window";
}

// No status area at all: closing asks for the window to be minimised, and it stays on screen
// (here no window manager minimises it); the program keeps running.
TEST_F(StatusArea, WithoutAStatusAreaClosingMinimisesTheWindow) {
    storeSession();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const xcb_window_t window = waitForWindow();
    ASSERT_NE(window, XCB_NONE);
    ASSERT_TRUE(started());

    kivtest::XWindowWatch x(xserver.display());
    ASSERT_TRUE(x.connected());
    x.requestClose(window);
    EXPECT_TRUE(waitUntil([&] { return x.minimiseRequested(window); })) << "the window was not minimised";
    EXPECT_TRUE(x.viewable(window));
    EXPECT_EQ(program.state(), QProcess::Running);
}

}  // namespace

#include "tray_test.moc"
