#pragma once

#include "Services/HelperLink/KIVHelperClient.h"
#include "HangLimit.h"
#include "ManualScheduler.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <functional>
#include <string>
#include <thread>

// A private folder for the sockets of one test.
class SocketFolder {
public:
    SocketFolder() : dir_(QDir::tempPath() + QStringLiteral("/hl-XXXXXX")) {
        EXPECT_TRUE(dir_.isValid());
    }
    std::string path(const char* name) const {
        return (dir_.path() + u'/' + QString::fromUtf8(name)).toStdString();
    }
    QString qpath(const char* name) const { return QString::fromStdString(path(name)); }
    QString root() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Runs the calling thread's events until `done` holds or the time is up.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kivtest::hangLimit) {
    return waitUntil(done, timeout);
}

// Lets every exchange still on a worker end and its awaiting coroutine finish, so no
// test leaves work behind for the next one.
inline void drainExchanges() {
    // An exchange's end may start another (a retry), so until the pool stays empty.
    do {
        KIVHelperClient::exchangePool()->waitForDone();
        drainEvents();
    } while (KIVHelperClient::exchangePool()->activeThreadCount() > 0);
}

namespace detail {

// A coroutine with reference parameters only: the referents live in await()'s frame,
// which blocks until this one ends.
template <class T>
QCoro::Task<void> awaitInto(QCoro::Task<T> task, std::optional<T>& result,
                            std::exception_ptr& error, bool& done, QEventLoop& loop) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> awaitVoid(QCoro::Task<void> task, std::exception_ptr& error, bool& done,
                                   QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

}  // namespace detail

// Runs a task to its end on this thread's event loop and returns its result or rethrows
// its error. (QCoro::waitFor never returns when the task throws.)
template <class T>
T await(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::awaitInto<T>(std::move(task), result, error, done, loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::awaitVoid(std::move(task), error, done, loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
}

// Runs the event loop on manual time until `done` holds: whenever nothing but time holds the
// work up (no exchange on a worker, nothing queued on the loop), the time moves on to the next
// armed call. False when the work waits for nothing at all, or after the hang limit of real time.
inline bool driveOnManualTime(KIVManualScheduler& time, const std::function<bool()>& done) {
    const QDeadlineTimer limit(kivtest::hangLimit);
    const auto exchanging = [] { return KIVHelperClient::exchangePool()->activeThreadCount() > 0; };
    while (!done()) {
        if (limit.hasExpired()) return false;
        if (exchanging()) {
            waitUntil([&] { return done() || !exchanging(); },
                      std::chrono::milliseconds(std::max<qint64>(limit.remainingTime(), 0)));
            continue;
        }
        drainEvents();
        if (done() || exchanging()) continue;
        if (!time.advanceToNext()) return false;
    }
    return true;
}

// `await` on manual time: the task runs to its end with the time moved on as it waits.
template <class T>
T awaitOn(KIVManualScheduler& time, QCoro::Task<T>&& task) {
    QEventLoop unused;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::awaitInto<T>(std::move(task), result, error, done, unused);
    if (!driveOnManualTime(time, [&] { return done; })) qFatal("the task did not end on manual time");
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void awaitOn(KIVManualScheduler& time, QCoro::Task<void>&& task) {
    QEventLoop unused;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::awaitVoid(std::move(task), error, done, unused);
    if (!driveOnManualTime(time, [&] { return done; })) qFatal("the task did not end on manual time");
    if (error) std::rethrow_exception(error);
}
