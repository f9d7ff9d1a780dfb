// Bringing a tunnel up from the configuration file through amneziawg-go.
#pragma once

#include <string>

#include "config.h"
#include "errors.h"
#include "context.h"

namespace kiv {

Status tunnel_up(const helper_ctx& ctx, bool arm_kill_switch);
Status apply_uapi_config(const helper_ctx& ctx, const std::string& iface, const TunnelConfig& cfg);

}  // namespace kiv
