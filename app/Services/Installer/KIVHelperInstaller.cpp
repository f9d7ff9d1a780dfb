/*
 * Checks, repairs and installs the privileged helper. It probes the helper's socket, verifies the
 * installed files, restarts the service through launchctl, and as a last resort runs the bundled
 * install script as administrator through osascript. ensureReady escalates through these steps in
 * that order and stops at the first one that leaves the socket answering. Problems are reported by
 * throwing KIVHelperInstallError values built by the factories below. Blocking work runs through
 * Background::run on copies of the installer, while the waits are paced by the settings'
 * scheduler.
 */
#include "Services/Installer/KIVHelperInstaller.h"

#include "Platform/ChildProcess.h"
#include "Support/Background.h"
#include "Support/BoundedFile.h"
#include "Support/TextHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>




using namespace std::chrono_literals;

// Each factory pairs a case with its payload (the resource name, the install message, or nothing)
// and the user-facing description.
KIVHelperInstallError KIVHelperInstallError::missingResource(const QString& name) {
    return {Case::missingResource, name,
            QStringLiteral("Не найден bundled helper resource: ") + name + u'.'};
}

KIVHelperInstallError KIVHelperInstallError::installFailed(const QString& message) {
    return {Case::installFailed, message,
            message.isEmpty() ? QStringLiteral("Не удалось установить VPN helper.") : message};
}

KIVHelperInstallError KIVHelperInstallError::cancelled() {
    return {Case::cancelled, {}, QStringLiteral("Установка helper отменена пользователем.")};
}

KIVHelperInstallError KIVHelperInstallError::adminInstallRequired() {
    return {Case::adminInstallRequired, {},
            QStringLiteral("VPN helper требует установки. Пароль администратора понадобится "
                           "только при подключении или установке пакета.")};
}

KIVHelperInstallError KIVHelperInstallError::socketUnavailableAfterKickstart() {
    return {Case::socketUnavailableAfterKickstart, {},
            QStringLiteral("VPN helper установлен, но сокет не поднялся после launchctl kickstart.")};
}

KIVHelperInstallError KIVHelperInstallError::socketUnavailableAfterInstall() {
    return {Case::socketUnavailableAfterInstall, {},
            QStringLiteral("VPN helper установился, но сокет не поднялся.")};
}

namespace {

// Returns an empty string both for an unreadable file and for bytes that fail a decode-then-encode
// round trip; callers cannot tell either case from an empty file.
QString readText(const QString& path) {
    const BoundedFile::Read file = BoundedFile::read(path);
    if (!file.ok()) return {};
    const QByteArray& bytes = file.bytes;
    QString text = QString::fromUtf8(bytes);
    // Undecodable bytes count as an unreadable file.
    if (text.toUtf8() != bytes) return {};
    return text;
}

}  // namespace

KIVHelperInstaller::KIVHelperInstaller(KIVAppLocations locations, KIVHelperInstallerSettings settings)
    : locations_(std::move(locations)), settings_(std::move(settings)) {}

