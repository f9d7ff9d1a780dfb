// kiv-app-demo: the whole product on this machine, used as a person would. Inside
// macsim-sandbox --fresh-helper it starts the service emulator, a private X server, a
// private session bus with a keyring, and the real KIVNativeMac from the application
// bundle; then it signs in through the browser hand-off (the "browser" is this program,
// which follows the emulator's sign-in page and opens the callback link through the
// desktop, so the link reaches the running application as a second launch), connects
// with one click on the power control with the default settings, smart routing on (the
// helper is installed from scratch on the way), disconnects with Ctrl+D, turns smart
// routing off on the settings page, connects again with Ctrl+K, switches the server in
// the picker, disconnects, writes to support, turns smart routing on again, and quits with
// Ctrl+Q while the helper still brings the next tunnel up (the helper then takes it down by
// itself).
//
//   kiv-app-demo --demo  [--shots DIR]   tells each step: what the helper and the emulator saw
//   kiv-app-demo --check [--shots DIR]   the same run, quiet; exit status 0 when all held
//   kiv-app-demo --bench [--shots DIR] [--against DIR] [--seconds N]
//                                        what a running window costs, each row beside its goal:
//                                        start to first frame and memory 5 s after start, both
//                                        as a ratio to a bare Qt Quick window of the same run;
//                                        CPU over N s (60) connected and idle, the window shown
//                                        (the default renderer, then Qt Quick's software
//                                        backend) and closed to the status area. Exit status 1
//                                        when a goal is missed. With --shots it keeps frames of
//                                        the connected home screen; --against compares them
//                                        with those an earlier build left in DIR.
//   --app PATH                           drives that KIVNativeMac instead of the bundle's
//
// A screenshot per step goes to DIR (default: no screenshots in --check, build/demo in --demo).
#include "DriverLoop.h"
#include "HangLimit.h"
#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/HelperLink/VpnStatus.h"
#include "PrivateKeyring.h"
#include "ServiceEmulator.h"
#include "SplitRoutes.h"
#include "VirtualDisplay.h"
#include "XWindowProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QProcess>
#include <QQuickView>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

enum class Mode { demo, check, bench };
Mode g_mode = Mode::check;
// The application the run drives: the bundle's beside this program unless --app names one.
QString g_appPath;

const QString kSocket = QStringLiteral("/var/run/kiv-helper.sock");

// The main window at its default size: the content's 860 × 760 under the 40 of the menu bar.
const QSize kWindowSize(860, 800);

struct StepFailed {
    QString what;
};

