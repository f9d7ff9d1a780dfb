#pragma once

// A private X server (Xvfb) for tests that need a real window system.
//
// The server's number is chosen here rather than with -displayfd: Xvfb's own choice only looks at the
// lock files in /tmp, while clients connect to the abstract socket "@/tmp/.X11-unix/X<n>" first. Where
// another server in this network namespace holds that name without a lock file we can see (a sandbox
// with its own /tmp, a stale session), -displayfd hands out a number whose clients reach the other
// server and fail. So a number is used only when neither its lock file nor its abstract name exists,
// and the server is confirmed by asking it for the screen it was started with. That screen's size is
// drawn at random for each try (at least 1280×1024), so a server another test started on the same
// number a moment earlier never passes for ours.

#include "HangLimit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <memory>

namespace kivtest {

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay() { stop(); }

    // Starts a server with one screen of at least 1280×1024; returns false (with `error()` set) when
    // none answers.
    bool start() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return fail(QStringLiteral("Xvfb is not installed (scripts/install-deps installs it)"));
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return fail(QStringLiteral("xdotool is not installed (scripts/install-deps installs it)"));
        quint32 number = 100 + QRandomGenerator::system()->bounded(800u);
        for (int attempt = 0; attempt < 40; ++attempt, number = 100 + (number - 100 + 1) % 800) {
            if (taken(number)) continue;
            const QSize screen(1280 + int(QRandomGenerator::system()->bounded(256u)),
                               1024 + int(QRandomGenerator::system()->bounded(256u)));
            auto server = std::make_unique<QProcess>();
            server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            server->setStandardOutputFile(QProcess::nullDevice());
            server->start(xvfb, {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                                 QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                                 QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                 // A server that resets when its last client leaves refuses the
                                 // next one for a moment: the probe below is often the last.
                                 QStringLiteral("-noreset")});
            if (!server->waitForStarted(hangLimitMsecs)) return fail(QStringLiteral("Xvfb did not start"));
            const QString display = QStringLiteral(":%1").arg(number);
            if (answers(*server, display, screen)) {
                server_ = std::move(server);
                display_ = display;
                return true;
            }
            // Lost a race for the number, or the server never answered: end it and try another.
            server->kill();
            server->waitForFinished(10000);
        }
        return fail(QStringLiteral("no X server answered on any free display number"));
    }

    QString display() const { return display_; }
    QString error() const { return error_; }

    void stop() {
        if (!server_) return;
        server_->terminate();
        if (!server_->waitForFinished(10000)) {
            server_->kill();
            server_->waitForFinished(10000);
        }
        server_.reset();
    }

private:
    static bool taken(quint32 number) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) return true;
        QFile sockets(QStringLiteral("/proc/net/unix"));
        if (!sockets.open(QIODevice::ReadOnly)) return false;
        const QByteArray name = "@/tmp/.X11-unix/X" + QByteArray::number(number);
        for (const QByteArray& line : sockets.readAll().split('\n'))
            if (line.endsWith(' ' + name)) return true;
        return false;
    }

    // Our server is the one that answers with our screen's size while our process still runs.
    static bool answers(QProcess& server, const QString& display, QSize screen) {
        const QByteArray expected = QByteArray::number(screen.width()) + ' ' + QByteArray::number(screen.height());
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        const QDeadlineTimer deadline(hangLimit);
        while (!deadline.hasExpired() && server.state() == QProcess::Running) {
            QProcess probe;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DISPLAY"), display);
            probe.setProcessEnvironment(environment);
            probe.start(xdotool, {QStringLiteral("getdisplaygeometry")});
            if (probe.waitForFinished(hangLimitMsecs) && probe.exitCode() == 0 &&
                probe.readAllStandardOutput().trimmed() == expected) {
                server.waitForFinished(0);  // brings the process's state up to date
                return server.state() == QProcess::Running && holdsLock(server, display);
            }
            QThread::msleep(100);
            server.waitForFinished(0);
        }
        return false;
    }

    // The number's lock file names our server's process.
    static bool holdsLock(const QProcess& server, const QString& display) {
        QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(display.mid(1)));
        if (!lock.open(QIODevice::ReadOnly)) return false;
        return lock.readAll().trimmed().toLongLong() == server.processId();
    }

    bool fail(const QString& text) {
        error_ = text;
        return false;
    }

    std::unique_ptr<QProcess> server_;
    QString display_;
    QString error_;
};

}  // namespace kivtest
