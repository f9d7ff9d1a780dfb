/*
 * Counts live scopes under one mutex and wakes every waiter on the condition variable when the
 * count falls back to zero; the stop flag is a separate atomic that nothing here reads.
 */
#include "activity.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kiv::activity {

namespace {
std::mutex g_mutex;
std::condition_variable g_idle;
int g_busy = 0;
std::atomic<bool> g_stop{false};
}  // namespace

scope::scope() {
    const std::lock_guard<std::mutex> guard(g_mutex);
    ++g_busy;
}

scope::~scope() {
    const std::lock_guard<std::mutex> guard(g_mutex);
    if (--g_busy == 0) g_idle.notify_all();
}

void request_stop() { g_stop = true; }
bool stop_requested() { return g_stop; }

bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(g_mutex);
    // The predicate is checked before any wait, so a count already at zero returns true at once.
    return g_idle.wait_for(lock, limit, [] { return g_busy == 0; });
}

}  // namespace kiv::activity
