// What this process is doing right now: operations that hold the lock and
// requests being carried out, so that a stop signal can let them finish.
#pragma once

#include <chrono>

namespace kiv::activity {

// One operation or request at work; the counts are process-wide.
class scope {
public:
    scope();
    ~scope();
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;
};

// After a stop is requested no new operation may start.
void request_stop();
bool stop_requested();
// Waits until nothing is at work; false when the limit passed first.
bool wait_idle(std::chrono::milliseconds limit);

}  // namespace kiv::activity
