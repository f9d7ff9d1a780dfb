// The "status" line and the "diagnostics" reply.
#pragma once

#include <string>

#include "paths.h"

namespace kiv {

bool probe_routed_via_iface(const helper_paths& paths, const std::string& iface);
std::string build_status_line(const helper_paths& paths);
std::string build_diagnostics(const helper_paths& paths);

}  // namespace kiv
