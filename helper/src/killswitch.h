// The packet-filter kill switch: an anchor registered in pf.conf, its rules
// file, the enable step and the marker "antileak.active".
#pragma once

#include <string>

#include "errors.h"
#include "context.h"

namespace kiv {

std::string pf_registration_block(const helper_paths& paths);
std::string pf_rules_text(const helper_ctx& ctx, const std::string& iface, const std::string& endpoint_addr);
Status arm_kill_switch_steps(const helper_ctx& ctx, const std::string& iface, const std::string& endpoint_addr);
void arm_kill_switch(const helper_ctx& ctx, const std::string& iface, const std::string& endpoint_addr);
Status clear_kill_switch(const helper_ctx& ctx);
bool kill_switch_armed(const helper_paths& paths);
// Replaces a file through a temporary file in the same folder, keeping the
// old file's mode and owner, so a crash never leaves it half written.
Status replace_file_atomically(const std::string& path, const std::string& text);

}  // namespace kiv
