// The installer's decisions against a relocated installation, with small scripts standing in
// for the code-signature verifier, the service manager and the scripting host.
#include "Services/HelperLink/KIVHelperModel.h"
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
#include <QTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A property list the installer accepts: the expected label, with RunAtLoad and KeepAlive both
// false. FilesAreCurrentReasons shows that adding any true value or dropping the KeepAlive key
// makes it unacceptable.
const char* kGoodPlist =
    "<plist><dict><key>Label</key><string>app.kiv.vpn.helper</string>"
    "<key>RunAtLoad</key><false/><key>KeepAlive</key><false/></dict></plist>";

// Creates parent folders and truncates any existing file. ASSERT_TRUE in a void helper only
// returns from the helper, so the calling test goes on after a failed open. Executable files get
// mode 0755 so that the shell tools can run.
void writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
    f.close();
    if (executable) ::chmod(QFile::encodeName(path).constData(), 0755);
}

// Returns empty bytes when the file cannot be opened, so a tool that never ran reads as no calls.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A relocated machine: the helper's folder, the property list, the socket and the tools.
class InstallerFixture : public ::testing::Test {
public:
    // Every location points inside the temporary root. The tools and the bundled install script
    // start out succeeding, and tests rewrite them to fail or stall.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        locations.helperDir = path("helper");
        locations.helperPlist = path("LaunchDaemons/app.kiv.vpn.helper.plist");
        locations.helperSocket = path("kiv-helper.sock");
        locations.codesign = path("bin/codesign");
        locations.launchctl = path("bin/launchctl");
        locations.osascript = path("bin/osascript");
        locations.installLog = path("install.log");
        locations.home = path("home");
        locations.userName = "alice";
        locations.bundleResources = path("bundle/Resources");
        // The daemons here answer at once or refuse: the probe's limits only guard against a hang.
        settings.probeTimings = {kivtest::hangLimit, kivtest::hangLimit, 10ms};
        // Each tool records its arguments, one line per call.
        tool("codesign", "exit 0");
        tool("launchctl", "exit 0");
        tool("osascript", "exit 0");
        // The bundled script the admin install runs; tests that need other behaviour overwrite it
        // or move bundleResources.
        writeFile(path("bundle/Resources/install-kiv-vpn-helper.sh"), "exit 0\n", true);
    }

    QString path(const QString& relative) const { return root.path() + u'/' + relative; }

    // Writes the tool as a shell script that appends its arguments, joined by spaces, to
    // calls-<name> before running body. Rewriting a tool keeps that file, so calls accumulate
    // across rewrites within one test.
    void tool(const QString& name, const QByteArray& body) {
        writeFile(path("bin/" + name),
                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + path("calls-" + name).toUtf8() +
                      "'\n" + body + "\n",
                  true);
    }
    // One entry per call, in call order; the list is empty when the tool never ran.
    QStringList calls(const QString& name) const {
        return QString::fromUtf8(readFile(path("calls-" + name))).split(u'\n', Qt::SkipEmptyParts);
    }

    // Lays out what FilesAreCurrentReasons calls complete: the three executables, a version file
    // reading 26 and the accepted property list. With codesign succeeding, filesAreCurrent is true
    // for this layout.
    void installCurrentFiles() {
        for (const char* name : {"kiv-helper", "amneziawg-go", "awg"}) {
            writeFile(locations.helperDir + u'/' + QLatin1String(name), "#!/bin/sh\n", true);
        }
        writeFile(locations.helperDir + "/version", "26\n");
        writeFile(locations.helperPlist, kGoodPlist);
    }


    // Runs the installer's readiness task to the end and returns an empty optional on success. An
    // error of any other type fails the expectation here and also comes back empty, so callers
    // that ASSERT on the result stop.
    std::optional<KIVHelperInstallError> ensureReady(bool allow) {
        auto out = runTask(installer().ensureReady(allow));
        if (out.ok()) return std::nullopt;
        auto error = out.errorAs<KIVHelperInstallError>();
        EXPECT_TRUE(error) << "not an installer error";
        return error;
    }

    // The XXXXXX is replaced with a unique suffix, and the folder is removed together with the
    // fixture.
    QTemporaryDir root{QDir::tempPath() + "/inst-XXXXXX"};
    KIVAppLocations locations;
    KIVHelperInstallerSettings settings;
    // Builds a new installer on every call, so changes made to locations or settings during a test
    // apply from the next call on.
    KIVHelperInstaller installer() const { return KIVHelperInstaller(locations, settings); }
};

