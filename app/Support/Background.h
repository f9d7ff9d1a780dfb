#pragma once

// Blocking work awaited from the main thread: the work runs on a worker of the given pool
// (the global one by default) and its result, or its exception, comes back to the awaiting
// coroutine. The work runs to its end even when nobody awaits it any more.

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace Background {

// Exceptions do not cross a QFuture intact, so they travel as values.
template <class R>
struct Outcome {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
};

template <class R>
QCoro::Task<R> awaitOutcome(QFuture<Outcome<R>> future) {
    Outcome<R> outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

// Not a coroutine itself: GCC 12 destroys a closure passed by value into a coroutine twice,
// so the work is handed to the pool here and only the future enters the coroutine.
template <class F, class R = std::invoke_result_t<F>>
QCoro::Task<R> run(F work, QThreadPool* pool = QThreadPool::globalInstance()) {
    return awaitOutcome<R>(QtConcurrent::run(pool, [work = std::move(work)]() mutable {
        Outcome<R> o;
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                o.value = true;
            } else {
                o.value = work();
            }
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    }));
}

}  // namespace Background
