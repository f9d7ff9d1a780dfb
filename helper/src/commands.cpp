#include "commands.h"

#include "bringup.h"
#include "killswitch.h"
#include "lock.h"
#include "state_files.h"
#include "status.h"
#include "teardown.h"

namespace kiv {

namespace {

std::string error_reply(const HelperError& e) { return "error: " + e.display() + "\n"; }

Status repair(const helper_ctx& ctx) {
    const auto iface = read_tunnel_iface(ctx.paths);
    if (!iface) return success();
    if (!path_exists(ctx.paths.uapi_socket(*iface))) return success();
    const auto endpoint = read_tunnel_endpoint(ctx.paths);
    if (!endpoint) return success();
    if (auto r = repair_endpoint_route(ctx, endpoint_host(*endpoint)); !r) return r;
    for (const char* addr : kServiceAddresses) {
        if (auto r = repair_endpoint_route(ctx, addr); !r) return r;
    }
    return success();
}

}  // namespace

command_outcome run_command(const helper_ctx& ctx, const parsed_request& req) {
    const std::string& word = req.command;
    if (word == "status") return {build_status_line(ctx.paths)};
    if (word == "diagnostics") return {build_diagnostics(ctx.paths)};
    if (word == "detach-owner") {
        remove_file_quietly(ctx.paths.state_file("owner-session"));
        return {"ok\n"};
    }
    const bool locked = word == "up" || word == "up-no-antileak" || word == "down" || word == "down-keep-antileak" ||
                        word == "shutdown" || word == "shutdown-keep-antileak" || word == "repair" ||
                        word == "antileak-off";
    if (!locked) {
        log_warn(ctx.sink, "socket", "unknown command: " + word);
        return {"error: unknown command " + word + "\n"};
    }
    auto lock = acquire_operation_lock(ctx);
    if (!lock) return {error_reply(lock.error())};
    OperationLock held = std::move(lock.value());

    if (word == "up" || word == "up-no-antileak") {
        const auto up = tunnel_up(ctx, word == "up");
        if (!up) return {error_reply(up.error())};
        start_owner_session(ctx, req.owner_pid);
        return {"ok\n"};
    }
    if (word == "down" || word == "shutdown") {
        tunnel_down(ctx, true);
        return {"ok\n", word == "shutdown"};
    }
    if (word == "down-keep-antileak" || word == "shutdown-keep-antileak") {
        tunnel_down(ctx, false);
        return {"ok\n", word == "shutdown-keep-antileak"};
    }
    if (word == "repair") {
        const auto r = repair(ctx);
        return {r ? "ok\n" : error_reply(r.error())};
    }
    clear_kill_switch(ctx);  // "antileak-off"
    return {"ok\n"};
}

}  // namespace kiv