// A daemon that answers at all, even with an error line, makes the installer ready without
// checking files. Codesign is never run, and the daemon sees a single status request. The install
// state still reports the socket as connectable while the files are not current, since none were
// installed.
TEST_F(InstallerFixture, AnsweringDaemonNeedsNoInstallationCheck) {
    FakeHelperDaemon daemon(locations.helperSocket.toStdString(),
                            [](const std::string&) { return FakeReply{"error: busy\n"}; });
    EXPECT_FALSE(ensureReady(false));
    EXPECT_TRUE(calls("codesign").isEmpty());
    EXPECT_EQ(daemon.requests(), std::vector<std::string>{"status"});

    const auto state = installer().currentInstallState();
    EXPECT_TRUE(state.socketConnectable);
    EXPECT_FALSE(state.filesCurrent);
    EXPECT_EQ(state.version, "");
    // helperPath is derived from helperDir even though no file exists there.
    EXPECT_EQ(state.helperPath, locations.helperDir + "/kiv-helper");
}

// Each row starts from a complete installation, applies one change and checks filesAreCurrent. The
// version rows show that 26.0 and 27 are rejected while blanks around 26 are trimmed. With no
// daemon and no permission to install, any row that is not current must make ensureReady fail with
// adminInstallRequired.
TEST_F(InstallerFixture, FilesAreCurrentReasons) {
    struct Row {
        const char* name;
        std::function<void(InstallerFixture&)> change;
        bool current;
    } rows[] = {
        {"complete", [](auto&) {}, true},
        {"no helper folder", [](auto& f) { QDir(f.locations.helperDir).removeRecursively(); }, false},
        {"no kiv-helper", [](auto& f) { QFile::remove(f.locations.helperDir + "/kiv-helper"); }, false},
        {"no amneziawg-go",
         [](auto& f) { QFile::remove(f.locations.helperDir + "/amneziawg-go"); }, false},
        {"no awg", [](auto& f) { QFile::remove(f.locations.helperDir + "/awg"); }, false},
        {"version 26.0", [](auto& f) { writeFile(f.locations.helperDir + "/version", "26.0"); }, false},
        {"version 27", [](auto& f) { writeFile(f.locations.helperDir + "/version", "27\n"); }, false},
        {"version with blanks", [](auto& f) { writeFile(f.locations.helperDir + "/version", " 26 \n\n"); },
         true},
        {"no version", [](auto& f) { QFile::remove(f.locations.helperDir + "/version"); }, false},
        {"a true value anywhere",
         [](auto& f) {
             writeFile(f.locations.helperPlist,
                       QByteArray(kGoodPlist).replace("</dict>", "<key>Debug</key><true/></dict>"));
         },
         false},
        {"no KeepAlive",
         [](auto& f) {
             writeFile(f.locations.helperPlist, QByteArray(kGoodPlist).replace("KeepAlive", "Keep"));
         },
         false},
        {"no property list", [](auto& f) { QFile::remove(f.locations.helperPlist); }, false},
        {"signature refused", [](auto& f) { f.tool("codesign", "exit 1"); }, false},
        {"no verifier", [](auto& f) { QFile::remove(f.locations.codesign); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset before every row: the folder is rebuilt and codesign is recreated succeeding,
        // since earlier rows remove or rewrite it.
        QDir(locations.helperDir).removeRecursively();
        tool("codesign", "exit 0");
        installCurrentFiles();
        row.change(*this);
        EXPECT_EQ(installer().filesAreCurrent(), row.current);
        if (!row.current) {
            const auto error = ensureReady(false);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCase(), KIVHelperInstallError::Case::adminInstallRequired);
        }
    }
    // The verifier is called for a strict, verbose check of the kiv-helper executable. This last
    // recorded call comes from an earlier row, since the final row removes codesign.
    EXPECT_EQ(calls("codesign").last(),
              "--verify --strict --verbose=2 " + locations.helperDir + "/kiv-helper");
}

// Files are current, but the socket path holds a plain file and nothing listens. The installer
// must remove that file, bootstrap the property list and kickstart the service without asking for
// administrator rights. It then waits for the socket and fails with
// socketUnavailableAfterKickstart.
TEST_F(InstallerFixture, CurrentInstallationThatStaysSilentAfterKickstart) {
    installCurrentFiles();
    writeFile(locations.helperSocket, "stale");
    QElapsedTimer clock;
    clock.start();
    const auto error = ensureReady(false);
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), KIVHelperInstallError::Case::socketUnavailableAfterKickstart);
    EXPECT_EQ(error->description(),
              "VPN helper установлен, но сокет не поднялся после launchctl kickstart.");
    EXPECT_FALSE(QFileInfo::exists(locations.helperSocket));  // the stale file went first
    EXPECT_EQ(calls("launchctl"),
              (QStringList{"bootstrap system " + locations.helperPlist,
                           "kickstart -k system/app.kiv.vpn.helper"}));
    EXPECT_TRUE(calls("osascript").isEmpty());
    // With socketWait left at its default, the wait must last at least about 1.9 s; the upper
    // bound catches a hang.
    EXPECT_GE(elapsed, 1900);
    EXPECT_LT(elapsed, 15000);
}

