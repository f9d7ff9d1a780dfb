#include "bringup.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "checks.h"
#include "dns.h"
#include "killswitch.h"
#include "routes.h"
#include "runner.h"
#include "state_files.h"
#include "teardown.h"
#include "text.h"
#include "uapi.h"

namespace kiv {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

void write_state_file(const std::string& path, const std::string& text) {
    if (write_text_file(path, text)) ::chmod(path.c_str(), 0644);
}

// Stage 3: a utun interface other than ours holding the default route.
std::optional<std::string> other_vpn_iface(const helper_ctx& ctx) {
    const auto saved = read_tunnel_iface(ctx.paths);
    const auto r = run_capture({ctx.paths.route, {"-n", "get", "default"}});
    if (!r.status.started()) return std::nullopt;
    for (const auto& raw : split_lines(utf8_lossy(r.out))) {
        const std::string line = trimmed(raw);
        if (!starts_with(line, "interface:")) continue;
        const std::string iface = trimmed(std::string_view(line).substr(10));
        if (starts_with(iface, "utun") && (!saved || *saved != iface)) return iface;
        return std::nullopt;
    }
    return std::nullopt;
}

// Stage 6: the tunnel program, started with the name file in its environment.
Result<pid_t> start_tunnel_program(const helper_ctx& ctx) {
    const auto& paths = ctx.paths;
    if (auto made = prepare_uapi_dir(paths); !made) return made.error();
    remove_file_quietly(paths.state_file("utun.name"));
    const std::string program = paths.tunnel_program();
    log_info(ctx.sink, "awg-go", "spawning " + program + " -f utun");
    const auto child = spawn_detached({program, {"-f", "utun"}}, {"WG_TUN_NAME_FILE=" + paths.state_file("utun.name")});
    if (child.pid < 0) return HelperError::spawn("amneziawg-go: " + os_error_text(child.start_errno));
    log_info(ctx.sink, "awg-go", "pid=" + std::to_string(child.pid));
    write_state_file(paths.state_file("awg.pid"), std::to_string(child.pid));
    return child.pid;
}

// Stage 7: the interface name the program writes, within 8 seconds.
std::optional<std::string> wait_for_iface_name(const helper_paths& paths) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(8);
    while (steady_clock::now() < deadline) {
        if (const auto text = read_utf8_file(paths.state_file("utun.name"))) {
            std::string name = trimmed(*text);
            // Only a name that is safe in a path, a tool argument and a script counts.
            if (iface_name_ok(name)) return name;
        }
        std::this_thread::sleep_for(milliseconds(125));
    }
    return std::nullopt;
}

// Stage 9: addresses, MTU and up.
void configure_interface(const helper_ctx& ctx, const std::string& iface, const TunnelConfig& cfg) {
    const auto& paths = ctx.paths;
    for (const auto& item : cfg.addresses) {
        const std::string address = item.substr(0, item.find('/'));
        if (!is_ipv4_literal(address)) {
            log_warn(ctx.sink, "ifconfig", "skipped address " + item + ": not an IPv4 address");
            continue;
        }
        const auto st = run_quiet({paths.ifconfig, {iface, "inet", address, address, "alias"}});
        log_info(ctx.sink, "ifconfig", "inet " + address + " -> " + run_outcome_text(st));
    }
    run_quiet({paths.ifconfig, {iface, "mtu", cfg.mtu}});
    run_quiet({paths.ifconfig, {iface, "up"}});
    log_info(ctx.sink, "ifconfig", "mtu=" + cfg.mtu + " up on " + iface);
}

// Stage 13: one ping through the tunnel, when the resolver is routed there.
void schedule_prime_packet(const helper_ctx& ctx, const std::string& iface) {
    if (!probe_routed_via_iface(ctx.paths, iface)) {
        log_warn(ctx.sink, "traffic", std::string("skip prime packet: ") + kPublicResolver + " is not routed via " + iface);
        return;
    }
    try {
        std::thread(prime_packet_thread, ctx.paths, iface).detach();
        log_info(ctx.sink, "traffic", "prime packet scheduled via " + iface);
    } catch (const std::system_error&) {
        log_warn(ctx.sink, "traffic", "skip prime packet: thread could not start");
    }
}

// Stage 14: the statistics after bring-up, for the log only.
void log_handshake(const helper_ctx& ctx, const std::string& iface) {
    const auto stats = uapi_query_stats(ctx.paths, iface);
    if (!stats) {
        log_warn(ctx.sink, "handshake", "pending iface=" + iface + " stats unavailable");
    } else if (stats->rx == 0 && stats->latest_handshake == 0) {
        log_info(ctx.sink, "handshake",
                 "pending iface=" + iface + " rx=" + std::to_string(stats->rx) + " tx=" + std::to_string(stats->tx));
    } else {
        log_info(ctx.sink, "handshake",
                 "ready iface=" + iface + " latest=" + std::to_string(stats->latest_handshake) +
                     " rx=" + std::to_string(stats->rx) + " tx=" + std::to_string(stats->tx));
    }
}

}  // namespace

