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
//   kiv-app-demo --bench                 start to first frame, memory beside a bare Qt Quick
//                                        window, CPU of the application and the helper over
//                                        60 s connected and idle
//
// A screenshot per step goes to DIR (default: no screenshots in --check, build/demo in --demo).
#include "DriverLoop.h"
#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/HelperLink/VpnStatus.h"
#include "PrivateKeyring.h"
#include "ServiceEmulator.h"
#include "SplitRoutes.h"
#include "VirtualDisplay.h"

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
#include <QPixmap>
#include <QProcess>
#include <QQuickView>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

enum class Mode { demo, check, bench };
Mode g_mode = Mode::check;

const QString kSocket = QStringLiteral("/var/run/kiv-helper.sock");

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
    runUntil([&] { return process.state() == QProcess::NotRunning; }, 20s);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

std::optional<VpnStatus> helperStatus() {
    try {
        return VpnStatus::fromHelperResponse(sendUnixSocketCommand(QStringLiteral("status"), kSocket));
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
                line = sendUnixSocketCommand(QStringLiteral("status"), kSocket).trimmed();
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

    void launchApp() {
        app_.setProcessEnvironment(appEnvironment());
        app_.setProcessChannelMode(g_mode == Mode::check ? QProcess::ForwardedErrorChannel
                                                           : QProcess::ForwardedChannels);
        clock_.start();
        app_.start(appPath(), {});
        require(app_.waitForStarted(10000), QStringLiteral("KIVNativeMac did not start"));
    }

    // The main window, once it is on the screen; its id.
    QString waitForWindow() {
        QString window;
        runUntil(
            [&] {
                window = tool(display_.display(), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), QStringLiteral("^KIV$")});
                return !window.isEmpty() || app_.state() != QProcess::Running;
            },
            60s);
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
        grab.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--grab"), file});
        runUntil([&] { return grab.state() == QProcess::NotRunning; }, 30s);
        QImage image(file);
        require(!image.isNull(), QStringLiteral("no screenshot"));
        if (!window_.isEmpty()) {
            const QPoint origin = windowOrigin();
            image = image.copy(QRect(origin, QSize(860, 760)));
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

// Where the journey's controls are in the window at its default size (860 × 760).
const QPoint signInButton{430, 495};
const QPoint serverChip{590, 543};
const QPoint powerControl{588, 340};
const QPoint smartRoutingSwitch{770, 349};
const QPoint homeRow{80, 106};
const QPoint secondServerRow{430, 355};
const QPoint supportRow{90, 174};
const QPoint supportComposer{560, 722};
const QString switchQuery = QStringLiteral("location=nl");

void step(const QString& text) { say(QStringLiteral("\n==> ") + text); }

// The share of an image's pixels near a colour.
double shareOf(const QImage& image, QColor colour, QRect area = {}) {
    const QRect r = area.isNull() ? image.rect() : area.intersected(image.rect());
    qint64 near = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                24)
                ++near;
        }
    return r.isEmpty() ? 0 : double(near) / double(qint64(r.width()) * r.height());
}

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
                std::chrono::milliseconds timeout) {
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
    require(runUntil([&] { return run.sawRequest(QStringLiteral("GET /v1/auth/me")); }, 60s),
            QStringLiteral("the sign-in did not reach the account"));
    require(runUntil([&] { return run.sawRequest(QStringLiteral("GET /v1/locations")); }, 60s),
            QStringLiteral("the signed-in app did not load its locations"));
    pause(2s);
    run.screenshot(QStringLiteral("02-home"));
    run.report();

    step(QStringLiteral("Connect with one click on the power control: the helper is installed, then brings the "
                        "tunnel up with smart routing, on as it is by default (3,926 routes)"));
    run.click(powerControl);
    // The application reports a connect to the service once its flow has finished.
    require(runUntil([&] { return run.countRequests(QStringLiteral("POST /v1/vpn/connect")) == 1; }, 240s),
            QStringLiteral("the application did not finish its connect"));
    require(run.sawRequestWith(QStringLiteral("GET /v1/vpn/profile?"), QStringLiteral("routing_mode=all_except_ru")),
            QStringLiteral("the connect did not ask for the smart-routing profile"));
    const auto up = helperStatus();
    require(up && up->state == VpnConnectionState::connected && up->interfaceName,
            QStringLiteral("the helper has no tunnel up"));
    require(frameShows(run, QStringLiteral("03-connected"), glowsConnected, 30s),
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
    run.key(QStringLiteral("ctrl+d"));
    require(runUntil([&] { return run.countRequests(QStringLiteral("POST /v1/vpn/disconnect")) == 1; }, 120s),
            QStringLiteral("the application did not finish its disconnect"));
    require(runUntil(
                [&] {
                    const auto status = helperStatus();
                    return status && status->state == VpnConnectionState::disconnected;
                },
                30s),
            QStringLiteral("the tunnel did not come down"));
    require(frameShows(run, QStringLiteral("04-disconnected"), glowsDisconnected, 30s),
            QStringLiteral("the home screen still shows a tunnel"));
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
    require(runUntil([&] { return settingsText().contains("native.smartRoutingEnabled=false"); }, 20s),
            QStringLiteral("the switch did not turn smart routing off"));
    pause(500ms);
    run.screenshot(QStringLiteral("06-smart-routing-off"));
    run.click(homeRow);
    pause(1500ms);
    run.report();

    step(QStringLiteral("Connect with Ctrl+K: the full-tunnel profile now"));
    run.key(QStringLiteral("ctrl+k"));
    require(runUntil([&] { return run.countRequests(QStringLiteral("POST /v1/vpn/connect")) == 2; }, 240s),
            QStringLiteral("the application did not finish its second connect"));
    require(run.sawRequestWith(QStringLiteral("GET /v1/vpn/profile?"), QStringLiteral("routing_mode=full_tunnel")),
            QStringLiteral("the connect did not ask for the full-tunnel profile"));
    require(run.connectedTo({}) && run.tools().tunnelStarts() == 2,
            QStringLiteral("the full-tunnel connect did not bring one tunnel up"));
    require(frameShows(run, QStringLiteral("07-connected-full-tunnel"), glowsConnected, 30s),
            QStringLiteral("the home screen does not show the tunnel up"));
    run.report();

    step(QStringLiteral("Switch the server in the picker"));
    run.click(serverChip);
    pause(1500ms);
    run.screenshot(QStringLiteral("08-picker"));
    const int startsBefore = run.tools().tunnelStarts();
    // A click that lands while the sheet is still sliding in picks nothing: press again.
    bool picked = false;
    for (int attempt = 0; attempt < 3 && !picked; ++attempt) {
        run.click(secondServerRow);
        picked = runUntil([&] { return run.sawRequestWith(QStringLiteral("GET /v1/vpn/profile?"), switchQuery); },
                          20s);
    }
    require(picked, QStringLiteral("the picker did not ask for the other server's profile"));
    require(runUntil([&] { return run.countRequests(QStringLiteral("POST /v1/vpn/connect")) == 3; }, 240s),
            QStringLiteral("the application did not finish the switch"));
    require(run.tools().tunnelStarts() > startsBefore && run.connectedTo({}),
            QStringLiteral("the tunnel did not come up again on the other server"));
    require(frameShows(run, QStringLiteral("09-switched"), glowsConnected, 30s),
            QStringLiteral("the home screen does not show the tunnel up after the switch"));
    run.report();
    require(run.countRequests(QStringLiteral("POST /v1/vpn/disconnect")) == 2,
            QStringLiteral("the service did not hear of the old tunnel's end"));

    step(QStringLiteral("Disconnect with Ctrl+D (anti-leak is on: the helper keeps its kill switch armed)"));
    run.key(QStringLiteral("ctrl+d"));
    require(runUntil([&] { return run.countRequests(QStringLiteral("POST /v1/vpn/disconnect")) == 3; }, 120s),
            QStringLiteral("the application did not finish its disconnect"));
    require(runUntil(
                [&] {
                    const auto status = helperStatus();
                    return status && status->state == VpnConnectionState::disconnected;
                },
                30s),
            QStringLiteral("the tunnel did not come down"));
    require(frameShows(run, QStringLiteral("10-disconnected"), glowsDisconnected, 30s),
            QStringLiteral("the home screen still shows a tunnel"));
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
        require(runUntil([&] { return sent() > before; }, 30s), QStringLiteral("the support chat did not send the message"));
    }
    pause(1500ms);
    run.screenshot(QStringLiteral("11-support"));
    run.report();

    step(QStringLiteral("Smart routing on again, a click on the power control, and Ctrl+Q while the helper still "
                        "brings the tunnel up"));
    run.key(QStringLiteral("ctrl+comma"));
    pause(1500ms);
    run.click(smartRoutingSwitch);
    require(runUntil([&] { return settingsText().contains("native.smartRoutingEnabled=true"); }, 20s),
            QStringLiteral("the switch did not turn smart routing on"));
    run.click(homeRow);
    pause(1500ms);
    const int startsBeforeQuit = run.tools().tunnelStarts();
    run.click(powerControl);
    require(runUntil([&] { return run.tools().tunnelStarts() > startsBeforeQuit; }, 60s),
            QStringLiteral("the helper did not begin the bring-up"));
    run.key(QStringLiteral("ctrl+q"));
    require(runUntil([&] { return run.app().state() == QProcess::NotRunning; }, 30s),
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
                },
                120s),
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
    runUntil([&] { return reply->isFinished(); }, 30s);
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

