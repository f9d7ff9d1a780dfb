// The daemon's entry: start sequence and the one-at-a-time control socket.
#pragma once

#include "paths.h"

namespace kiv {

// Runs the start sequence and serves until a granted shutdown (returns) or a
// bind failure (returns). The caller exits with status 0.
void serve_helper(const helper_paths& paths);
// The shipped entry: the fixed locations, no arguments, no environment.
void helper_main();

}  // namespace kiv
