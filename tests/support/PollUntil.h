#pragma once

// Waiting, without an event loop, for a condition another process or thread brings about
// and announces to nobody (a file, a process state, a reply on a bus): it is read again
// every `every` until it holds or `limit` has passed.

#include "HangLimit.h"

#include <chrono>
#include <functional>
#include <thread>

inline bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kivtest::hangLimit,
                      std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}
