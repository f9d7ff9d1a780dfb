// The "status" line and the "diagnostics" reply.
#pragma once

#include <string>

#include "paths.h"

namespace kiv {

std::string build_status_line(const helper_paths& paths);
std::string build_diagnostics(const helper_paths& paths);

}  // namespace kiv
