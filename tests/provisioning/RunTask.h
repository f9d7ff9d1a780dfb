#pragma once

// Runs a QCoro task to its end inside a test (tests may spin an event loop; app code may not).
// A watchdog turns a hung flow into a failed run rather than a stuck CI job.

#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

template <class T>
struct TaskResult {
    std::optional<T> value;
    std::exception_ptr error;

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

namespace runtask {

template <class T>
QCoro::Task<> capture(QCoro::Task<T> task, TaskResult<T>* out, bool* done, QEventLoop* loop) {
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

}  // namespace runtask

template <class T>
TaskResult<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds watchdog = std::chrono::seconds(60)) {
    TaskResult<T> out;
    bool done = false;
    QEventLoop loop;
    runtask::capture<T>(std::move(task), &out, &done, &loop);
    if (!done) {
        QTimer::singleShot(watchdog, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done) {
        // The suspended task still points into this frame; nothing can safely continue.
        std::fprintf(stderr, "task did not finish before the watchdog\n");
        std::abort();
    }
    return out;
}
