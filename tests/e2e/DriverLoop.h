#pragma once
// The end-to-end drivers spin their own loop while they wait (the emulator and the helper
// model live in it); the application under test never does.
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace e2e {

// Runs the loop until done() holds or the time is up; says whether done() holds.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (done()) return true;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    tick.start(50);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

} // namespace e2e