void say(const QString& text) {
    if (g_mode == Mode::check) return;
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

void require(bool ok, const QString& what) {
    if (!ok) throw StepFailed{what};
}

using e2e::runUntil;

void pause(std::chrono::milliseconds time) {
    runUntil([] { return false; }, time);
}

// A short X tool, run while the emulator keeps answering.
QString tool(const QString& display, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    runUntil([&] { return process.state() == QProcess::NotRunning; });
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

std::optional<VpnStatus> helperStatus() {
    try {
        return VpnStatus::fromHelperResponse(sendUnixSocketCommand(KIVHelperCommand::status(), kSocket));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString helperLine() {
    // The helper serves one client at a time: the application's own polls come first.
    QString line;
    runUntil(
        [&] {
            try {
                line = sendUnixSocketCommand(KIVHelperCommand::status(), kSocket).trimmed();
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        5s);
    return line.isEmpty() ? QStringLiteral("(no helper answers)") : line;
}

// The simulated machine's record of the system tools it was asked to run.
class ToolLog {
public:
    QStringList newCalls() {
        QFile file(qEnvironmentVariable("MACSIM_STATE", QStringLiteral("/var/db/macsim")) +
                   QStringLiteral("/calls.jsonl"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList calls;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = seen_; i < lines.size(); ++i) {
            if (lines[i].isEmpty()) continue;
            const QJsonObject call = QJsonDocument::fromJson(lines[i]).object();
            QStringList words{call.value(QStringLiteral("tool")).toString()};
            for (const auto& argument : call.value(QStringLiteral("argv")).toArray()) words << argument.toString();
            calls << words.join(u' ');
        }
        seen_ = std::max<qsizetype>(seen_, lines.size() - 1);
        return calls;
    }
    QStringList all;

    // How often the helper has started the tunnel program so far.
    int tunnelStarts() {
        all << newCalls();
        return int(all.filter(QStringLiteral("amneziawg-go -f utun")).size());
    }

private:
    qsizetype seen_ = 0;
};

// The commands the helper carried out, in order, from its log ("up owner_pid=…" and the like).
QStringList helperCommands() {
    QFile log(QStringLiteral("/Library/Application Support/KIV VPN/helper/last.log"));
    if (!log.open(QIODevice::ReadOnly)) return {};
    QStringList commands;
    const QByteArray marker = "][socket] command: ";
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (const qsizetype at = line.indexOf(marker); at >= 0)
            commands << QString::fromUtf8(line.mid(at + marker.size())).trimmed();
    }
    return commands;
}

int upCommands(const QStringList& commands) {
    int ups = 0;
    for (const QString& command : commands)
        if (command.startsWith(QLatin1String("up ")) || command.startsWith(QLatin1String("up-no-antileak "))) ++ups;
    return ups;
}

// The commands after the last up command.
QStringList afterLastUp(const QStringList& commands) {
    for (qsizetype i = commands.size() - 1; i >= 0; --i)
        if (commands[i].startsWith(QLatin1String("up"))) return commands.mid(i + 1);
    return commands;
}

// The application's stored settings.
QByteArray settingsText() {
    QFile settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/app.kiv.vpn.native.ini"));
    return settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
}

// How many of the ranges the simulated machine routes through the interface (its routing
// table is one file per destination and prefix, "<dest>_<prefix>", naming the interface).
int routedThrough(const QString& iface, const std::vector<std::string>& ranges) {
    const QString table = qEnvironmentVariable("MACSIM_STATE", QStringLiteral("/var/db/macsim")) + QStringLiteral("/routes/");
    int routed = 0;
    for (const std::string& range : ranges) {
        QFile route(table + QString::fromStdString(range).replace(u'/', u'_'));
        if (route.open(QIODevice::ReadOnly) && route.readAll().split(' ').contains(iface.toUtf8())) ++routed;
    }
    return routed;
}

class Run {
public:
    explicit Run(QString shots) : shots_(std::move(shots)) {}

    void start() {
        std::string error;
        require(keyring_.start(true, &error), QString::fromStdString("keyring: " + error));
        emulator_.setAutoApprove(true);
        require(emulator_.listen(0), QStringLiteral("the emulator does not listen"));
        QObject::connect(&emulator_, &kivemu::ServiceEmulator::requestReceived, &emulator_,
                         [this](const kivemu::RecordedRequest& request) {
                             QByteArray line = request.method + ' ' + request.path;
                             if (!request.query.isEmpty()) line += '?' + request.query;
                             requests_ << QString::fromLatin1(line);
                         });
        require(display_.start(), display_.error());
        // The check runs the route tool at the pace of a loaded machine, where a process start
        // costs milliseconds: 40 ms a split route makes the smart-routing bring-up last about
        // ten seconds, twice the usual limit of the application's helper exchanges.
        if (g_mode == Mode::check) {
            const QString knobs = qEnvironmentVariable("MACSIM_STATE", QStringLiteral("/var/db/macsim")) +
                                  QStringLiteral("/knobs");
            QFile slowRoutes(knobs + QStringLiteral("/route.delay"));
            require(QDir().mkpath(knobs) && slowRoutes.open(QIODevice::WriteOnly) &&
                        slowRoutes.write("40 -q -n add -inet\n") > 0,
                    QStringLiteral("the route tool could not be slowed"));
        }
        if (!shots_.isEmpty()) QDir().mkpath(shots_);
    }

    QString appPath() const {
        if (!g_appPath.isEmpty()) return g_appPath;
        return QCoreApplication::applicationDirPath() + QStringLiteral("/KIVNativeMac");
    }

    QProcessEnvironment appEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("KIV_API_BASE_URL"), emulator_.baseUrl().toString());
        environment.insert(QStringLiteral("BROWSER"), QCoreApplication::applicationFilePath());
        environment.insert(QStringLiteral("KIV_DEMO_BROWSER"), QStringLiteral("1"));
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        // In the sanitized build the leak check at exit cannot see into the GL driver, which
        // unloads itself first; Qt's own renderer draws the same screens.
        // That renderer leaves the textures of Qt's image cache behind at exit: those stacks,
        // and only those, are not the application's leaks.
        if (g_mode == Mode::check) {
            environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
            environment.insert(QStringLiteral("LSAN_OPTIONS"),
                               QStringLiteral("suppressions=" KIV_APP_EXIT_LEAKS ":print_suppressions=0"));
        }
        return environment;
    }

    // `quickBackend`: the Qt Quick backend the application is told to use (its own choice
    // when empty).
    void launchApp(const QString& quickBackend = {}) {
        QProcessEnvironment environment = appEnvironment();
        if (!quickBackend.isEmpty()) environment.insert(QStringLiteral("QT_QUICK_BACKEND"), quickBackend);
        app_.setProcessEnvironment(environment);
        app_.setProcessChannelMode(g_mode == Mode::check ? QProcess::ForwardedErrorChannel
                                                           : QProcess::ForwardedChannels);
        clock_.start();
        app_.start(appPath(), {});
        require(app_.waitForStarted(kivtest::hangLimitMsecs), QStringLiteral("KIVNativeMac did not start"));
    }

    // The main window, once it is on the screen; its id.
    QString waitForWindow() {
        QString window;
        runUntil(
            [&] {
                window = tool(display_.display(), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), QStringLiteral("^KIV$")});
                return !window.isEmpty() || app_.state() != QProcess::Running;
            });
        require(!window.isEmpty() && !window.contains(u'\n'), QStringLiteral("the main window did not appear"));
        window_ = window;
        return window;
    }

    // The window's top-left corner on the screen.
    QPoint windowOrigin() {
        const QString geometry = tool(display_.display(), {QStringLiteral("getwindowgeometry"),
                                                           QStringLiteral("--shell"), window_});
        int x = 0, y = 0;
        for (const QString& line : geometry.split(u'\n')) {
            if (line.startsWith(QLatin1String("X="))) x = line.mid(2).toInt();
            if (line.startsWith(QLatin1String("Y="))) y = line.mid(2).toInt();
        }
        return {x, y};
    }

    QImage screenshot(const QString& name) {
        const QString file = (shots_.isEmpty() ? scratch_.path() : shots_) + u'/' + name + QStringLiteral(".png");
        QProcess grab;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        grab.setProcessEnvironment(environment);
        // A file left by an earlier look is never read as this one.
        QFile::remove(file);
        grab.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--grab"), file});
        // The file is read only once the grabber has ended well: a busy machine may still
        // be writing it.
        if (!runUntil([&] { return grab.state() == QProcess::NotRunning; })) {
            grab.kill();
            grab.waitForFinished(10000);
            throw StepFailed{QStringLiteral("the screenshot program did not end")};
        }
        require(grab.exitStatus() == QProcess::NormalExit && grab.exitCode() == 0,
                QStringLiteral("the screenshot program failed"));
        QImage image(file);
        require(!image.isNull(), QStringLiteral("no screenshot"));
        if (!window_.isEmpty()) {
            const QPoint origin = windowOrigin();
            image = image.copy(QRect(origin, kWindowSize));
            if (!shots_.isEmpty()) {
                image.save(file);
                say(QStringLiteral("    screenshot: ") + QFileInfo(file).absoluteFilePath());
            }
        }
        return image;
    }

    void unmap() { tool(display_.display(), {QStringLiteral("windowunmap"), window_}); }
    void map() { tool(display_.display(), {QStringLiteral("windowmap"), window_}); }

    void focus() { tool(display_.display(), {QStringLiteral("windowfocus"), window_}); }

    void key(const QString& keys) {
        focus();
        tool(display_.display(), {QStringLiteral("key"), keys});
    }

    // Typed into the focused field, as from the keyboard.
    void type(const QString& text) {
        focus();
        // Slowly: each letter the keyboard map lacks is mapped first, which the application has
        // to take in before the key arrives.
        tool(display_.display(), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text});
    }

    // A click at a point of the window (logical pixels from its top-left corner).
    void click(QPoint at) {
        const QPoint origin = windowOrigin();
        tool(display_.display(), {QStringLiteral("mousemove"), QString::number(origin.x() + at.x()),
                                  QString::number(origin.y() + at.y())});
        tool(display_.display(), {QStringLiteral("click"), QStringLiteral("1")});
    }

    // What the emulator and the simulated machine saw since the last report.
    void report() {
        for (const QString& request : std::as_const(requests_)) say(QStringLiteral("    emulator: ") + request);
        seenRequests_ << requests_;
        requests_.clear();
        const QStringList calls = tools_.all.mid(reported_) + tools_.newCalls();
        tools_.all = tools_.all.mid(0, reported_) + calls;
        reported_ = tools_.all.size();
        // The split routes of a smart-routing bring-up are thousands of calls: one line for them.
        const QString splitRoute = QStringLiteral("route -q -n add -inet ");
        const qsizetype splitRoutes = calls.filter(splitRoute).size();
        bool toldSplitRoutes = false;
        for (const QString& call : calls) {
            if (splitRoutes > 2 && call.startsWith(splitRoute)) {
                if (!toldSplitRoutes)
                    say(QStringLiteral("    system tool: ") + call + QStringLiteral("  (one of %1 such calls)").arg(splitRoutes));
                toldSplitRoutes = true;
                continue;
            }
            say(QStringLiteral("    system tool: ") + call);
        }
        say(QStringLiteral("    helper: ") + helperLine());
    }

    int countRequests(const QString& prefix) const {
        int count = 0;
        for (const QString& r : seenRequests_ + requests_)
            if (r.startsWith(prefix)) ++count;
        return count;
    }

    bool sawRequestWith(const QString& prefix, const QString& part) const {
        for (const QString& r : seenRequests_ + requests_)
            if (r.startsWith(prefix) && r.contains(part)) return true;
        return false;
    }

    bool sawRequest(const QString& prefix) const {
        for (const QString& r : seenRequests_ + requests_)
            if (r.startsWith(prefix)) return true;
        return false;
    }

    bool connectedTo(const QString& endpointHost) {
        const auto status = helperStatus();
        return status && status->state == VpnConnectionState::connected &&
               (endpointHost.isEmpty() || status->endpoint.value_or(QString()).contains(endpointHost));
    }

    QProcess& app() { return app_; }
    kivemu::ServiceEmulator& emulator() { return emulator_; }
    const kivtest::VirtualDisplay& display() const { return display_; }
    ToolLog& tools() { return tools_; }
    qint64 sinceLaunch() const { return clock_.elapsed(); }

    void end() {
        if (app_.state() != QProcess::NotRunning) {
            app_.terminate();
            if (!app_.waitForFinished(20000)) {
                app_.kill();
                app_.waitForFinished(10000);
            }
        }
        display_.stop();
        keyring_.stop();
    }

private:
    QString shots_;
    QTemporaryDir scratch_;
    PrivateKeyring keyring_;
    kivemu::ServiceEmulator emulator_;
    kivtest::VirtualDisplay display_;
    QProcess app_;
    QString window_;
    QElapsedTimer clock_;
    QStringList requests_;
    QStringList seenRequests_;
    ToolLog tools_;
    qsizetype reported_ = 0;
};

// Where the journey's controls are in the window at its default size.
const QPoint signInButton{430, 515};
const QPoint serverChip{590, 543};
const QPoint powerControl{588, 340};
const QPoint smartRoutingSwitch{770, 349};
const QPoint homeRow{80, 106};
const QPoint secondServerRow{430, 375};
const QPoint supportRow{90, 174};
const QPoint supportComposer{560, 762};
const QString switchQuery = QStringLiteral("location=nl");

void step(const QString& text) { say(QStringLiteral("\n==> ") + text); }

// The share of the power control's outer band (around its centre at 588, 340 in the default
// window) that glows green, as it does only while the tunnel is up.
double connectedGlow(const QImage& image) {
    qint64 band = 0, green = 0;
    for (int y = 340 - 122; y <= 340 + 122; ++y)
        for (int x = 588 - 122; x <= 588 + 122; ++x) {
            const double r = std::hypot(x - 588, y - 340);
            if (r < 110 || r > 122 || !image.rect().contains(x, y)) continue;
            const QColor c = image.pixelColor(x, y);
            ++band;
            if (c.green() > c.blue() + 8) ++green;
        }
    return band ? double(green) / double(band) : 0.0;
}

// The first frame that shows what the step expects: the window repaints on its own time,
// later still on a loaded machine. The last frame taken stays as the step's screenshot.
bool frameShows(Run& run, const QString& name, const std::function<bool(const QImage&)>& shows,
                std::chrono::milliseconds timeout = kivtest::hangLimit) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (shows(run.screenshot(name))) return true;
        if (clock.elapsed() > timeout.count()) return false;
        pause(500ms);
    }
}