// Each row makes osascript behave one way and expects the matching error. Cancellation is
// recognised from English or Russian stderr, stdout is used when stderr is blank, and a generic
// message appears when both are empty. A successful script with no daemon afterwards gives
// socketUnavailableAfterInstall.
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
    // Shortens the wait after a successful admin install so that the last row fails quickly.
    settings.socketWait = 200ms;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tool("osascript", row.script);
        const auto error = ensureReady(true);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), row.expected);
        EXPECT_EQ(error->description(), row.description);
    }
    // osascript must receive exactly what adminInstallSource builds, as the single argument after
    // -e.
    const QString source = installer().adminInstallSource(path("bundle/Resources/install-kiv-vpn-helper.sh"));
    EXPECT_EQ(calls("osascript").last(), "-e " + source);
    EXPECT_TRUE(source.startsWith("do shell script \""));
    EXPECT_TRUE(source.endsWith("\" with administrator privileges"));

    // A bundle without the install script is reported by the script's file name.
    locations.bundleResources = path("nowhere");
    const auto missing = ensureReady(true);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->description(),
              "Не найден bundled helper resource: install-kiv-vpn-helper.sh.");
}

// What the scripting host does with a "do shell script" text: undo the string escapes.
QString appleScriptString(const QString& source) {
    // Matches the whole text; the body is a double-quoted string in which a backslash escapes the
    // next character.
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

// Spaces, quotes, a backslash and $HOME in the folder, the home path and the user name must reach
// the install script as separate, unaltered arguments. The script prints each argument on its own
// line, so the log shows the resources folder, the configuration path under home and the user
// name, followed by the script's stderr.
TEST_F(InstallerFixture, AwkwardNamesReachTheScriptUnchanged) {
    const QString folder = path("bundle/Res 'q' \"dq\" back\\slash $HOME");
    const QString script = folder + "/install-kiv-vpn-helper.sh";
    writeFile(script, "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\necho to-stderr >&2\n", true);
    locations.home = path("home of o'brien \"x\"");
    locations.userName = "o'brien";

    // Undoes the string escapes as the scripting host would, leaving the command that /bin/sh -c
    // runs.
    const QString shell = appleScriptString(installer().adminInstallSource(script));
    const auto result = runTask(Background::run([shell] {
        return ChildProcess::run("/bin/sh", {"-c", shell}, true);
    }));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value->exitStatus, 0);
    const QString log = QString::fromUtf8(readFile(locations.installLog));
    EXPECT_EQ(log, "<" + folder + ">\n<" + locations.home + "/.kiv/kiv.conf>\n<o'brien>\nto-stderr\n");

    // A link planted at the log path is removed, never followed.
    const QString victim = path("victim");
    // After a symbolic link to another file is put at the log name, a second run must leave that
    // file unchanged and put a regular file at the log name.
    writeFile(victim, "keep");
    QFile::remove(locations.installLog);
    ASSERT_TRUE(QFile::link(victim, locations.installLog));
    const auto again = runTask(Background::run([shell] {
        return ChildProcess::run("/bin/sh", {"-c", shell}, true);
    }));
    EXPECT_EQ(again.value->exitStatus, 0);
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_FALSE(QFileInfo(locations.installLog).isSymLink());
}