// Success means only that a status command went through without throwing; the reply itself is
// ignored. The call blocks for up to the probe timings, so callers run it on a worker.
bool KIVHelperInstaller::probeStatus() const {
    try {
        sendUnixSocketCommand(KIVHelperCommand::status(), locations_.helperSocket, settings_.probeTimings);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// This is a textual check rather than a property-list parse. The file must mention the RunAtLoad
// and KeepAlive keys and some <false/>, and must contain no <true/> anywhere. Bytes that are not
// valid UTF-8 are not rejected here, unlike in readText.
bool KIVHelperInstaller::helperPlistIsCurrent() const {
    const BoundedFile::Read file = BoundedFile::read(locations_.helperPlist);
    if (!file.ok()) return false;
    const QString text = QString::fromUtf8(file.bytes);
    return text.contains(QLatin1String("<key>RunAtLoad</key>")) &&
           text.contains(QLatin1String("<false/>")) &&
           text.contains(QLatin1String("<key>KeepAlive</key>")) &&
           !text.contains(QLatin1String("<true/>"));
}

// Only exit status 0 from codesign counts as valid; a codesign that cannot be started counts as
// invalid.
bool KIVHelperInstaller::helperBinarySignatureIsValid() const {
    try {
        const auto result = ChildProcess::run(
            locations_.codesign, {QStringLiteral("--verify"), QStringLiteral("--strict"),
                                   QStringLiteral("--verbose=2"), locations_.helperDir + QStringLiteral("/kiv-helper")});
        return result.exitStatus == 0;
    } catch (const ChildProcess::StartError&) {
        return false;
    }
}

// The cheap checks come first, so the codesign child runs only when everything else matches. The
// version file is compared after trimming whitespace and newlines, so a trailing newline still
// matches, and an unreadable file compares as empty.
bool KIVHelperInstaller::filesAreCurrent() const {
    if (!QFileInfo(locations_.helperDir).isDir()) return false;
    for (const char* name : {"kiv-helper", "amneziawg-go", "awg"}) {
        if (!QFileInfo::exists(locations_.helperDir + u'/' + QLatin1String(name))) return false;
    }
    const QString version = readText(locations_.helperDir + QStringLiteral("/version"));
    if (KIVText::trimmedWhitespaceAndNewlines(version) != settings_.helperVersion) return false;
    if (!helperPlistIsCurrent()) return false;
    return helperBinarySignatureIsValid();
}

void KIVHelperInstaller::removeStaleSocket() const {
    const QString& socketPath = locations_.helperSocket;
    // isSymLink also catches a dangling link, for which exists() is false because it follows the
    // link; either way the leftover name is gone before the restart.
    if (QFileInfo(socketPath).exists() || QFileInfo(socketPath).isSymLink()) {
        QFile::remove(socketPath);
    }
}

// bootstrap loads the property list into the system domain, and kickstart -k restarts the labelled
// service, killing a running instance first. Exit statuses are ignored, and a launchctl that
// cannot start is skipped.
void KIVHelperInstaller::kickstart() const {
    // Their outcome shows only in whether the socket comes up afterwards.
    const QList<QStringList> commands{
        {QStringLiteral("bootstrap"), QStringLiteral("system"), locations_.helperPlist},
        {QStringLiteral("kickstart"), QStringLiteral("-k"), QStringLiteral("system/") + settings_.launchdLabel},
    };
    for (const auto& arguments : commands) {
        try {
            ChildProcess::run(locations_.launchctl, arguments);
        } catch (const ChildProcess::StartError&) {
        }
    }
}

QCoro::Task<bool> KIVHelperInstaller::waitForSocket(std::chrono::milliseconds timeout) const {
    // A copy: the wait must not depend on this installer, which may go away meanwhile.
    const KIVHelperInstaller self = *this;
    KIVScheduler& scheduler = *self.settings_.scheduler;
    // The deadline is fixed before the first probe, and ahead is sampled just before each probe.
    // The probe that starts once the deadline has passed is therefore the last one, and its answer
    // is returned either way. With the 2000 ms default and instantly failing probes, that makes 21
    // probes, 100 ms apart.
    const std::chrono::milliseconds deadline = scheduler.now() + timeout;
    for (;;) {
        const bool ahead = scheduler.now() < deadline;
        auto probe = Background::run([self] { return self.probeStatus(); });
        const bool answered = co_await std::move(probe);
        if (!ahead || answered) co_return answered;
        co_await scheduler.sleep(100ms);
    }
}

QString KIVHelperInstaller::resourceFile(const QString& name) const {
    QStringList candidates;
    const QString& resources = locations_.bundleResources;
    if (!resources.isEmpty()) {
        // Candidates are tried in order: the bundle's resources subfolder, then the bundle folder
        // itself, then in development a resources folder beside the working folder, written once
        // resolved and once relative. The first candidate that exists wins.
        candidates << resources + QStringLiteral("/resources/") + name << resources + u'/' + name;
    }
    if (settings_.searchDevelopmentResources) {
        const QDir cwd = QDir::current();
        QDir parent = cwd;
        parent.cdUp();
        candidates << parent.filePath(QStringLiteral("src-tauri/resources/") + name)
                   << cwd.filePath(QStringLiteral("../src-tauri/resources/") + name);
    }
    for (const auto& candidate : candidates) {
        if (QFileInfo::exists(candidate)) return candidate;
    }
    // Throwing rather than returning an empty path makes installWithAdminPrivileges stop before
    // osascript runs.
    throw KIVHelperInstallError::missingResource(name);
}

// Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'.
QString KIVHelperInstaller::shellQuoted(const QString& word) {
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString KIVHelperInstaller::adminInstallSource(const QString& scriptPath) const {
    const QString scriptFolder = QFileInfo(scriptPath).absolutePath();
    const QString command = QStringLiteral("/bin/bash ") + shellQuoted(scriptPath) + u' ' +
                            shellQuoted(scriptFolder) + u' ' + shellQuoted(locations_.helperConfigPath()) +
                            u' ' + shellQuoted(locations_.userName);
    // The log lives in a folder every user can write to. The output goes to a fresh file that
    // mktemp creates exclusively under a random name beside it, which is then renamed onto the
    // log's name: whatever was planted there (a link to a FIFO or a device, another user's
    // file) is replaced, never opened, and there is no moment at which the name is free.
    const QString log = shellQuoted(locations_.installLog);
    const QString pattern = shellQuoted(locations_.installLog + QStringLiteral(".XXXXXX"));
    // Every step is joined by &&, so a failing mktemp, chmod or mv skips the install command. The
    // group's redirection opens $log_tmp before mv renames it, so the command's output keeps
    // flowing into the file that now bears the log's name.
    QString shell = QStringLiteral("log_tmp=$(/usr/bin/mktemp ") + pattern +
                    QStringLiteral(") && /bin/chmod 644 \"$log_tmp\" && { /bin/mv -f \"$log_tmp\" ") + log +
                    QStringLiteral(" && ") + command + QStringLiteral("; } > \"$log_tmp\" 2>&1");
    // Backslashes are escaped before quotes so that the result is a valid AppleScript string
    // literal; the reverse order would double the backslashes added for the quotes.
    shell.replace(u'\\', QStringLiteral("\\\\"));
    shell.replace(u'"', QStringLiteral("\\\""));
    return QStringLiteral("do shell script \"") + shell +
           QStringLiteral("\" with administrator privileges");
}

void KIVHelperInstaller::installWithAdminPrivileges() const {
    const QString script = resourceFile(QStringLiteral("install-kiv-vpn-helper.sh"));
    const auto result = ChildProcess::run(
        locations_.osascript, {QStringLiteral("-e"), adminInstallSource(script)}, true);
    if (result.exitStatus == 0) return;
    const auto decode = [](const QByteArray& bytes) {
        const QString text = QString::fromUtf8(bytes);
        return text.toUtf8() == bytes ? text : QString();
    };
    const QString standardError = decode(result.standardError);
    // Standard error is preferred; when it is blank, or not valid UTF-8 and thus decoded as empty,
    // standard output is used instead.
    const QString message = KIVText::trimmedWhitespaceAndNewlines(standardError).isEmpty()
                                ? decode(result.standardOutput)
                                : standardError;
    // A dismissed prompt is recognised only by its wording: the Latin marker matches in any letter
    // case, the Cyrillic one matches as written. Either one turns the failure into cancelled
    // rather than installFailed.
    if (message.contains(QLatin1String("cancel"), Qt::CaseInsensitive) ||
        message.contains(QStringLiteral("отмен"))) {
        throw KIVHelperInstallError::cancelled();
    }
    // The trimmed message becomes the payload; if it is empty, the description falls back to the
    // generic failure text.
    throw KIVHelperInstallError::installFailed(KIVText::trimmedWhitespaceAndNewlines(message));
}

// An answering socket ends the call at once. Current files lead to a second probe, then a socket
// cleanup, a launchctl restart and a socket wait. Only stale or missing files lead to the
// administrator install, and only when allowAdminInstall is set.
QCoro::Task<void> KIVHelperInstaller::ensureReady(bool allowAdminInstall) {
    // A copy: the work outlives nothing it refers to, even if this installer goes away.
    // Every task is made in a statement of its own and then awaited: GCC 12 destroys a
    // temporary closure that shares a full expression with co_await twice.
    const KIVHelperInstaller self = *this;
    auto firstProbe = Background::run([self] { return self.probeStatus(); });
    // This probe runs before the costlier file checks, so a helper that already answers is
    // accepted even when its files are outdated.
    if (co_await std::move(firstProbe)) co_return;

    auto check = Background::run([self] { return self.filesAreCurrent(); });
    if (co_await std::move(check)) {
        // This probe catches a daemon that began answering during the file check, so a running
        // daemon is not restarted.
        auto secondProbe = Background::run([self] { return self.probeStatus(); });
        if (co_await std::move(secondProbe)) co_return;
        auto restart = Background::run([self] {
            self.removeStaleSocket();
            self.kickstart();
        });
        co_await std::move(restart);
        if (!co_await self.waitForSocket(self.settings_.socketWait)) {
            throw KIVHelperInstallError::socketUnavailableAfterKickstart();
        }
        co_return;
    }
    if (!allowAdminInstall) throw KIVHelperInstallError::adminInstallRequired();

    // The administrator prompt should not open behind another application's window.
    KIVScheduler& scheduler = *self.settings_.scheduler;
    // Tries for up to 1.5 s, every 100 ms, to bring the application forward; it goes on either
    // way, then pauses another 250 ms before the prompt.
    const std::chrono::milliseconds activationDeadline = scheduler.now() + 1500ms;
    bool active = self.settings_.activateApplication();
    while (!active && scheduler.now() < activationDeadline) {
        co_await scheduler.sleep(100ms);
        active = self.settings_.activateApplication();
    }
    co_await scheduler.sleep(250ms);

    auto install = Background::run([self] { self.installWithAdminPrivileges(); });
    co_await std::move(install);
    // A script that exits 0 but leaves no answering socket within socketWait yields
    // socketUnavailableAfterInstall.
    if (!co_await self.waitForSocket(self.settings_.socketWait)) {
        throw KIVHelperInstallError::socketUnavailableAfterInstall();
    }
}

// Each field is gathered independently on the calling thread, so the version is read even when the
// other checks fail. socketConnectable uses the same probe as ensureReady.
KIVHelperInstallState KIVHelperInstaller::currentInstallState() const {
    KIVHelperInstallState state;
    state.version = readText(locations_.helperDir + QStringLiteral("/version"));
    state.filesCurrent = filesAreCurrent();
    state.socketConnectable = probeStatus();
    state.helperPath = locations_.helperDir + QStringLiteral("/kiv-helper");
    return state;
}

// Runs currentInstallState on a worker against a copy, so the snapshot does not depend on this
// installer staying alive.
QCoro::Task<KIVHelperInstallState> KIVHelperInstaller::installedState() const {
    const KIVHelperInstaller self = *this;
    auto snapshot = Background::run([self] { return self.currentInstallState(); });
    co_return co_await std::move(snapshot);
}