bool glowsConnected(const QImage& frame) { return connectedGlow(frame) > 0.2; }
bool glowsDisconnected(const QImage& frame) { return connectedGlow(frame) < 0.02; }

// Ctrl+D, then the application's `disconnects`-th disconnect request, the helper's tunnel down
// and the home screen without the tunnel's glow (its frame saved as `shot`).
void disconnectWithKeys(Run& run, int disconnects, const QString& shot) {
    run.key(QStringLiteral("ctrl+d"));
    require(runUntil([&] { return run.countRequests(QStringLiteral("POST /v1/vpn/disconnect")) == disconnects; }),
            QStringLiteral("the application did not finish its disconnect"));
    require(runUntil(
                [&] {
                    const auto status = helperStatus();
                    return status && status->state == VpnConnectionState::disconnected;
                }),
            QStringLiteral("the tunnel did not come down"));
    require(frameShows(run, shot, glowsDisconnected), QStringLiteral("the home screen still shows a tunnel"));
}

// ------------------------------------------------------------------------------------------
// The user's journey.

void journey(Run& run) {
    step(QStringLiteral("Start the service emulator, a private display and session, and KIVNativeMac"));
    run.start();
    say(QStringLiteral("    emulator at ") + run.emulator().baseUrl().toString() + QStringLiteral(", display ") +
        run.display().display());
    run.launchApp();
    run.waitForWindow();
    pause(1500ms);
    run.screenshot(QStringLiteral("01-sign-in"));
    run.report();

    step(QStringLiteral("Sign in through the browser: the emulator's page sends the callback link to the app"));
    run.click(signInButton);
    require(runUntil([&] { return run.sawRequest(QStringLiteral("GET /v1/auth/me")); }),
            QStringLiteral("the sign-in did not reach the account"));
    require(runUntil([&] { return run.sawRequest(QStringLiteral("GET /v1/locations")); }),
            QStringLiteral("the signed-in app did not load its locations"));
    pause(2s);
    run.screenshot(QStringLiteral("02-home"));
    run.report();

    step(QStringLiteral("Connect with one click on the power control: the helper is installed, then brings the "
                        "tunnel up with smart routing, on as it is by default (3,926 routes)"));
    run.click(powerControl);
    // The application reports a connect to the service once its flow has finished.
    require(runUntil([&] { return run.countRequests(QStringLiteral("POST /v1/vpn/connect")) == 1; }),
            QStringLiteral("the application did not finish its connect"));
    require(run.sawRequestWith(QStringLiteral("GET /v1/vpn/profile?"), QStringLiteral("routing_mode=all_except_ru")),
            QStringLiteral("the connect did not ask for the smart-routing profile"));
    const auto up = helperStatus();
    require(up && up->state == VpnConnectionState::connected && up->interfaceName,
            QStringLiteral("the helper has no tunnel up"));
    require(frameShows(run, QStringLiteral("03-connected"), glowsConnected),
            QStringLiteral("the home screen does not show the tunnel up"));
    run.report();
    for (const char* tool : {"osascript", "launchctl bootstrap system", "amneziawg-go -f utun", "pfctl -E"})
        require(!run.tools().all.filter(QLatin1String(tool)).isEmpty(),
                QStringLiteral("the helper's install and bring-up did not run ") + QLatin1String(tool));
    require(upCommands(helperCommands()) == 1 && run.tools().tunnelStarts() == 1,
            QStringLiteral("the connect asked for more than one bring-up"));
    const std::vector<std::string>& smartRanges = kivemu::outsideBypassRegion();
    const int routed = routedThrough(*up->interfaceName, smartRanges);
    say(QStringLiteral("    routes through %1: %2 of the profile's %3 ranges")
            .arg(*up->interfaceName)
            .arg(routed)
            .arg(smartRanges.size()));
    require(routed == int(smartRanges.size()), QStringLiteral("the route table lacks ranges of the profile"));

    step(QStringLiteral("Disconnect with Ctrl+D: the tunnel stayed up until now"));
    // Nothing else brought a tunnel up or took this one down meanwhile.
    require(afterLastUp(helperCommands()).isEmpty() && run.tools().tunnelStarts() == 1 && run.connectedTo({}),
            QStringLiteral("the tunnel did not stay up: ") + helperCommands().join(QStringLiteral(", ")));
    disconnectWithKeys(run, 1, QStringLiteral("04-disconnected"));
    run.report();
    require(afterLastUp(helperCommands()) == QStringList{QStringLiteral("down-keep-antileak")} &&
                upCommands(helperCommands()) == 1,
            QStringLiteral("the helper saw other commands than the one disconnect: ") +
                helperCommands().join(QStringLiteral(", ")));

    step(QStringLiteral("Turn smart routing off on the settings page (Ctrl+,), then back to the home screen"));
    run.key(QStringLiteral("ctrl+comma"));
    pause(1500ms);
    run.screenshot(QStringLiteral("05-settings"));
    run.click(smartRoutingSwitch);
    require(runUntil([&] { return settingsText().contains("native.smartRoutingEnabled=false"); }),
            QStringLiteral("the switch did not turn smart routing off"));
    pause(500ms);
    run.screenshot(QStringLiteral("06-smart-routing-off"));
    run.click(homeRow);
    pause(1500ms);
    run.report();

    step(QStringLiteral("Connect with Ctrl+K: the full-tunnel profile now"));
    run.key(QStringLiteral("ctrl+k"));
    require(runUntil([&] { return run.countRequests(QStringLiteral("POST /v1/vpn/connect")) == 2; }),
            QStringLiteral("the application did not finish its second connect"));
    require(run.sawRequestWith(QStringLiteral("GET /v1/vpn/profile?"), QStringLiteral("routing_mode=full_tunnel")),
            QStringLiteral("the connect did not ask for the full-tunnel profile"));
    require(run.connectedTo({}) && run.tools().tunnelStarts() == 2,
            QStringLiteral("the full-tunnel connect did not bring one tunnel up"));
    require(frameShows(run, QStringLiteral("07-connected-full-tunnel"), glowsConnected),
            QStringLiteral("the home screen does not show the tunnel up"));
    run.report();

    step(QStringLiteral("Switch the server in the picker"));
    run.click(serverChip);
    pause(1500ms);
    run.screenshot(QStringLiteral("08-picker"));
    const int startsBefore = run.tools().tunnelStarts();
    // A click that lands while the sheet is still sliding in picks nothing: press again after a
    // while. The last press gets the whole limit, as a slow machine may still be on its way.
    const auto asked = [&] { return run.sawRequestWith(QStringLiteral("GET /v1/vpn/profile?"), switchQuery); };
    bool picked = false;
    for (int attempt = 0; attempt < 3 && !picked; ++attempt) {
        run.click(secondServerRow);
        picked = runUntil(asked, 20s);
    }
    require(picked || runUntil(asked), QStringLiteral("the picker did not ask for the other server's profile"));
    require(runUntil([&] { return run.countRequests(QStringLiteral("POST /v1/vpn/connect")) == 3; }),
            QStringLiteral("the application did not finish the switch"));
    require(run.tools().tunnelStarts() > startsBefore && run.connectedTo({}),
            QStringLiteral("the tunnel did not come up again on the other server"));
    require(frameShows(run, QStringLiteral("09-switched"), glowsConnected),
            QStringLiteral("the home screen does not show the tunnel up after the switch"));
    run.report();
    require(run.countRequests(QStringLiteral("POST /v1/vpn/disconnect")) == 2,
            QStringLiteral("the service did not hear of the old tunnel's end"));

    step(QStringLiteral("Disconnect with Ctrl+D (anti-leak is on: the helper keeps its kill switch armed)"));
    disconnectWithKeys(run, 3, QStringLiteral("10-disconnected"));
    run.report();
    require(!run.tools().all.filter(QStringLiteral("ifconfig utun0 down")).isEmpty(),
            QStringLiteral("the helper did not take the interface down"));
    require(run.countRequests(QStringLiteral("POST /v1/auth/token")) == 1,
            QStringLiteral("the sign-in exchanged its code more than once, or never"));

    step(QStringLiteral("Write to support: the transcript ends at the newest message"));
    run.click(supportRow);
    pause(1500ms);
    const QStringList messages = {
        QStringLiteral("Добрый день! После смены сервера подключение держится пару минут и пропадает."),
        QStringLiteral("Пробовал Frankfurt и Amsterdam, на обоих одно и то же."),
        QStringLiteral("Интернет без VPN работает нормально, другие устройства подключаются."),
        QStringLiteral("Отчет диагностики могу отправить отдельно, если нужно."),
        QStringLiteral("Спасибо!"),
    };
    for (const QString& text : messages) {
        // Over the support socket, or over HTTPS while the socket is down.
        const auto sent = [&] {
            return run.emulator().receivedFrames().size() + run.countRequests(QStringLiteral("POST /v1/support-tickets"));
        };
        const qsizetype before = sent();
        run.click(supportComposer);
        run.type(text);
        run.key(QStringLiteral("Return"));
        require(runUntil([&] { return sent() > before; }), QStringLiteral("the support chat did not send the message"));
    }
    pause(1500ms);
    run.screenshot(QStringLiteral("11-support"));
    run.report();

    step(QStringLiteral("Smart routing on again, a click on the power control, and Ctrl+Q while the helper still "
                        "brings the tunnel up"));
    run.key(QStringLiteral("ctrl+comma"));
    pause(1500ms);
    run.click(smartRoutingSwitch);
    require(runUntil([&] { return settingsText().contains("native.smartRoutingEnabled=true"); }),
            QStringLiteral("the switch did not turn smart routing on"));
    run.click(homeRow);
    pause(1500ms);
    const int startsBeforeQuit = run.tools().tunnelStarts();
    run.click(powerControl);
    require(runUntil([&] { return run.tools().tunnelStarts() > startsBeforeQuit; }),
            QStringLiteral("the helper did not begin the bring-up"));
    run.key(QStringLiteral("ctrl+q"));
    require(runUntil([&] { return run.app().state() == QProcess::NotRunning; }),
            QStringLiteral("the application did not quit"));
    require(run.app().exitStatus() == QProcess::NormalExit && run.app().exitCode() == 0,
            QStringLiteral("the application did not end cleanly"));
    // The helper ends its bring-up, finds its owner gone and takes the tunnel down, kill
    // switch included.
    require(runUntil(
                [&] {
                    const QString line = helperLine();
                    return line.contains(QStringLiteral("iface= ")) &&
                           line.contains(QStringLiteral("leak_protection=off"));
                }),
            QStringLiteral("the helper did not take the tunnel down after the application quit"));
    run.report();
}


