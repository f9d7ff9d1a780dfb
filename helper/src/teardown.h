// Taking the tunnel down, stopping the tunnel program, repairing host routes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "errors.h"
#include "context.h"

namespace kiv {

// The one teardown sequence: DNS, host routes, interface down, the tunnel
// program stopped, the kill switch when asked, the tunnel's state files removed.
// "down", the clean-up before a bring-up and a bring-up's undo differ only in
// the options.
struct dismantle_options {
    bool log_interface_down = false;      // "down" logs it; the others do not
    bool repeat_route_deletions = false;  // "down" deletes the host routes once more
    bool clear_kill_switch = false;
    pid_t started_child = -1;             // a bring-up's undo kills its own child first
};
void dismantle_tunnel(const helper_ctx& ctx, const std::optional<std::string>& iface,
                      const std::optional<std::string>& endpoint, const dismantle_options& options);

Status tunnel_down(const helper_ctx& ctx, bool clear_kill_switch);
void clean_host_routes(const helper_ctx& ctx, const std::string& iface, const std::optional<std::string>& endpoint);
void stop_tunnel_process(const helper_ctx& ctx);
bool tunnel_pid_alive(const helper_ctx& ctx, std::uint32_t pid);
// Whether the process is the tunnel program from the state folder.
bool is_tunnel_program(const helper_paths& paths, std::uint32_t pid);
Status repair_endpoint_route(const helper_ctx& ctx, const std::string& address);

}  // namespace kiv