Status apply_uapi_config(const helper_ctx& ctx, const std::string& iface, const TunnelConfig& cfg) {
    const std::string path = ctx.paths.uapi_socket(iface);
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (steady_clock::now() < deadline && !path_exists(path)) std::this_thread::sleep_for(milliseconds(100));
    log_info(ctx.sink, "uapi", "connecting to " + path);
    auto conn = uapi_connect(ctx.paths, iface);
    if (!conn) return HelperError::uapi("connect: " + conn.error().text);
    const int fd = conn.value().get();
    struct shutdown_both {
        int fd;
        ~shutdown_both() { ::shutdown(fd, SHUT_RDWR); }
    } guard{fd};
    if (!set_socket_timeouts(fd, std::chrono::seconds(10), std::chrono::seconds(5))) return HelperError::io_errno(errno);
    const std::string request = uapi_set_request(cfg.interface_lines, cfg.peer_lines);
    log_info(ctx.sink, "uapi", "sending " + std::to_string(request.size()) + " bytes");
    if (const int err = write_all(fd, request); err != 0) return HelperError::uapi("write: " + os_error_text(err));
    auto reply = uapi_read_reply(fd);
    if (!reply) return HelperError::uapi("read line: " + reply.error().text);
    std::string kept;
    for (const auto& l : reply.value()) kept += l + "\n";
    const std::string shown = trimmed(kept);
    log_info(ctx.sink, "uapi", "response: " + shown);
    if (kept.find("errno=0") == std::string::npos) return HelperError::uapi("non-zero errno: " + shown);
    return success();
}

Status tunnel_up(const helper_ctx& ctx, bool arm) {
    const auto& paths = ctx.paths;
    log_info(ctx.sink, "up", "=== start ===");

    // Configuration, read afresh; nothing on the system changes before it parses.
    auto parsed = parse_tunnel_config(ctx);
    if (!parsed) {
        log_error(ctx.sink, "up", "config error: " + parsed.error().display());
        return parsed.error();
    }
    TunnelConfig cfg = std::move(parsed.value());
    resolve_tunnel_endpoint(ctx, cfg);

    // Another VPN holding the default route.
    if (const auto other = other_vpn_iface(ctx)) {
        const std::string text =
            "Другой VPN уже держит системный маршрут через " + *other + ". Отключите его перед запуском KIV.";
        log_warn(ctx.sink, "up", text);
        return HelperError::network(text);
    }

    // Clean-up of a previous run; the owner session stays, and so does the
    // kill switch unless this tunnel is to run without one: rules armed for an
    // earlier tunnel would drop the new one's traffic.
    if (!arm && kill_switch_armed(paths)) {
        log_info(ctx.sink, "antileak", "anti-leak not requested: clearing the kill switch armed for an earlier tunnel");
        clear_kill_switch(ctx);
    }
    dismantle_tunnel(ctx, read_tunnel_iface(paths), read_tunnel_endpoint(paths), {});

    std::optional<gateway_info> gateway;
    if (auto gw = default_gateway(ctx)) {
        gateway = gw.value();
        log_info(ctx.sink, "up", "gateway: " + gateway->gateway);
    } else {
        log_warn(ctx.sink, "up", "no default gateway: " + gw.error().display());
    }

    const auto child = start_tunnel_program(ctx);
    if (!child) {
        log_error(ctx.sink, "up", child.error().display());
        return child.error();
    }

    const auto iface_found = wait_for_iface_name(paths);
    if (!iface_found) {
        const auto e = HelperError::timeout("amneziawg-go did not write to " + paths.state_file("utun.name") + " within 8s");
        log_error(ctx.sink, "up", e.display());
        kill_detached_child(child.value(), SIGKILL);
        // No later stop may signal the id of the killed process, and a name
        // we refused must not read as a tunnel.
        remove_file_quietly(paths.state_file("awg.pid"));
        remove_file_quietly(paths.state_file("utun.name"));
        return e;
    }
    const std::string iface = *iface_found;
    log_info(ctx.sink, "awg-go", "interface ready: " + iface);
    write_state_file(paths.state_file("utun.name"), iface);
    write_state_file(paths.state_file("endpoint.txt"), cfg.endpoint_addr);

    // UAPI configuration; a failure undoes the new tunnel.
    if (auto applied = apply_uapi_config(ctx, iface, cfg); !applied) {
        log_error(ctx.sink, "up", "UAPI failed: " + applied.error().display());
        dismantle_options undo;
        undo.started_child = child.value();
        dismantle_tunnel(ctx, iface, cfg.endpoint_addr, undo);
        return applied.error();
    }

    // The peer lines served the request only; with a split profile they are
    // the largest thing the daemon holds.
    std::vector<std::string>().swap(cfg.peer_lines);

    // From here on every stage is best effort.
    configure_interface(ctx, iface, cfg);
    if (gateway) add_tunnel_host_routes(ctx, cfg.endpoint_addr, gateway->gateway);
    add_split_routes(ctx, std::move(cfg.allowed_cidrs), iface);
    configure_scutil_dns(ctx, iface, cfg.dns_servers, cfg.addresses);
    schedule_prime_packet(ctx, iface);
    log_handshake(ctx, iface);
    // Kill switch, only when asked (without it, the clean-up cleared any).
    if (arm) arm_kill_switch(ctx, iface, cfg.endpoint_addr);
    log_info(ctx.sink, "up", "=== done ===");
    return success();
}

}  // namespace kiv
