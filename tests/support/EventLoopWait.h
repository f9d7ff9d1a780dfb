#pragma once

// Waiting in a test while the thread's event loop runs: for a condition (WaitUntil.h), and
// for the work a flow started (requests, exchanges with the helper, worker jobs) to have
// ended. No wait here lets time pass to show that something did not happen: on the manual
// scheduler nothing happens unless the test advances it, and a wait for quiet ends once
// nothing is on its way.

#include "Services/APIClient/HttpTransport.h"
#include "Services/HelperLink/KIVHelperClient.h"
#include "WaitUntil.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <functional>

// How many requests of the shared network session are still on their way.
inline qsizetype openRequests() {
    const auto replies = HttpTransport::sharedSession().findChildren<QNetworkReply*>();
    return std::count_if(replies.cbegin(), replies.cend(), [](QNetworkReply* r) { return !r->isFinished(); });
}

inline bool networkIsQuiet() { return openRequests() == 0; }

// Until `idle` holds and still holds once what the work's ends queued has run: a flow may
// start its next piece of work when a reply arrives, so it waits again until a drained loop
// stays idle.
inline bool waitUntilStill(const std::function<bool()>& idle, std::chrono::milliseconds limit = kivtest::hangLimit) {
    QDeadlineTimer deadline(limit);
    do {
        if (!waitUntil(idle, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)))) return false;
        drainEvents();
    } while (!idle());
    return true;
}

// Until nothing is on its way: no request open, no exchange with the helper and no job on
// the global pool, and what their ends queued has run. `held`: requests the test holds at the
// server on purpose, which stay open.
inline bool waitForQuiet(qsizetype held = 0, std::chrono::milliseconds limit = kivtest::hangLimit) {
    return waitUntilStill(
        [held] {
            return openRequests() <= held && QThreadPool::globalInstance()->activeThreadCount() == 0 &&
                   KIVHelperClient::exchangePool()->activeThreadCount() == 0;
        },
        limit);
}
