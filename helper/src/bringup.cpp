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
#include "status.h"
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

void clean_previous_run(const helper_ctx& ctx) {
    const auto iface = read_tunnel_iface(ctx.paths);
    const auto endpoint = read_tunnel_endpoint(ctx.paths);
    if (iface) {
        remove_scutil_dns(ctx, *iface);
        clean_host_routes(ctx, *iface, endpoint);
        if (iface_name_ok(*iface)) run_quiet({ctx.paths.ifconfig, {*iface, "down"}});
    }
    stop_tunnel_process(ctx);
    remove_file_quietly(ctx.paths.state_file("utun.name"));
    remove_file_quietly(ctx.paths.state_file("endpoint.txt"));
}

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

void undo_tunnel(const helper_ctx& ctx, const std::string& iface, const TunnelConfig& cfg, pid_t child) {
    remove_scutil_dns(ctx, iface);
    clean_host_routes(ctx, iface, cfg.endpoint_addr);
    run_quiet({ctx.paths.ifconfig, {iface, "down"}});
    kill_detached_child(child, SIGKILL);
    stop_tunnel_process(ctx);
    remove_file_quietly(ctx.paths.state_file("utun.name"));
    remove_file_quietly(ctx.paths.state_file("endpoint.txt"));
}

}  // namespace

std::string uapi_set_request(const TunnelConfig& cfg) {
    std::string req = "set=1\nreplace_peers=true\n";
    for (const auto& l : cfg.interface_lines) req += l + "\n";
    for (const auto& l : cfg.peer_lines) req += l + "\n";
    return req + "\n";
}

Status apply_uapi_config(const helper_ctx& ctx, const std::string& iface, const TunnelConfig& cfg) {
    const std::string path = ctx.paths.uapi_socket(iface);
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (steady_clock::now() < deadline && !path_exists(path)) std::this_thread::sleep_for(milliseconds(100));
    log_info(ctx.sink, "uapi", "connecting to " + path);
    auto conn = uapi_connect(ctx.paths, iface);
    if (!conn) return HelperError::uapi("connect: " + conn.error().text);
    const int fd = conn.value();
    struct closer {
        int fd;
        ~closer() {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    } guard{fd};
    if (!set_socket_timeouts(fd, std::chrono::seconds(10), std::chrono::seconds(5))) return HelperError::io_errno(errno);
    const std::string request = uapi_set_request(cfg);
    log_info(ctx.sink, "uapi", "sending " + std::to_string(request.size()) + " bytes");
    int err = 0;
    if (!write_all_fd(fd, request, err)) return HelperError::uapi("write: " + os_error_text(err));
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

    auto parsed = parse_tunnel_config(ctx);
    if (!parsed) {
        log_error(ctx.sink, "up", "config error: " + parsed.error().display());
        return parsed.error();
    }
    TunnelConfig cfg = std::move(parsed.value());
    resolve_tunnel_endpoint(ctx, cfg);

    if (const auto other = other_vpn_iface(ctx)) {
        const std::string text =
            "Другой VPN уже держит системный маршрут через " + *other + ". Отключите его перед запуском KIV.";
        log_warn(ctx.sink, "up", text);
        return HelperError::network(text);
    }

    clean_previous_run(ctx);

    std::optional<gateway_info> gateway;
    if (auto gw = default_gateway(ctx)) {
        gateway = gw.value();
        log_info(ctx.sink, "up", "gateway: " + gateway->gateway);
    } else {
        log_warn(ctx.sink, "up", "no default gateway: " + gw.error().display());
    }

    if (auto made = prepare_uapi_dir(paths); !made) {
        log_error(ctx.sink, "up", made.error().display());
        return made.error();
    }
    remove_file_quietly(paths.state_file("utun.name"));
    const std::string program = paths.tunnel_program();
    log_info(ctx.sink, "awg-go", "spawning " + program + " -f utun");
    const auto child = spawn_detached({program, {"-f", "utun"}}, {"WG_TUN_NAME_FILE=" + paths.state_file("utun.name")});
    if (child.pid < 0) {
        const auto e = HelperError::spawn("amneziawg-go: " + os_error_text(child.start_errno));
        log_error(ctx.sink, "up", e.display());
        return e;
    }
    log_info(ctx.sink, "awg-go", "pid=" + std::to_string(child.pid));
    write_state_file(paths.state_file("awg.pid"), std::to_string(child.pid));

    const auto iface_found = wait_for_iface_name(paths);
    if (!iface_found) {
        const auto e = HelperError::timeout("amneziawg-go did not write to " + paths.state_file("utun.name") + " within 8s");
        log_error(ctx.sink, "up", e.display());
        kill_detached_child(child.pid, SIGKILL);
        remove_file_quietly(paths.state_file("awg.pid"));
        return e;
    }
    const std::string iface = *iface_found;
    log_info(ctx.sink, "awg-go", "interface ready: " + iface);
    write_state_file(paths.state_file("utun.name"), iface);
    write_state_file(paths.state_file("endpoint.txt"), cfg.endpoint_addr);

    if (auto applied = apply_uapi_config(ctx, iface, cfg); !applied) {
        log_error(ctx.sink, "up", "UAPI failed: " + applied.error().display());
        undo_tunnel(ctx, iface, cfg, child.pid);
        return applied.error();
    }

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

    if (gateway) add_tunnel_host_routes(ctx, cfg.endpoint_addr, gateway->gateway);
    add_split_routes(ctx, cfg.allowed_cidrs, iface);
    configure_scutil_dns(ctx, iface, cfg.dns_servers, cfg.addresses);

    if (probe_routed_via_iface(paths, iface)) {
        try {
            std::thread(prime_packet_thread, paths, iface).detach();
            log_info(ctx.sink, "traffic", "prime packet scheduled via " + iface);
        } catch (const std::system_error&) {
            log_warn(ctx.sink, "traffic", "skip prime packet: thread could not start");
        }
    } else {
        log_warn(ctx.sink, "traffic", std::string("skip prime packet: ") + kPublicResolver + " is not routed via " + iface);
    }

    const auto stats = uapi_query_stats(paths, iface);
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

    if (arm) arm_kill_switch(ctx, iface, cfg.endpoint_addr);
    log_info(ctx.sink, "up", "=== done ===");
    return success();
}

}  // namespace kiv
