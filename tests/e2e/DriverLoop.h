#pragma once
// The end-to-end drivers spin their own loop while they wait (the emulator and the helper
// model live in it); the application under test never does.
#include "HangLimit.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>

namespace e2e {

// Runs the loop until done() holds or the time is up; says whether done() holds. done() may
// wait itself (a screenshot waits for its grabber): the outer wait does not look again until
// that look has ended. An exception from done() ends the wait and is thrown here, outside the
// event loop, which must never see one.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kivtest::hangLimit) {
    if (done()) return true;
    QEventLoop loop;
    QTimer tick;
    bool looking = false;
    bool met = false;
    std::exception_ptr failure;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (looking || met || failure) return;
        looking = true;
        try {
            met = done();
        } catch (...) {
            failure = std::current_exception();
        }
        looking = false;
        if (met || failure) loop.quit();
    });
    tick.start(50);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    tick.stop();
    if (failure) std::rethrow_exception(failure);
    // The time ran out, perhaps while a look was on its way: one last look.
    return met || done();
}

} // namespace e2e
