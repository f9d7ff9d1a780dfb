#pragma once

// How long a test waits for what it expects before it takes the wait for a hang.

#include <chrono>

namespace kivtest {

// Minutes, so that a slow machine under load still gets there; a hang still fails, only later.
inline constexpr std::chrono::milliseconds hangLimit = std::chrono::minutes(5);

// The same for the waits that take milliseconds as an int (QProcess, QSignalSpy).
inline constexpr int hangLimitMsecs = int(hangLimit.count());

}  // namespace kivtest