// ------------------------------------------------------------------------------------------
// Helper modes of this program.

// The browser: follows the emulator's sign-in page (it approves at once) and hands the
// callback link to the desktop, which starts the application with it.
int browse(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(QString::fromLocal8Bit(argv[1]))};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network.get(request);
    runUntil([&] { return reply->isFinished(); });
    const QString callback = reply->header(QNetworkRequest::LocationHeader).toUrl().toString();
    reply->deleteLater();
    if (callback.isEmpty()) {
        std::fprintf(stderr, "kiv-app-demo browser: the sign-in page did not redirect\n");
        return 1;
    }
    return QProcess::execute(QStringLiteral("xdg-open"), {callback});
}

// A screenshot of the whole screen.
int grab(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    return shot.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}

// The yardstick: a bare Qt Quick window of the application's size. Once its scene graph
// stands it names the renderer on its standard output ("renderer: llvmpipe ...").
int bareWindow(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setTitle(QStringLiteral("bare"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(QColor(QStringLiteral("#0b1020")));
    view.resize(kWindowSize);
    QObject::connect(
        &view, &QQuickWindow::sceneGraphInitialized, &view,
        [&view] {
            QByteArray renderer = "Qt Quick's software backend";
            if (QOpenGLContext* context = QOpenGLContext::currentContext()) {
                renderer = reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
            } else if (view.rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
                renderer = "not OpenGL";
            }
            std::fprintf(stdout, "renderer: %s\n", renderer.constData());
            std::fflush(stdout);
        },
        Qt::DirectConnection);
    view.show();
    return app.exec();
}

// ------------------------------------------------------------------------------------------
// Measurements.

qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// User and system CPU time of a process, in clock ticks.
qint64 cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

qint64 helperPid() {
    QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs)) {
        QFile comm(QStringLiteral("/proc/") + entry + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "kiv-helper") return entry.toLongLong();
    }
    return -1;
}