// The yardstick for memory: a bare Qt Quick window of the application's size.
int bareWindow(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setTitle(QStringLiteral("bare"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(QColor(QStringLiteral("#0b1020")));
    view.resize(860, 760);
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

void bench(Run& run) {
    run.start();
    // Start to first frame: the window's ground colour is on the screen.
    run.launchApp();
    run.waitForWindow();
    qint64 firstFrame = -1;
    runUntil(
        [&] {
            const QImage shot = run.screenshot(QStringLiteral("bench-start"));
            // Before its first frame the window is the X server's black.
            if (shot.size() == QSize(860, 760) && shareOf(shot, Qt::black) < 0.5) firstFrame = run.sinceLaunch();
            return firstFrame >= 0;
        },
        60s);
    std::printf("start to first frame: %lld ms (polled by screenshots, so an upper bound)\n",
                static_cast<long long>(firstFrame));
    pause(5s);
    const qint64 appMemory = residentKiB(run.app().processId());

    QProcess bare;
    QProcessEnvironment bareEnvironment = run.appEnvironment();
    bareEnvironment.remove(QStringLiteral("KIV_DEMO_BROWSER"));
    bare.setProcessEnvironment(bareEnvironment);
    bare.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare")});
    bare.waitForStarted(10000);
    pause(5s);
    const qint64 bareMemory = residentKiB(bare.processId());
    bare.kill();
    bare.waitForFinished(10000);
    std::printf("resident memory 5 s after start: KIVNativeMac %lld KiB, bare Qt Quick window %lld KiB (%.2fx)\n",
                static_cast<long long>(appMemory), static_cast<long long>(bareMemory),
                bareMemory > 0 ? double(appMemory) / double(bareMemory) : 0.0);

    run.click(signInButton);
    require(runUntil([&] { return run.sawRequest(QStringLiteral("GET /v1/locations")); }, 60s),
            QStringLiteral("sign-in"));
    pause(2s);
    run.key(QStringLiteral("ctrl+k"));
    require(runUntil([&] { return run.connectedTo({}); }, 180s), QStringLiteral("connect"));
    pause(5s);
    const qint64 helper = helperPid();
    const long ticks = sysconf(_SC_CLK_TCK);
    const auto measure = [&](const char* what) {
        const qint64 app0 = cpuTicks(run.app().processId()), helper0 = cpuTicks(helper);
        QElapsedTimer idle;
        idle.start();
        pause(60s);
        const double seconds = double(idle.elapsed()) / 1000.0;
        const qint64 app1 = cpuTicks(run.app().processId()), helper1 = cpuTicks(helper);
        std::printf("CPU over %.0f s connected and idle, %s: KIVNativeMac %.2f %%, kiv-helper %.2f %%\n", seconds,
                    what, 100.0 * double(app1 - app0) / double(ticks) / seconds,
                    100.0 * double(helper1 - helper0) / double(ticks) / seconds);
    };
    // The home screen breathes while it is shown; closed to the status area it draws nothing.
    measure("window shown");
    run.unmap();
    measure("window closed to the status area");
    run.map();
    run.key(QStringLiteral("ctrl+d"));
    runUntil([&] { return helperStatus() && helperStatus()->state == VpnConnectionState::disconnected; }, 60s);
}

}  // namespace

int main(int argc, char** argv) {
    // The demo's browser: the application opened the sign-in page with this program.
    if (qEnvironmentVariableIsSet("KIV_DEMO_BROWSER") && argc == 2) return browse(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--grab") == 0) return grab(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--bare") == 0) return bareWindow(argc, argv);

    QCoreApplication app(argc, argv);
    QString shots;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--demo") g_mode = Mode::demo;
        else if (arg == "--check") g_mode = Mode::check;
        else if (arg == "--bench") g_mode = Mode::bench;
        else if (arg == "--shots" && i + 1 < argc) shots = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr, "usage: kiv-app-demo [--demo|--check|--bench] [--shots DIR]\n");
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
        if (g_mode == Mode::bench) bench(run);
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
