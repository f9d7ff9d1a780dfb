// kiv-e2e-driver: the application's helper services from a fresh machine to a tunnel and
// back, run from the application bundle inside macsim-sandbox --fresh-helper. It installs
// the helper as administrator (osascript, the bundle's install script, launchctl), writes
// a tunnel configuration, connects through the helper model, disconnects, then lets an
// owning process die while connected and watches the helper tear the tunnel down.
//
//   kiv-e2e-driver [--demo]   the whole run; --demo tells each step as it goes
//   kiv-e2e-driver --owner    (internal) connects, reports "connected", then waits to die
//
// Exit status 0 when every step went as expected; otherwise the failed step is named.
#include "DriverLoop.h"
#include "HangLimit.h"
#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/Environment/KIVServiceFactory.h"
#include "Services/Installer/KIVHelperInstaller.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Support/KIVError.h"
#include "Support/PrivateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

bool g_demo = false;

const QString kStateDir = QStringLiteral("/Library/Application Support/KIV VPN/helper");
const QString kSocket = QStringLiteral("/var/run/kiv-helper.sock");

// A failed step ends the run with its name.
struct StepFailed {
    std::string what;
};

void say(const QString& text) {
    if (!g_demo) return;
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

void step(const QString& text) { say(QStringLiteral("\n==> ") + text); }

void require(bool ok, const std::string& what) {
    if (!ok) throw StepFailed{what};
}

using e2e::runUntil;

template <typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

void await(QCoro::Task<void> task) { QCoro::waitFor(std::move(task)); }

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QString statusLine() {
    try {
        return sendUnixSocketCommand(KIVHelperCommand::status(), kSocket).trimmed();
    } catch (const std::exception& e) {
        return QStringLiteral("<no answer: ") + localizedDescription(e) + u'>';
    }
}

// The daemon's own view; nothing while it does not answer (busy or gone).
std::optional<VpnConnectionState> daemonState() {
    try {
        return VpnStatus::fromHelperResponse(sendUnixSocketCommand(KIVHelperCommand::status(), kSocket)).state;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The value of one key of the daemon's own status line ("state", "leak_protection"):
// the application's parser derives its state from the other keys and by design
// ignores the daemon's word, which alone says whether a teardown is still at work.
QString statusWord(const QString& line, const QString& key) {
    for (const QString& token : line.split(u' ', Qt::SkipEmptyParts)) {
        if (token.startsWith(key + u'=')) return token.mid(key.size() + 1);
    }
    return {};
}

std::string mountNamespace(const std::string& pid) {
    char buf[64];
    const ssize_t n = ::readlink(("/proc/" + pid + "/ns/mnt").c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Live processes with this command name (zombies excluded) on this simulated machine:
// other sandboxes run the same programs, each in a mount namespace of its own.
int countProcesses(const std::string& name) {
    int count = 0;
    const std::string ours = mountNamespace("self");
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    while (const dirent* e = ::readdir(proc)) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (mountNamespace(pid) != ours) continue;
        const QString stat = readText(QString::fromStdString("/proc/" + pid + "/stat"));
        const qsizetype open = stat.indexOf(u'('), close = stat.lastIndexOf(u')');
        if (open < 0 || close < open + 1 || close + 2 >= stat.size()) continue;
        const QChar state = stat.at(close + 2);
        if (state == u'Z' || state == u'X') continue;
        if (stat.mid(open + 1, close - open - 1) == QString::fromStdString(name)) ++count;
    }
    ::closedir(proc);
    return count;
}

// The application's own wiring on this machine, with waits that suit a loaded machine: the
// run is about the path, not the time limits.
const KIVServiceFactory& services() {
    static const KIVServiceFactory factory = [] {
        KIVAppEnvironment env = KIVAppEnvironment::standard();
        env.intervals.helperSocketWait = kivtest::hangLimit;
        env.intervals.helperExchange.receiveTimeout = kivtest::hangLimit;
        env.intervals.helperPoll = 300ms;
        return KIVServiceFactory(std::move(env));
    }();
    return factory;
}

std::shared_ptr<KIVHelperInstaller> makeInstaller() { return services().helperInstaller(); }

KIVHelperModelSettings modelSettings() { return services().helperModelSettings(); }

QString homeFolder() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw != nullptr ? QFile::decodeName(pw->pw_dir) : QDir::homePath();
}

// The tunnel configuration the helper reads, in the format the application writes.
void writeTunnelConfiguration(const QString& path) {
    const QByteArray config =
        "[Interface]\n"
        "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
        "Address = 10.8.0.2/32\n"
        "DNS = 10.8.0.1\n"
        "MTU = 1360\n"
        "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 15\nS2 = 68\n"
        "H1 = 1106457265\nH2 = 249455488\nH3 = 1209847463\nH4 = 1646644382\n"
        "\n[Peer]\n"
        "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
        "Endpoint = 198.51.100.7:51820\n"
        "AllowedIPs = 0.0.0.0/0\n"
        "PersistentKeepalive = 25\n";
    QDir().mkpath(QFileInfo(path).absolutePath());
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
    require(!PrivateFile::writeAtomically(path, config), "write the tunnel configuration");
}

QString describe(const KIVHelperInstallState& s) {
    return QStringLiteral("version=\"%1\" filesCurrent=%2 socketConnectable=%3 helperPath=%4")
        .arg(s.version.trimmed(), s.filesCurrent ? "yes" : "no", s.socketConnectable ? "yes" : "no", s.helperPath);
}

void connectAndConfirm(KIVHelperModel& model) {
    await(model.start());
    await(model.connectTunnel(true));
    say(QStringLiteral("model message: ") + model.message().value_or(QString()));
    require(runUntil([&] { return model.status().state == VpnConnectionState::connected; }),
            "the model polls \"connected\"");
}

// The owning application: connects and then waits to be killed.
int ownerMain() {
    KIVHelperModel model(makeInstaller(), modelSettings());
    connectAndConfirm(model);
    std::fprintf(stdout, "connected %d\n", int(::getpid()));
    std::fflush(stdout);
    for (;;) ::pause();
}

// Starts this program as the owning application and waits for its "connected" line.
pid_t startOwner(const char* self) {
    int fds[2];
    require(::pipe(fds) == 0, "pipe");
    const pid_t pid = ::fork();
    require(pid >= 0, "fork");
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl("/proc/self/exe", self, "--owner", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    // Longer than the owner's own waits, so that a step of its that fails is the one named.
    const auto deadline = std::chrono::steady_clock::now() + 2 * kivtest::hangLimit;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (line.rfind("connected ", 0) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw StepFailed{"the owning application connects (it said: \"" + line + "\")"};
    }
    return pid;
}

void run(const char* self) {
    step("A fresh machine: nothing of the helper is installed");
    auto installer = makeInstaller();
    const KIVHelperInstallState before = await(installer->installedState());
    say(describe(before));
    require(!before.filesCurrent && !before.socketConnectable, "a fresh machine has no helper");

    step("ensureReady(true): administrator install through /usr/bin/osascript");
    {
        auto ready = installer->ensureReady(true);
        try {
            await(std::move(ready));
        } catch (const std::exception& e) {
            throw StepFailed{"ensureReady(true): " + localizedDescription(e).toStdString() + "\n--- install log\n" +
                             readText(installer->locations().installLog).toStdString()};
        }
    }
    say(QStringLiteral("install log (%1):\n").arg(installer->locations().installLog) +
        readText(installer->locations().installLog).trimmed());
    const KIVHelperInstallState after = await(installer->installedState());
    say(describe(after));
    require(after.filesCurrent && after.socketConnectable && after.version.trimmed() == "26",
            "the helper is installed, current and answering");
    say(QStringLiteral("daemon: ") + statusLine());

    step("The tunnel configuration for the helper");
    const QString config = QDir(homeFolder()).filePath(QStringLiteral(".kiv/kiv.conf"));
    writeTunnelConfiguration(config);
    say(QStringLiteral("wrote ") + config + QStringLiteral(" (the helper reads ") +
        readText(kStateDir + QStringLiteral("/config-path")).trimmed() + u')');
    require(readText(kStateDir + QStringLiteral("/config-path")).trimmed() == config,
            "the installation names this configuration file");

    {
        step("Connect through the helper model");
        KIVHelperModel model(installer, modelSettings());
        connectAndConfirm(model);
        const VpnStatus& s = model.status();
        say(QStringLiteral("status: connected on %1, endpoint %2, leak protection %3")
                .arg(s.interfaceName.value_or("?"), s.endpoint.value_or("?"), s.leakProtection));
        require(countProcesses("amneziawg-go") == 1, "one tunnel program runs");

        step("Disconnect");
        await(model.runCommand(KIVHelperCommand::down(false), VpnConnectionState::disconnecting,
                               QStringLiteral("VPN отключен.")));
        say(QStringLiteral("model message: ") + model.message().value_or(QString()));
        require(model.status().state == VpnConnectionState::disconnected, "the model shows \"disconnected\"");
        require(countProcesses("amneziawg-go") == 0, "the tunnel program has ended");
        say(QStringLiteral("daemon: ") + statusLine());
    }

    step("An application connects, then is killed (SIGKILL) while connected");
    const pid_t owner = startOwner(self);
    say(QStringLiteral("owner pid %1 connected; daemon: %2").arg(owner).arg(statusLine()));
    require(daemonState() == VpnConnectionState::connected, "the daemon reports the owner's tunnel");
    const auto death = std::chrono::steady_clock::now();
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    say(QStringLiteral("killed %1; waiting for the helper's owner watch").arg(owner));
    // Done only when the daemon itself says so twice in a row: while the watch still holds
    // the lock it reads "connecting", whatever the tunnel's files already say.
    QString last;
    int settled = 0;
    const bool tornDown = runUntil(
        [&] {
            last = statusLine();
            const bool done = statusWord(last, QStringLiteral("state")) == QLatin1String("disconnected") &&
                              statusWord(last, QStringLiteral("leak_protection")) == QLatin1String("off");
            settled = done ? settled + 1 : 0;
            return settled >= 2;
        });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - death).count();
    say(QStringLiteral("%1 s after the owner's death the daemon says: %2").arg(seconds, 0, 'f', 1).arg(last));
    require(tornDown, "the owner watch tears the tunnel down (last status: " + last.toStdString() + ")");
    require(runUntil([] { return countProcesses("amneziawg-go") == 0; }), "no tunnel program is left");
    const QString log = readText(kStateDir + QStringLiteral("/last.log"));
    require(log.contains(QStringLiteral("owner pid %1 exited; releasing KIV tunnel").arg(owner)),
            "the helper logs the owner's exit");
    say(QStringLiteral("daemon: ") + statusLine());
    say(QStringLiteral("helper log: owner pid %1 exited; releasing KIV tunnel").arg(owner));

    step("The helper stops; ensureReady(false) starts the installed helper again without a password");
    require(std::system("/bin/launchctl bootout system/app.kiv.vpn.helper") == 0, "launchctl bootout");
    require(runUntil([] { return countProcesses("kiv-helper") == 0; }), "the helper has stopped");
    say(QStringLiteral("daemon: ") + statusLine());
    {
        auto ready = installer->ensureReady(false);
        try {
            await(std::move(ready));
        } catch (const std::exception& e) {
            throw StepFailed{"ensureReady(false) on a current installation: " + localizedDescription(e).toStdString()};
        }
    }
    require(countProcesses("kiv-helper") == 1, "one helper runs");
    const QString restarted = statusLine();
    say(QStringLiteral("daemon: ") + restarted);
    require(statusWord(restarted, QStringLiteral("state")) == QLatin1String("disconnected") &&
                statusWord(restarted, QStringLiteral("leak_protection")) == QLatin1String("off"),
            "the restarted helper finds the tunnel torn down (status: " + restarted.toStdString() + ")");

    step("Remove the helper from the service manager");
    require(std::system("/bin/launchctl bootout system/app.kiv.vpn.helper") == 0, "launchctl bootout");
    require(runUntil([] { return countProcesses("kiv-helper") == 0; }), "the helper has stopped");
    say(QStringLiteral("helper stopped; done"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool owner = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--demo") g_demo = true;
        else if (a == "--owner") owner = true;
        else {
            std::fprintf(stderr, "usage: kiv-e2e-driver [--demo]\n");
            return 64;
        }
    }
    try {
        if (owner) return ownerMain();
        run(argv[0]);
    } catch (const StepFailed& failed) {
        std::fprintf(stderr, "kiv-e2e-driver: FAILED: %s\n", failed.what.c_str());
        std::fprintf(stderr, "--- helper log\n%s\n",
                     readText(kStateDir + QStringLiteral("/last.log")).toUtf8().constData());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kiv-e2e-driver: FAILED: %s\n", e.what());
        return 1;
    }
    std::fprintf(stdout, g_demo ? "\nend to end: ok\n" : "end to end: ok\n");
    return 0;
}