// One line of the benchmark's report: what was measured, against which goal.
struct BenchRow {
    QString measure;
    QString result;
    QString goal;
    bool met = false;
};

class BenchReport {
public:
    void add(BenchRow row) {
        std::printf("%s: %s (goal %s) %s\n", qPrintable(row.measure), qPrintable(row.result), qPrintable(row.goal),
                    row.met ? "met" : "MISSED");
        std::fflush(stdout);
        rows_ << std::move(row);
    }
    void note(const QString& text) {
        std::printf("  %s\n", qPrintable(text));
        std::fflush(stdout);
    }
    bool allMet() const {
        return std::all_of(rows_.cbegin(), rows_.cend(), [](const BenchRow& r) { return r.met; });
    }
    void print() const {
        int width = 0, resultWidth = 0;
        for (const BenchRow& r : rows_) {
            width = std::max(width, int(r.measure.size()));
            resultWidth = std::max(resultWidth, int(r.result.size()));
        }
        std::printf("\n%-*s  %-*s  %-10s  %s\n", width, "measure", resultWidth, "result", "goal", "");
        for (const BenchRow& r : rows_)
            std::printf("%-*s  %-*s  %-10s  %s\n", width, qPrintable(r.measure), resultWidth, qPrintable(r.result),
                        qPrintable(r.goal), r.met ? "met" : "MISSED");
        std::fflush(stdout);
    }

private:
    QList<BenchRow> rows_;
};

