/*
 * Maps each control command word to a handler in a fixed table. run_command finds the matching
 * entry, skips a reply-only command whose client has left, and takes the operation lock for
 * entries that need it before calling the handler. Handlers turn results into reply text, either
 * "ok" or an "error:" line, and set shutdown for the two shutdown words. "up" starts an owner
 * session only after the tunnel came up.
 */
#include "commands.h"

#include <array>

#include "bringup.h"
#include "killswitch.h"
#include "lock.h"
#include "owner.h"
#include "state_files.h"
#include "status.h"
#include "teardown.h"

namespace kiv {

namespace {

std::string error_reply(const HelperError& e) { return "error: " + e.display() + "\n"; }

// Does nothing and succeeds unless a tunnel name is recorded, its UAPI socket exists and an
// endpoint is recorded. It then re-adds the endpoint host route and each service address route,
// stopping at the first failure.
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

// A failed bring-up returns before the owner session starts, so only a running tunnel gets one.
command_outcome up(const helper_ctx& ctx, const parsed_request& req, bool arm) {
    const auto brought = tunnel_up(ctx, arm);
    if (!brought) return {error_reply(brought.error())};
    start_owner_session(ctx, req.owner_pid);
    return {"ok\n"};
}

// clear is false only for the keep-antileak words; shutdown is handed back so the caller ends
// after replying.
command_outcome down(const helper_ctx& ctx, bool clear, bool shutdown) {
    tunnel_down(ctx, clear);
    return {"ok\n", shutdown};
}

using handler = command_outcome (*)(const helper_ctx&, const parsed_request&);

struct command_entry {
    const char* word;
    bool needs_lock;
    bool reply_only;  // changes nothing: worth nothing to a client that has gone
    handler run;
};

// The array size must equal the entry count; a word not listed falls through to the
// unknown-command reply.
const std::array<command_entry, 11> kCommands = {{
    {"status", false, true, [](const helper_ctx& ctx, const parsed_request&) -> command_outcome {
         return {build_status_line(ctx.paths)};
     }},
    {"up", true, false, [](const helper_ctx& ctx, const parsed_request& req) { return up(ctx, req, true); }},
    {"up-no-antileak", true, false, [](const helper_ctx& ctx, const parsed_request& req) { return up(ctx, req, false); }},
    {"down", true, false, [](const helper_ctx& ctx, const parsed_request&) { return down(ctx, true, false); }},
    {"down-keep-antileak", true, false, [](const helper_ctx& ctx, const parsed_request&) { return down(ctx, false, false); }},
    {"shutdown", true, false, [](const helper_ctx& ctx, const parsed_request&) { return down(ctx, true, true); }},
    {"shutdown-keep-antileak", true, false, [](const helper_ctx& ctx, const parsed_request&) { return down(ctx, false, true); }},
    {"repair", true, false, [](const helper_ctx& ctx, const parsed_request&) -> command_outcome {
         const auto r = repair(ctx);
         return {r ? "ok\n" : error_reply(r.error())};
     }},
    {"diagnostics", false, true, [](const helper_ctx& ctx, const parsed_request&) -> command_outcome {
         return {build_diagnostics(ctx.paths)};
     }},
    {"detach-owner", false, false, [](const helper_ctx& ctx, const parsed_request&) -> command_outcome {
         // A running owner watch ends at its next check, leaving the tunnel up.
         remove_file_quietly(ctx.paths.state_file("owner-session"));
         return {"ok\n"};
     }},
    {"antileak-off", true, false, [](const helper_ctx& ctx, const parsed_request&) -> command_outcome {
         clear_kill_switch(ctx);
         return {"ok\n"};
     }},
}};

}  // namespace

command_outcome run_command(const helper_ctx& ctx, const parsed_request& req, const std::function<bool()>& client_gone) {
    for (const auto& entry : kCommands) {
        if (req.command != entry.word) continue;
        // This check comes before the lock, so a gone client's status request costs nothing; the
        // third field tells the caller that no reply was built.
        if (entry.reply_only && client_gone()) return {"", false, true};
        if (!entry.needs_lock) return entry.run(ctx, req);
        // A failure to take the lock becomes an error reply, and the handler is not run.
        auto lock = acquire_operation_lock(ctx);
        if (!lock) return {error_reply(lock.error())};
        // Released before the reply is written.
        const OperationLock held = std::move(lock.value());
        return entry.run(ctx, req);
    }
    log_warn(ctx.sink, "socket", "unknown command: " + log_quote(req.command));
    return {"error: unknown command " + req.command + "\n"};
}

}  // namespace kiv
