/*
 * Shapes the routing table around the tunnel by running the route tool. default_gateway reads the
 * physical gateway, host routes pin the tunnel endpoint and both service addresses to it, and
 * add_split_routes points the allowed IPv4 ranges at the tunnel interface from up to 16 threads.
 * probe_routed_via_iface checks where the public resolver is routed, and prime_packet_thread pings
 * it once in the background. Tool outcomes are only logged, except in default_gateway, which
 * returns an error when the tool cannot start or names no gateway.
 */
#include "routes.h"

#include <algorithm>
#include <thread>

#include <unistd.h>

#include "checks.h"
#include "fd.h"
#include "runner.h"
#include "state_files.h"
#include "text.h"

namespace kiv {

gateway_info parse_route_get(const std::string& output, bool& has_gateway, bool& has_iface) {
    gateway_info info;
    has_gateway = has_iface = false;
    for (const auto& raw : split_lines(utf8_lossy(output))) {
        const std::string line = trimmed(raw);
        if (starts_with(line, "gateway:")) {
            info.gateway = trimmed(std::string_view(line).substr(8));
            has_gateway = true;
        } else if (starts_with(line, "interface:")) {
            info.iface = trimmed(std::string_view(line).substr(10));
            has_iface = true;
        }
    }
    return info;
}

Result<gateway_info> default_gateway(const helper_ctx& ctx) {
    const auto r = run_capture({ctx.paths.route, {"-n", "get", "default"}});
    if (!r.status.started()) return HelperError::io_errno(r.status.start_errno);
    bool has_gateway, has_iface;
    auto info = parse_route_get(r.out, has_gateway, has_iface);
    // The tool's exit status is not checked: output lacking either field, including no output at
    // all, is reported as a network error.
    if (!has_gateway || !has_iface) return HelperError::network("could not find default gateway");
    return info;
}

bool probe_routed_via_iface(const helper_paths& paths, const std::string& iface) {
    const auto r = run_capture({paths.route, {"-n", "get", kPublicResolver}});
    if (!r.status.success()) return false;
    const std::string want = "interface: " + iface;
    for (const auto& line : split_lines(utf8_lossy(r.out))) {
        // Matched whole after trimming, so for iface "utun4" the line "interface: utun4" counts
        // but "interface: utun40" does not; a tool failure reads as not routed.
        if (trim_ws(line) == want) return true;
    }
    return false;
}

void add_host_route(const helper_ctx& ctx, const std::string& destination, const std::string& gateway) {
    if (destination.empty()) return;
    if (!is_ipv4_literal(destination) || !is_ipv4_literal(gateway)) {
        log_warn(ctx.sink, "route", "skipped host route " + destination + " via " + gateway + ": not an IPv4 address");
        return;
    }
    // Any existing host route to the destination is removed first, so the add that follows
    // installs this gateway rather than meeting an old entry.
    run_quiet({ctx.paths.route, {"-q", "-n", "delete", "-host", destination}});
    const auto st = run_quiet({ctx.paths.route, {"-q", "-n", "add", "-host", destination, "-gateway", gateway}});
    log_info(ctx.sink, "route", "host route " + destination + " via " + gateway + " -> " + run_outcome_text(st));
}

void delete_host_route(const helper_ctx& ctx, const std::string& destination) {
    if (destination.empty()) return;
    if (!is_ipv4_literal(destination)) {
        log_warn(ctx.sink, "route", "skipped host route removal " + destination + ": not an IPv4 address");
        return;
    }
    const auto st = run_quiet({ctx.paths.route, {"-q", "-n", "delete", "-host", destination}});
    log_info(ctx.sink, "route", "removed host route " + destination + " -> " + run_outcome_text(st));
}

void add_tunnel_host_routes(const helper_ctx& ctx, const std::string& endpoint_addr, const std::string& gateway) {
    add_host_route(ctx, endpoint_host(endpoint_addr), gateway);
    // A host route is more specific than any split route, so traffic to these addresses keeps
    // leaving through the physical gateway.
    for (const char* addr : kServiceAddresses) add_host_route(ctx, addr, gateway);
}

std::vector<std::string> split_route_list(const helper_ctx& ctx, std::vector<std::string> allowed_cidrs) {
    std::vector<std::string> routes;
    routes.reserve(allowed_cidrs.size() + 1);
    for (auto& item : allowed_cidrs) {
        // Entries containing a colon are IPv6 and are dropped without a warning.
        if (item.empty() || item.find(':') != std::string::npos) continue;
        if (item == "0.0.0.0/0") {
            // Two /1 halves cover every IPv4 address and outrank the default route without
            // replacing it.
            routes.emplace_back("0.0.0.0/1");
            routes.emplace_back("128.0.0.0/1");
            continue;
        }
        if (!is_ipv4_cidr(item)) {
            log_warn(ctx.sink, "route", "skipped split route " + item + ": not an IPv4 range");
            continue;
        }
        routes.push_back(std::move(item));
    }
    // A list left empty, for example one holding only "::/0", falls back to the two halves, a full
    // tunnel.
    if (routes.empty()) routes = {"0.0.0.0/1", "128.0.0.0/1"};
    return routes;
}

void route_worker_thread(const helper_paths& paths, std::size_t index, std::size_t count,
                         const std::vector<std::string>& routes, const std::string& iface) {
    // Strided share: with 5 routes and 2 workers, worker 0 adds routes 0, 2 and 4 and worker 1
    // adds 1 and 3. Each add's outcome is ignored.
    for (std::size_t i = index; i < routes.size(); i += count)
        run_quiet({paths.route, {"-q", "-n", "add", "-inet", routes[i], "-interface", iface}});
}

void add_split_routes(const helper_ctx& ctx, std::vector<std::string> allowed_cidrs, const std::string& iface) {
    const auto routes = split_route_list(ctx, std::move(allowed_cidrs));
    const std::size_t workers = std::min<std::size_t>(routes.size(), 16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            threads.emplace_back(route_worker_thread, std::cref(ctx.paths), i, workers, std::cref(routes),
                                 std::cref(iface));
        } catch (const std::system_error&) {
            // A worker that cannot start has its share run here instead.
            route_worker_thread(ctx.paths, i, workers, routes, iface);
        }
    }
    // The workers hold references to routes, iface and ctx.paths, so every one is joined before
    // this frame ends.
    for (auto& t : threads) t.join();
    log_info(ctx.sink, "route",
             "added " + std::to_string(routes.size()) + " routes using " + std::to_string(workers) + " workers");
}

void prime_packet_thread(helper_paths paths, std::string iface) {
    const auto st = run_quiet({paths.ping, {"-q", "-c", "1", "-W", "1000", kPublicResolver}});
    const std::string line =
        format_log_line("INFO", "traffic", "prime packet via " + iface + " -> " + run_outcome_text(st));
    // Standard error only, never "last.log": the thread outlives the bring-up
    // and its line is not part of the operation's record.
    write_all(STDERR_FILENO, line);
}

}  // namespace kiv
