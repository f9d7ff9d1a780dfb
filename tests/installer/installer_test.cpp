// The installer's decisions against a relocated installation, with small scripts standing in
// for the code-signature verifier, the service manager and the scripting host.
#include "Services/Installer/KIVHelperInstaller.h"

#include "Platform/ChildProcess.h"
#include "Support/Background.h"

#include "FakeHelperDaemon.h"
#include "TaskRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

const char* kGoodPlist =
    "<plist><dict><key>Label</key><string>app.kiv.vpn.helper</string>"
    "<key>RunAtLoad</key><false/><key>KeepAlive</key><false/></dict></plist>";

void writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
    f.close();
    if (executable) ::chmod(QFile::encodeName(path).constData(), 0755);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A relocated machine: the helper's folder, the property list, the socket and the tools.
class InstallerFixture : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        installer.helperDir = path("helper");
        installer.helperPlist = path("LaunchDaemons/app.kiv.vpn.helper.plist");
        installer.socketPath = path("kiv-helper.sock");
        installer.environment.codesign = path("bin/codesign");
        installer.environment.launchctl = path("bin/launchctl");
        installer.environment.osascript = path("bin/osascript");
        installer.environment.installLog = path("install.log");
        installer.environment.homeDir = path("home");
        installer.environment.userName = "alice";
        installer.environment.bundleResourcesDir = path("bundle/Resources");
        installer.environment.probeTimings = {500ms, 500ms, 10ms};
        // Each tool records its arguments, one line per call.
        tool("codesign", "exit 0");
        tool("launchctl", "exit 0");
        tool("osascript", "exit 0");
        writeFile(path("bundle/Resources/install-kiv-vpn-helper.sh"), "exit 0\n", true);
    }

    QString path(const QString& relative) const { return root.path() + u'/' + relative; }

    void tool(const QString& name, const QByteArray& body) {
        writeFile(path("bin/" + name),
                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + path("calls-" + name).toUtf8() +
                      "'\n" + body + "\n",
                  true);
    }
    QStringList calls(const QString& name) const {
        return QString::fromUtf8(readFile(path("calls-" + name))).split(u'\n', Qt::SkipEmptyParts);
    }

    void installCurrentFiles() {
        for (const char* name : {"kiv-helper", "amneziawg-go", "awg"}) {
            writeFile(installer.helperDir + u'/' + QLatin1String(name), "#!/bin/sh\n", true);
        }
        writeFile(installer.helperDir + "/version", "26\n");
        writeFile(installer.helperPlist, kGoodPlist);
    }


    std::optional<KIVHelperInstallError> ensureReady(bool allow) {
        auto out = runTask(installer.ensureReady(allow));
        if (out.ok()) return std::nullopt;
        auto error = out.errorAs<KIVHelperInstallError>();
        EXPECT_TRUE(error) << "not an installer error";
        return error;
    }

    QTemporaryDir root{QDir::tempPath() + "/inst-XXXXXX"};
    KIVHelperInstaller installer;
};

TEST_F(InstallerFixture, AnsweringDaemonNeedsNoInstallationCheck) {
    FakeHelperDaemon daemon(installer.socketPath.toStdString(),
                            [](const std::string&) { return FakeReply{"error: busy\n"}; });
    EXPECT_FALSE(ensureReady(false));
    EXPECT_TRUE(calls("codesign").isEmpty());
    EXPECT_EQ(daemon.requests(), std::vector<std::string>{"status"});

    const auto state = installer.installedState();
    EXPECT_TRUE(state.socketConnectable);
    EXPECT_FALSE(state.filesCurrent);
    EXPECT_EQ(state.version, "");
    EXPECT_EQ(state.helperPath, installer.helperDir + "/kiv-helper");
}

TEST_F(InstallerFixture, FilesAreCurrentReasons) {
    struct Row {
        const char* name;
        std::function<void(InstallerFixture&)> change;
        bool current;
    } rows[] = {
        {"complete", [](auto&) {}, true},
        {"no helper folder", [](auto& f) { QDir(f.installer.helperDir).removeRecursively(); }, false},
        {"no kiv-helper", [](auto& f) { QFile::remove(f.installer.helperDir + "/kiv-helper"); }, false},
        {"no amneziawg-go",
         [](auto& f) { QFile::remove(f.installer.helperDir + "/amneziawg-go"); }, false},
        {"no awg", [](auto& f) { QFile::remove(f.installer.helperDir + "/awg"); }, false},
        {"version 26.0", [](auto& f) { writeFile(f.installer.helperDir + "/version", "26.0"); }, false},
        {"version 27", [](auto& f) { writeFile(f.installer.helperDir + "/version", "27\n"); }, false},
        {"version with blanks", [](auto& f) { writeFile(f.installer.helperDir + "/version", " 26 \n\n"); },
         true},
        {"no version", [](auto& f) { QFile::remove(f.installer.helperDir + "/version"); }, false},
        {"a true value anywhere",
         [](auto& f) {
             writeFile(f.installer.helperPlist,
                       QByteArray(kGoodPlist).replace("</dict>", "<key>Debug</key><true/></dict>"));
         },
         false},
        {"no KeepAlive",
         [](auto& f) {
             writeFile(f.installer.helperPlist, QByteArray(kGoodPlist).replace("KeepAlive", "Keep"));
         },
         false},
        {"no property list", [](auto& f) { QFile::remove(f.installer.helperPlist); }, false},
        {"signature refused", [](auto& f) { f.tool("codesign", "exit 1"); }, false},
        {"no verifier", [](auto& f) { QFile::remove(f.installer.environment.codesign); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(installer.helperDir).removeRecursively();
        tool("codesign", "exit 0");
        installCurrentFiles();
        row.change(*this);
        EXPECT_EQ(installer.filesAreCurrent(), row.current);
        if (!row.current) {
            const auto error = ensureReady(false);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCase(), KIVHelperInstallError::Case::adminInstallRequired);
        }
    }
    EXPECT_EQ(calls("codesign").last(),
              "--verify --strict --verbose=2 " + installer.helperDir + "/kiv-helper");
}

TEST_F(InstallerFixture, CurrentInstallationThatStaysSilentAfterKickstart) {
    installCurrentFiles();
    writeFile(installer.socketPath, "stale");
    QElapsedTimer clock;
    clock.start();
    const auto error = ensureReady(false);
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), KIVHelperInstallError::Case::socketUnavailableAfterKickstart);
    EXPECT_EQ(error->description(),
              "VPN helper установлен, но сокет не поднялся после launchctl kickstart.");
    EXPECT_FALSE(QFileInfo::exists(installer.socketPath));  // the stale file went first
    EXPECT_EQ(calls("launchctl"),
              (QStringList{"bootstrap system " + installer.helperPlist,
                           "kickstart -k system/app.kiv.vpn.helper"}));
    EXPECT_TRUE(calls("osascript").isEmpty());
    EXPECT_GE(elapsed, 1900);
    EXPECT_LT(elapsed, 15000);
}