// Milliseconds from `launch` to the first frame of the window titled `title`: the first look
// at which the program has drawn nearly all of its window. Looks are taken every few
// milliseconds through the X connection; -1 when no frame comes within `limit`.
qint64 firstFrame(const e2e::XWindowProbe& probe, const QByteArray& title, const std::function<void()>& launch,
                  std::chrono::milliseconds limit = kivtest::hangLimit) {
    QElapsedTimer clock;
    clock.start();
    launch();
    qint64 at = -1;
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        const xcb_window_t window = probe.find(title);
        if (window != XCB_NONE && probe.drawnShare(window) >= 0.9) {
            at = clock.elapsed();
            loop.quit();
        } else if (clock.elapsed() > limit.count()) {
            loop.quit();
        }
    });
    look.start(4);
    loop.exec();
    return at;
}

// Frames of the connected home screen, a few per swing of the power control's breathing.
QList<QImage> homeFrames(const e2e::XWindowProbe& probe, int count) {
    QList<QImage> frames;
    for (int i = 0; i < count; ++i) {
        const xcb_window_t window = probe.find("KIV");
        require(window != XCB_NONE, QStringLiteral("the main window is not on the screen"));
        const QImage frame = probe.grab(window);
        require(frame.size() == kWindowSize, QStringLiteral("the main window could not be read"));
        frames << frame;
        pause(157ms);
    }
    return frames;
}

// Whether two pixels differ visibly: some channel moved by more than a few levels.
bool visiblyDifferent(QRgb p, QRgb q) {
    return std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) > 6;
}

// The share of the pixels inside `area` (or outside it) that differ visibly between two
// frames. The traffic counters (their values change with the tunnel's traffic) are left out.
double visibleDifference(const QImage& a, const QImage& b, const QRect& area, bool inside) {
    const QRect counters[] = {QRect(470, 600, 130, 40), QRect(665, 600, 160, 40)};
    qint64 differing = 0, compared = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (area.contains(x, y) != inside) continue;
            if (counters[0].contains(x, y) || counters[1].contains(x, y)) continue;
            ++compared;
            if (visiblyDifferent(p[x], q[x])) ++differing;
        }
    }
    return compared ? double(differing) / double(compared) : 0.0;
}

// The frames against those of an earlier build (`before`, a folder of the same step's
// frames). The breathing's area is where the earlier frames differ among themselves, grown by
// the glows' reach (their fringes move too little to show between two frames). Outside it the
// two builds must draw the same picture (a few stray pixels of a glow's edge aside). Inside
// it the frames are taken at random phases of the breathing, so each is compared with the
// earlier frame nearest to it, and that must stay within the animation's own frame-to-frame
// difference: the median difference between consecutive earlier frames.
void compareFrames(BenchReport& report, const QList<QImage>& frames, const QString& before) {
    QList<QImage> earlier;
    const QDir folder(before);
    for (const QString& name : folder.entryList({QStringLiteral("connected-home-*.png")}, QDir::Files, QDir::Name)) {
        const QImage image = QImage(folder.filePath(name)).convertToFormat(QImage::Format_RGB32);
        if (image.size() == kWindowSize) earlier << image;
    }
    require(earlier.size() >= 3, QStringLiteral("no frames of an earlier build in ") + before);

    QRect moving;
    for (qsizetype i = 1; i < earlier.size(); ++i) {
        for (int y = 0; y < kWindowSize.height(); ++y) {
            const auto* p = reinterpret_cast<const QRgb*>(earlier[0].constScanLine(y));
            const auto* q = reinterpret_cast<const QRgb*>(earlier[i].constScanLine(y));
            for (int x = 0; x < kWindowSize.width(); ++x)
                if (visiblyDifferent(p[x], q[x])) moving |= QRect(x, y, 1, 1);
        }
    }
    require(!moving.isEmpty(), QStringLiteral("the earlier frames do not breathe"));
    const QRect breathing = moving.adjusted(-16, -16, 16, 16);

    QList<double> steps;
    for (qsizetype i = 1; i < earlier.size(); ++i)
        steps << visibleDifference(earlier[i - 1], earlier[i], breathing, true);
    std::sort(steps.begin(), steps.end());
    const double frameToFrame = steps[steps.size() / 2];

    double outside = 0, inside = 0;
    for (const QImage& frame : frames) {
        outside = std::max(outside, visibleDifference(frame, earlier[0], breathing, false));
        double nearest = 1;
        for (const QImage& e : earlier) nearest = std::min(nearest, visibleDifference(frame, e, breathing, true));
        inside = std::max(inside, nearest);
    }
    constexpr double strayPixels = 0.00001;
    report.add({QStringLiteral("connected home screen against the earlier build, pixels visibly different"),
                QStringLiteral("%1 % outside the breathing; %2 % within it (its frame to frame: %3 %)")
                    .arg(100 * outside, 0, 'f', 4)
                    .arg(100 * inside, 0, 'f', 3)
                    .arg(100 * frameToFrame, 0, 'f', 3),
                QStringLiteral("<= 0.001 %; <= frame to frame"), outside <= strayPixels && inside <= frameToFrame});
}

