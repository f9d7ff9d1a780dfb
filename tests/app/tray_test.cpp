// The program's item in the desktop's status area: under an X server, with a session bus on
// which a status-area watcher runs, the real program registers its item there.
#include "EventLoopWait.h"
#include "TestEnvironment.h"
#include "VirtualDisplay.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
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
    while (!out.contains('\n') && process.waitForReadyRead(30000)) out += process.readAllStandardOutput();
    return out.trimmed();
}

TEST(StatusArea, TheProgramRegistersItsItemWithTheWatcher) {
    QTemporaryDir dir;
    for (const char* folder : {"home/.config", "home/.local/share", "run"}) QDir().mkpath(dir.filePath(folder));
    ::chmod(QFile::encodeName(dir.filePath("run")).constData(), 0700);

    // A session bus of the test's own: no services start on demand.
    const QString config = dir.filePath("bus.conf");
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=" +
                QFile::encodeName(dir.path()) +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
    }
    QProcess bus;
    bus.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
    const QString address = QString::fromUtf8(firstLine(bus));
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon did not start";

    FakeWatcher watcher;
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("watcher"));
    ASSERT_TRUE(connection.isConnected());
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                              QDBusConnection::ExportAllSignals));

    kivtest::VirtualDisplay xserver;
    ASSERT_TRUE(xserver.start()) << xserver.error().toStdString();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("home/.config"));
    env.insert("XDG_DATA_HOME", dir.filePath("home/.local/share"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    env.insert("KIV_API_BASE_URL", "http://127.0.0.1:9");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", xserver.display());
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KIVNATIVEMAC_BIN), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    EXPECT_TRUE(waitUntil([&] { return !watcher.items().isEmpty(); }, 60s)) << "no item was registered";
    if (!watcher.items().isEmpty()) {
        // The registered item answers with its tooltip and the menu's path.
        const QString item = watcher.items().first();
        const qsizetype slash = item.indexOf(u'/');
        const QString service = slash < 0 ? item : item.left(slash);
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
        QDBusInterface properties(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), connection);
        const QDBusReply<QVariant> tooltip =
            properties.call(QStringLiteral("Get"), QStringLiteral("org.kde.StatusNotifierItem"),
                            QStringLiteral("ToolTip"));
        EXPECT_TRUE(tooltip.isValid()) << tooltip.error().message().toStdString();
        const QDBusReply<QVariant> menu =
            properties.call(QStringLiteral("Get"), QStringLiteral("org.kde.StatusNotifierItem"),
                            QStringLiteral("Menu"));
        EXPECT_TRUE(menu.isValid()) << menu.error().message().toStdString();
    }

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(20000));
    connection.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
    xserver.stop();
    bus.terminate();
    EXPECT_TRUE(bus.waitForFinished(20000));
}

}  // namespace

#include "tray_test.moc"