// Runs the administrator shell command as the scripting host would, bounded in time: a log
// opened on a planted FIFO would hang it.
ChildProcess::Result runInstallShell(const QString& shell) {
    // timeout kills the shell after 20 seconds and exits non-zero, so a log opened on a FIFO shows
    // up as a failed exit rather than a stuck test.
    const auto result = runTask(Background::run([shell] {
        return ChildProcess::run("/usr/bin/timeout", {"20", "/bin/sh", "-c", shell}, true);
    }));
    EXPECT_TRUE(result.ok());
    // Returns a default Result when the task failed, after the expectation above has recorded the
    // failure.
    return result.ok() ? *result.value : ChildProcess::Result{};
}

// Puts three kinds of entry at the log name before each run and checks the outcome. Afterwards the
// name must hold a regular file owned by the effective user and containing only the script's
// output.
TEST_F(InstallerFixture, PlantedLogEntriesAreReplacedNeverFollowed) {
    const QString script = path("bundle/Resources/install-kiv-vpn-helper.sh");
    writeFile(script, "echo installed\n", true);
    const QString shell = appleScriptString(installer().adminInstallSource(script));
    const QString log = locations.installLog;
    const QByteArray logName = QFile::encodeName(log);
    const QString fifo = path("fifo");
    // Opening this FIFO blocks until its other end is opened, which is what the time limit in
    // runInstallShell bounds.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const QString theirs = path("theirs");

    struct Row {
        const char* name;
        std::function<void()> plant;
    };
    const Row rows[] = {
        {"a link to a FIFO", [&] { ASSERT_TRUE(QFile::link(fifo, log)); }},
        {"a link to /dev/null", [&] { ASSERT_TRUE(QFile::link("/dev/null", log)); }},
        {"another user's file",
         [&] {
             writeFile(log, "theirs");
             // Giving the file to another uid needs the right to change file ownership, so this
             // row expects the test to run with that right.
             ASSERT_EQ(::chown(logName.constData(), 65534, 65534), 0);
             // A hard link under another name keeps the original file reachable, so the final
             // check can show it was replaced at the name and not written to.
             ASSERT_EQ(::link(logName.constData(), QFile::encodeName(theirs).constData()), 0);
         }},
    };
    for (const Row& row : rows) {
        QFile::remove(log);
        row.plant();
        const auto result = runInstallShell(shell);
        EXPECT_EQ(result.exitStatus, 0) << row.name << ": " << result.standardError.toStdString();
        struct stat st;
        ASSERT_EQ(::lstat(logName.constData(), &st), 0) << row.name;
        ASSERT_TRUE(S_ISREG(st.st_mode)) << row.name;  // never read through a planted link
        EXPECT_EQ(st.st_uid, ::geteuid()) << row.name;
        EXPECT_EQ(readFile(log), "installed\n") << row.name;
    }
    EXPECT_EQ(readFile(theirs), "theirs");  // replaced at the name, never written

    // A planter that puts its link back the moment the name is free never gets its turn:
    // the name is never free.
    QFile::remove(log);
    writeFile(log, "old log");
    std::atomic<bool> stop{false};
    std::atomic<int> planted{0};
    // Watches the root folder for deletions. The moment the log's name is deleted, it puts a
    // symbolic link to the FIFO there and counts each link made.
    std::thread planter([&] {
        const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(in, QFile::encodeName(root.path()).constData(), IN_DELETE);
        char buf[4096];
        while (!stop) {
            pollfd p{in, POLLIN, 0};
            // The 20 ms poll makes the loop check stop regularly even when no event arrives.
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(in, buf, sizeof buf);
            // inotify events vary in length: a fixed header followed by len bytes of name, so the
            // offset advances by both.
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                // symlink fails when the name already exists, so only a link actually put in place
                // is counted.
                if (e->len > 0 && QFile::decodeName(e->name) == QFileInfo(log).fileName() &&
                    ::symlink(QFile::encodeName(fifo).constData(), logName.constData()) == 0)
                    ++planted;
                i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        ::close(in);
    });
    const auto raced = runInstallShell(shell);
    stop = true;
    planter.join();
    // Had the shell opened the planted FIFO, it would block until timeout killed it, giving a
    // non-zero status.
    EXPECT_EQ(raced.exitStatus, 0) << "the log was opened on the planted FIFO";
    EXPECT_EQ(planted, 0);
    struct stat st;
    ASSERT_EQ(::lstat(logName.constData(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));  // never read through a planted link
    EXPECT_EQ(readFile(log), "installed\n");
}

// Against a socket that refuses at once, waitForSocket must keep probing until the 2 s deadline
// and then report false. With a zero deadline and an answering daemon, the one probe it still
// makes must succeed.
TEST_F(InstallerFixture, WaitForSocketProbesUntilTheDeadlineAndOnceAfter) {
    // A socket that refuses at once, so each probe is quick.
    makeRefusingSocket(locations.helperSocket.toStdString());
    QElapsedTimer clock;
    clock.start();
    // The task itself is expected to succeed; its value holds whether the socket answered.
    EXPECT_FALSE(*runTask(installer().waitForSocket(2000ms)).value);
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_LT(clock.elapsed(), 4000);

    FakeHelperDaemon daemon(locations.helperSocket.toStdString(),
                            [](const std::string&) { return FakeReply{"state=disconnected\n"}; });
    EXPECT_TRUE(*runTask(installer().waitForSocket(0ms)).value);  // the one probe after the deadline still counts
}

TEST_F(InstallerFixture, HelperModelStartLeavesTheMainLoopFreeDuringSlowChecks) {
    // The signature check and the probes block for seconds; the model's start looks at the
    // installation twice and asks for readiness once, all while the main loop keeps running.
    installCurrentFiles();
    // Each signature check takes two seconds, and three of them make the start last at least 5.5
    // s.
    tool("codesign", "sleep 2; exit 0");
    settings.socketWait = 200ms;
    KIVHelperModelSettings modelSettings;
    modelSettings.socketPath = locations.helperSocket;
    modelSettings.timings = {500ms, 500ms, 10ms};
    // An hour-long poll interval keeps polling out of the measured window.
    modelSettings.pollInterval = std::chrono::hours(1);
    KIVHelperModel model(std::make_shared<KIVHelperInstaller>(locations, settings), modelSettings);

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(20ms);
    // Each tick records the time since the previous one. Ticks arrive only while the main loop
    // runs, so the largest gap shows the longest time the loop was held.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        ++ticks;
    });
    sinceTick.start();
    timer.start();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runTask(model.start()).ok());
    timer.stop();

    EXPECT_GE(clock.elapsed(), 5500);  // three signature checks of 2 s each
    EXPECT_GE(calls("codesign").size(), 3);
    ASSERT_TRUE(model.installState());
    EXPECT_TRUE(model.installState()->filesCurrent);
    // No daemon runs in this test, so the socket stays unreachable even though the files are
    // current.
    EXPECT_FALSE(model.installState()->socketConnectable);
    // A blocked main loop would leave a gap of a whole check (2 s); a loaded machine may
    // delay a tick by a few hundred milliseconds, never by a second.
    EXPECT_LT(longestGap, 1000) << ticks << " ticks";
}

}  // namespace
