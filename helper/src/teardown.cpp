#include "teardown.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "checks.h"
#include "dns.h"
#include "killswitch.h"
#include "routes.h"
#include "runner.h"
#include "state_files.h"
#include "text.h"

namespace kiv {

void clean_host_routes(const helper_ctx& ctx, const std::string& iface, const std::optional<std::string>& endpoint) {
    if (endpoint) delete_host_route(ctx, endpoint_host(*endpoint));
    for (const char* addr : kServiceAddresses) delete_host_route(ctx, addr);
    log_info(ctx.sink, "route", "host routes cleaned for " + iface);
}

void dismantle_tunnel(const helper_ctx& ctx, const std::optional<std::string>& iface,
                      const std::optional<std::string>& endpoint, const dismantle_options& options) {
    const auto& paths = ctx.paths;
    if (iface) {
        remove_scutil_dns(ctx, *iface);
        clean_host_routes(ctx, *iface, endpoint);
        if (iface_name_ok(*iface)) run_quiet({paths.ifconfig, {*iface, "down"}});
        if (options.log_interface_down) log_info(ctx.sink, "ifconfig", "brought " + *iface + " down");
    }
    if (options.repeat_route_deletions) {
        // The teardown's contract deletes these again even though clean_host_routes
        // just did: it also runs when no interface is saved, and each deletion logs.
        if (endpoint) delete_host_route(ctx, endpoint_host(*endpoint));
        for (const char* addr : kServiceAddresses) delete_host_route(ctx, addr);
    }
    if (options.started_child > 0) kill_detached_child(options.started_child, SIGKILL);
    stop_tunnel_process(ctx);
    if (options.clear_kill_switch) clear_kill_switch(ctx);
    remove_file_quietly(paths.state_file("utun.name"));
    remove_file_quietly(paths.state_file("endpoint.txt"));
}

Status tunnel_down(const helper_ctx& ctx, bool clear) {
    log_info(ctx.sink, "down", "=== start ===");
    dismantle_options options;
    options.log_interface_down = true;
    options.repeat_route_deletions = true;
    options.clear_kill_switch = clear;
    dismantle_tunnel(ctx, read_tunnel_iface(ctx.paths), read_tunnel_endpoint(ctx.paths), options);
    // Ends any owner watch quietly at its next check.
    remove_file_quietly(ctx.paths.state_file("owner-session"));
    log_info(ctx.sink, "down", "=== done ===");
    return success();
}

// The one identity check of the tunnel program. Linux names a process's
// program in /proc; on macOS the same answer comes from proc_pidpath.
bool is_tunnel_program(const helper_paths& paths, std::uint32_t pid) {
    char expected[PATH_MAX];
    if (::realpath(paths.tunnel_program().c_str(), expected) == nullptr) return false;
    char actual[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), actual, sizeof actual - 1);
    if (n <= 0) return false;
    actual[n] = '\0';
    return std::string(actual) == expected;
}

bool tunnel_pid_alive(const helper_ctx& ctx, std::uint32_t pid) {
    reap_detached_children();
    return run_quiet({ctx.paths.kill, {"-0", std::to_string(pid)}}).success();
}

void stop_tunnel_process(const helper_ctx& ctx) {
    const auto& paths = ctx.paths;
    const std::string pid_file = paths.state_file("awg.pid");
    reap_detached_children();
    std::optional<std::uint32_t> pid;
    if (const auto text = read_utf8_file(pid_file)) pid = parse_u32(trimmed(*text));
    if (!pid) {
        // Nothing recorded: stop every program of that name, as the platform's
        // own clean-up does. Only this branch may reach other users' tunnels.
        run_quiet({paths.killall, {"-TERM", "amneziawg-go"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run_quiet({paths.killall, {"-KILL", "amneziawg-go"}});
        log_info(ctx.sink, "awg-go", "stopped (fallback)");
        reap_detached_children();
        return;
    }
    const std::string p = std::to_string(*pid);
    // A recorded id that no longer names our program (it ended, was reaped by
    // the undo, or the number was reused) is already stopped as far as we are
    // concerned: it is never signalled.
    if (*pid != 0 && is_tunnel_program(paths, *pid)) {
        run_quiet({paths.kill, {"-15", p}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline && tunnel_pid_alive(ctx, *pid))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (tunnel_pid_alive(ctx, *pid)) {
            run_quiet({paths.kill, {"-9", p}});
            log_warn(ctx.sink, "awg-go", "force-stopped pid " + p);
        }
    }
    remove_file_quietly(pid_file);
    log_info(ctx.sink, "awg-go", "stopped pid " + p);
    reap_detached_children();
}

Status repair_endpoint_route(const helper_ctx& ctx, const std::string& address) {
    auto gw = default_gateway(ctx);
    if (!gw) return gw.error();
    const auto& def = gw.value();
    if (!is_ipv4_literal(address)) {
        log_warn(ctx.sink, "route", "skipped route repair for " + address + ": not an IPv4 address");
        return success();
    }
    const auto r = run_capture({ctx.paths.route, {"-n", "get", address}});
    if (r.status.success()) {
        bool has_gateway, has_iface;
        const auto route = parse_route_get(r.out, has_gateway, has_iface);
        if (has_gateway && has_iface && route.gateway == def.gateway && route.iface == def.iface) return success();
    }
    run_quiet({ctx.paths.route, {"-q", "-n", "delete", "-host", address}});
    add_host_route(ctx, address, def.gateway);
    log_warn(ctx.sink, "route", "repaired endpoint route " + address + " via " + def.gateway + " (" + def.iface + ")");
    return success();
}

}  // namespace kiv
