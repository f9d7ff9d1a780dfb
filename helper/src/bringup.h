// Bringing a tunnel up from the configuration file through amneziawg-go.
#pragma once

#include <string>

#include "config.h"
#include "errors.h"
#include "log.h"

namespace kiv {

Status tunnel_up(const helper_ctx& ctx, bool arm_kill_switch);
// The "set=1" request for a parsed configuration.
std::string uapi_set_request(const TunnelConfig& cfg);
Status apply_uapi_config(const helper_ctx& ctx, const std::string& iface, const TunnelConfig& cfg);

}  // namespace kiv