TEST_F(InstallerFixture, AdminInstallOutcomes) {
    struct Row {
        const char* name;
        QByteArray script;
        KIVHelperInstallError::Case expected;
        QString description;
    } rows[] = {
        {"cancelled", "echo 'execution error: User canceled. (-128)' >&2; exit 1",
         KIVHelperInstallError::Case::cancelled, "Установка helper отменена пользователем."},
        {"cancelled in Russian", "echo 'Операция отменена' >&2; exit 1",
         KIVHelperInstallError::Case::cancelled, "Установка helper отменена пользователем."},
        {"stdout when stderr is blank", "echo '  '>&2; echo ' install.sh: copy failed '; exit 2",
         KIVHelperInstallError::Case::installFailed, "install.sh: copy failed"},
        {"no message at all", "exit 1", KIVHelperInstallError::Case::installFailed,
         "Не удалось установить VPN helper."},
        {"ran, but no daemon", "exit 0", KIVHelperInstallError::Case::socketUnavailableAfterInstall,
         "VPN helper установился, но сокет не поднялся."},
    };
    installer.environment.socketWait = 200ms;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tool("osascript", row.script);
        const auto error = ensureReady(true);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), row.expected);
        EXPECT_EQ(error->description(), row.description);
    }
    const QString source = installer.adminInstallSource(path("bundle/Resources/install-kiv-vpn-helper.sh"));
    EXPECT_EQ(calls("osascript").last(), "-e " + source);
    EXPECT_TRUE(source.startsWith("do shell script \""));
    EXPECT_TRUE(source.endsWith("\" with administrator privileges"));

    installer.environment.bundleResourcesDir = path("nowhere");
    const auto missing = ensureReady(true);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->description(),
              "Не найден bundled helper resource: install-kiv-vpn-helper.sh.");
}

// What the scripting host does with a "do shell script" text: undo the string escapes.
QString appleScriptString(const QString& source) {
    static const QRegularExpression form(
        R"re(^do shell script "((?:[^"\\]|\\.)*)" with administrator privileges$)re");
    const auto m = form.match(source);
    EXPECT_TRUE(m.hasMatch()) << source.toStdString();
    QString out;
    const QString body = m.captured(1);
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] == u'\\' && i + 1 < body.size()) ++i;
        out += body[i];
    }
    return out;
}

TEST_F(InstallerFixture, AwkwardNamesReachTheScriptUnchanged) {
    const QString folder = path("bundle/Res 'q' \"dq\" back\\slash $HOME");
    const QString script = folder + "/install-kiv-vpn-helper.sh";
    writeFile(script, "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\necho to-stderr >&2\n", true);
    installer.environment.homeDir = path("home of o'brien \"x\"");
    installer.environment.userName = "o'brien";

    const QString shell = appleScriptString(installer.adminInstallSource(script));
    const auto result = runTask(Background::run([shell] {
        return ChildProcess::run("/bin/sh", {"-c", shell}, true);
    }));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value->exitStatus, 0);
    const QString log = QString::fromUtf8(readFile(installer.environment.installLog));
    EXPECT_EQ(log, "<" + folder + ">\n<" + installer.environment.homeDir + "/.kiv/kiv.conf>\n<o'brien>\nto-stderr\n");

    // A link planted at the log path is removed, never followed.
    const QString victim = path("victim");
    writeFile(victim, "keep");
    QFile::remove(installer.environment.installLog);
    ASSERT_TRUE(QFile::link(victim, installer.environment.installLog));
    const auto again = runTask(Background::run([shell] {
        return ChildProcess::run("/bin/sh", {"-c", shell}, true);
    }));
    EXPECT_EQ(again.value->exitStatus, 0);
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_FALSE(QFileInfo(installer.environment.installLog).isSymLink());
}

TEST_F(InstallerFixture, WaitForSocketProbesUntilTheDeadlineAndOnceAfter) {
    // A socket that refuses at once, so each probe is quick.
    makeRefusingSocket(installer.socketPath.toStdString());
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(installer.waitForSocket(2000ms));
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_LT(clock.elapsed(), 4000);

    FakeHelperDaemon daemon(installer.socketPath.toStdString(),
                            [](const std::string&) { return FakeReply{"state=disconnected\n"}; });
    EXPECT_TRUE(installer.waitForSocket(0ms));  // the one probe after the deadline still counts
}

}  // namespace
