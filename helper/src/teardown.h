// Taking the tunnel down, stopping the tunnel program, repairing host routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "errors.h"
#include "log.h"

namespace kiv {

Status tunnel_down(const helper_ctx& ctx, bool clear_kill_switch);
void clean_host_routes(const helper_ctx& ctx, const std::string& iface, const std::optional<std::string>& endpoint);
void stop_tunnel_process(const helper_ctx& ctx);
bool tunnel_pid_alive(const helper_ctx& ctx, std::uint32_t pid);
// Whether the process is the tunnel program from the state folder.
bool is_tunnel_program(const helper_paths& paths, std::uint32_t pid);
Status repair_endpoint_route(const helper_ctx& ctx, const std::string& address);

}  // namespace kiv