// CPU of the application and the helper over `seconds`, in per cent of one core.
std::pair<double, double> cpuOver(Run& run, std::chrono::seconds seconds) {
    const qint64 helper = helperPid();
    const long ticks = sysconf(_SC_CLK_TCK);
    const qint64 app0 = cpuTicks(run.app().processId()), helper0 = cpuTicks(helper);
    QElapsedTimer clock;
    clock.start();
    pause(seconds);
    const double elapsed = double(clock.elapsed()) / 1000.0;
    const qint64 app1 = cpuTicks(run.app().processId()), helper1 = cpuTicks(helper);
    require(app0 >= 0 && app1 >= 0, QStringLiteral("the application ended while it was measured"));
    // A helper that was restarted meanwhile is not measured.
    const bool helperMeasured = helper >= 0 && helper0 >= 0 && helper1 >= helper0 && helperPid() == helper;
    return {100.0 * double(app1 - app0) / double(ticks) / elapsed,
            helperMeasured ? 100.0 * double(helper1 - helper0) / double(ticks) / elapsed : -1.0};
}

QString percent(double value) {
    return value < 0 ? QStringLiteral("not measured") : QString::number(value, 'f', 2) + QStringLiteral(" %");
}

void connectAndSettle(Run& run) {
    run.key(QStringLiteral("ctrl+k"));
    require(runUntil([&] { return run.connectedTo({}); }), QStringLiteral("connect"));
    // The connect's own work (the report to the service, the labels' transitions) ends.
    pause(5s);
}

void quitApp(Run& run) {
    run.key(QStringLiteral("ctrl+q"));
    require(runUntil([&] { return run.app().state() == QProcess::NotRunning; }),
            QStringLiteral("the application did not quit"));
    // The helper takes the tunnel down once it sees its owner gone.
    require(runUntil(
                [&] {
                    const auto status = helperStatus();
                    return status && status->state == VpnConnectionState::disconnected;
                }),
            QStringLiteral("the helper kept the tunnel of the ended application"));
}

