#pragma once

// Blocking work awaited from the main thread: the work runs on a worker of the given pool
// (the global one by default) and its result, or its exception, comes back to the awaiting
// coroutine. The work runs to its end even when nobody awaits it any more.

#include <QCoreApplication>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace Background {

// Exceptions do not cross a QFuture intact, so they travel as values.
template <class R>
struct Outcome {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
};

// The result is taken from the slot the work filled, not copied out of the future: nothing
// of it stays behind with the future (whose last copy would otherwise go on this thread).
template <class R>
QCoro::Task<R> awaitOutcome(QFuture<void> done, std::shared_ptr<Outcome<R>> slot) {
    co_await done;
    Outcome<R> outcome = std::move(*slot);
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

// Not a coroutine itself: GCC 12 destroys a closure passed by value into a coroutine twice,
// so the work is handed to the pool here and only the future enters the coroutine.
template <class F, class R = std::invoke_result_t<F>>
QCoro::Task<R> run(F work, QThreadPool* pool = QThreadPool::globalInstance()) {
    auto slot = std::make_shared<Outcome<R>>();
    QFuture<void> done = QtConcurrent::run(pool, [work = std::move(work), slot]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                slot->value = true;
            } else {
                slot->value = work();
            }
        } catch (...) {
            slot->error = std::current_exception();
        }
    });
    return awaitOutcome<R>(std::move(done), std::move(slot));
}

// Lets go of `value` on a worker once the current turn of the event loop has done with its
// other copies: when this one is the last, a long list is taken apart there rather than on
// the thread that draws the window.
template <class T>
void releaseLater(T value, QThreadPool* pool = QThreadPool::globalInstance()) {
    auto held = std::make_shared<T>(std::move(value));
    QObject* loop = QCoreApplication::instance();
    if (!loop) return;
    QMetaObject::invokeMethod(
        loop, [held = std::move(held), pool]() mutable { pool->start([held = std::move(held)]() mutable { held.reset(); }); },
        Qt::QueuedConnection);
}

}  // namespace Background
