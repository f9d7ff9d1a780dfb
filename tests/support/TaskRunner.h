#pragma once

// Runs a QCoro task to its end in the test body (tests may run an event loop; app code
// may not). A watchdog ends the wait so a hung request fails the test instead of CI.

#include "HangLimit.h"
#include "QtPrinters.h"

#include <QByteArray>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <ostream>
#include <type_traits>

template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    bool ok() const { return !error; }
    // A copy of the error when it is of the given type.
    template <class E>
    std::optional<E> errorAs() const {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

struct Nothing {};

namespace taskrunner {

template <class T>
QCoro::Task<> capture(QCoro::Task<T> task, Outcome<std::conditional_t<std::is_void_v<T>, Nothing, T>>* out,
                      bool* done, QEventLoop* loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = Nothing{};
        } else {
            out->value = co_await std::move(task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

}  // namespace taskrunner

template <class T>
auto runTask(QCoro::Task<T> task, std::chrono::milliseconds watchdog = kivtest::hangLimit) {
    using V = std::conditional_t<std::is_void_v<T>, Nothing, T>;
    Outcome<V> out;
    bool done = false;
    QEventLoop loop;
    taskrunner::capture<T>(std::move(task), &out, &done, &loop);
    if (!done) {
        QTimer::singleShot(watchdog, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The task still refers to this frame: nothing can safely go on.
    if (!done) qFatal("task did not finish before the watchdog");
    return out;
}