void bench(Run& run, std::chrono::seconds seconds, const QString& shots, const QString& before) {
    run.start();
    BenchReport report;
    const e2e::XWindowProbe probe(run.display().display());
    require(probe.isValid(), QStringLiteral("no connection to the X server"));

    // Each alone on the screen, in turns: the yardstick, then the application, three times.
    // The first frames are the medians of the three (one launch on a busy machine is
    // noise); the memory is read 5 s after the last start of each.
    QProcess bare;
    QProcessEnvironment bareEnvironment = run.appEnvironment();
    bareEnvironment.remove(QStringLiteral("KIV_DEMO_BROWSER"));
    bare.setProcessEnvironment(bareEnvironment);
    bare.setProcessChannelMode(QProcess::SeparateChannels);
    QList<qint64> bareFrames, appFrames;
    qint64 bareMemory = -1, appMemory = -1;
    QString renderer;
    constexpr int launches = 3;
    for (int launch = 1; launch <= launches; ++launch) {
        const bool last = launch == launches;
        const qint64 bareFrame = firstFrame(probe, "bare", [&] {
            bare.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare")});
        });
        require(bareFrame >= 0, QStringLiteral("the bare window showed no frame"));
        bareFrames << bareFrame;
        if (last) {
            pause(std::max(0ms, 5s - std::chrono::milliseconds(bareFrame)));
            bareMemory = residentKiB(bare.processId());
        }
        renderer = QString::fromUtf8(bare.readAllStandardOutput()).trimmed();
        bare.kill();
        bare.waitForFinished(10000);

        const qint64 appFrame = firstFrame(probe, "KIV", [&] { run.launchApp(); });
        if (appFrame < 0 && run.app().state() == QProcess::NotRunning)
            throw StepFailed{QStringLiteral("KIVNativeMac ended (exit code %1) before its window showed a frame")
                                 .arg(run.app().exitCode())};
        require(appFrame >= 0, QStringLiteral("the main window showed no frame"));
        appFrames << appFrame;
        if (last) {
            pause(std::max(0ms, 5s - std::chrono::milliseconds(appFrame)));
            appMemory = residentKiB(run.app().processId());
        } else {
            // Its window has to be gone before the next launch looks for a frame.
            run.app().terminate();
            require(run.app().waitForFinished(kivtest::hangLimitMsecs), QStringLiteral("KIVNativeMac did not end"));
            require(runUntil([&] { return probe.find("KIV") == XCB_NONE; }),
                    QStringLiteral("the ended application's window stayed"));
        }
    }
    report.note(renderer.isEmpty() ? QStringLiteral("renderer: not reported") : renderer);
    run.waitForWindow();
    const auto median = [](QList<qint64> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const auto inList = [](const QList<qint64>& values) {
        QStringList texts;
        for (const qint64 v : values) texts << QString::number(v);
        return texts.join(QStringLiteral(", "));
    };
    report.note(QStringLiteral("first frames: KIVNativeMac %1 ms, bare window %2 ms").arg(inList(appFrames), inList(bareFrames)));
    const qint64 appFrame = median(appFrames);
    const qint64 bareFrame = median(bareFrames);

    const double frameRatio = double(appFrame) / double(std::max<qint64>(bareFrame, 1));
    report.add({QStringLiteral("start to first frame (median of 3), KIVNativeMac / bare Qt Quick window"),
                QStringLiteral("%1 ms / %2 ms = %3x").arg(appFrame).arg(bareFrame).arg(frameRatio, 0, 'f', 2),
                QStringLiteral("<= 1.5x"), frameRatio <= 1.5});
    const double memoryRatio = bareMemory > 0 ? double(appMemory) / double(bareMemory) : 0.0;
    report.add({QStringLiteral("resident memory 5 s after start, KIVNativeMac / bare Qt Quick window"),
                QStringLiteral("%1 MB / %2 MB = %3x")
                    .arg(double(appMemory) / 1024, 0, 'f', 1)
                    .arg(double(bareMemory) / 1024, 0, 'f', 1)
                    .arg(memoryRatio, 0, 'f', 2),
                QStringLiteral("<= 1.4x"), bareMemory > 0 && memoryRatio <= 1.4});

    run.click(signInButton);
    require(runUntil([&] { return run.sawRequest(QStringLiteral("GET /v1/locations")); }),
            QStringLiteral("sign-in"));
    pause(2s);
    connectAndSettle(run);

    if (!shots.isEmpty()) {
        const QList<QImage> frames = homeFrames(probe, 24);
        for (qsizetype i = 0; i < frames.size(); ++i)
            frames[i].save(QStringLiteral("%1/connected-home-%2.png").arg(shots).arg(i, 2, 10, QLatin1Char('0')));
        report.note(QStringLiteral("frames of the connected home screen: %1/connected-home-*.png").arg(shots));
        if (!before.isEmpty()) compareFrames(report, frames, before);
    }

    // The home screen breathes while it is shown; closed to the status area it draws nothing.
    const auto [shown, helperShown] = cpuOver(run, seconds);
    report.add({QStringLiteral("CPU, connected and idle, window shown (%1)").arg(renderer.section(u' ', 1, 1)),
                percent(shown), QStringLiteral("<= 25 %"), shown <= 25.0});
    run.unmap();
    const auto [closed, helperClosed] = cpuOver(run, seconds);
    report.add({QStringLiteral("CPU, connected, window closed to the status area"), percent(closed),
                QStringLiteral("<= 0.2 %"), closed <= 0.2});
    run.map();
    report.note(QStringLiteral("kiv-helper meanwhile: %1 shown, %2 closed").arg(percent(helperShown), percent(helperClosed)));

    // Again with Qt Quick's software backend: the application restores its session.
    quitApp(run);
    const qsizetype listed = run.countRequests(QStringLiteral("GET /v1/locations"));
    run.launchApp(QStringLiteral("software"));
    run.waitForWindow();
    require(runUntil([&] { return run.countRequests(QStringLiteral("GET /v1/locations")) > listed; }),
            QStringLiteral("the relaunched application did not restore its session"));
    pause(2s);
    connectAndSettle(run);
    const auto [software, helperSoftware] = cpuOver(run, seconds);
    report.add({QStringLiteral("CPU, connected and idle, window shown (Qt Quick's software backend)"),
                percent(software), QStringLiteral("<= 3 %"), software <= 3.0});
    Q_UNUSED(helperSoftware);
    quitApp(run);

    report.print();
    require(report.allMet(), QStringLiteral("a goal was missed"));
}

}  // namespace

int main(int argc, char** argv) {
    // The demo's browser: the application opened the sign-in page with this program.
    if (qEnvironmentVariableIsSet("KIV_DEMO_BROWSER") && argc == 2) return browse(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--grab") == 0) return grab(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--bare") == 0) return bareWindow(argc, argv);

    QCoreApplication app(argc, argv);
    QString shots;
    QString before;
    std::chrono::seconds seconds = 60s;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--demo") g_mode = Mode::demo;
        else if (arg == "--check") g_mode = Mode::check;
        else if (arg == "--bench") g_mode = Mode::bench;
        else if (arg == "--shots" && i + 1 < argc) shots = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--against" && i + 1 < argc) before = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--app" && i + 1 < argc) g_appPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc && QByteArray(argv[i + 1]).toInt() > 0)
            seconds = std::chrono::seconds(QByteArray(argv[++i]).toInt());
        else {
            std::fprintf(stderr,
                         "usage: kiv-app-demo [--demo|--check|--bench] [--shots DIR] [--app PATH]\n"
                         "                    [--seconds N] [--against DIR]\n");
            return 64;
        }
    }
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/Library/LaunchDaemons"))) {
        std::fprintf(stderr, "kiv-app-demo: run it inside macsim-sandbox --fresh-helper (as root)\n");
        return 64;
    }

    Run run(shots);
    int status = 0;
    try {
        if (g_mode == Mode::bench) bench(run, seconds, shots, before);
        else journey(run);
        say(QStringLiteral("\nEvery step went as expected."));
    } catch (const StepFailed& failed) {
        std::fprintf(stderr, "kiv-app-demo: step failed: %s\n", failed.what.toUtf8().constData());
        run.report();
        status = 1;
    }
    run.end();
    return status;
}
