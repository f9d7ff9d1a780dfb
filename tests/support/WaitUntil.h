#pragma once

// Waiting in a test while the thread's event loop runs, for a condition. Nothing here lets
// time pass to show that something did not happen.

#include "HangLimit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs what is already queued on the thread's event loop, deferred deletions included,
// without waiting for anything new.
inline void drainEvents() {
    // What runs may queue more; a few rounds take the chain of a finished reply to its end.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs the event loop until `done` holds; false when `limit` passes first.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kivtest::hangLimit) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Wakes on any event; the short timer only bounds how long a condition that no event
        // announces (a worker's state, another process) goes unread.
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
