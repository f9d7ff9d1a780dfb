// The daemon's entry: start sequence and the one-at-a-time control socket.
#pragma once

#include "paths.h"

namespace kiv {

// Runs the start sequence and serves until a granted shutdown (returns) or a
// bind failure (returns); the caller then exits with status 0. SIGTERM and
// SIGINT end the process from a thread of its own once the operation at work
// has finished or the stop grace has passed, with status 0 and the socket removed.
void serve_helper(const helper_paths& paths);
// The shipped entry: the fixed locations, no arguments, no environment.
void helper_main();

}  // namespace kiv
