// Host routes around the tunnel, split routes into it, the prime packet, and
// the probe whether the public resolver is routed through the tunnel.
#pragma once

#include <string>
#include <vector>

#include "errors.h"
#include "context.h"

namespace kiv {

struct gateway_info {
    std::string gateway;
    std::string iface;
};

Result<gateway_info> default_gateway(const helper_ctx& ctx);
// The "gateway:" and "interface:" values of a "route -n get" block.
gateway_info parse_route_get(const std::string& output, bool& has_gateway, bool& has_iface);

// Whether "route -n get" of the public resolver names the interface.
bool probe_routed_via_iface(const helper_paths& paths, const std::string& iface);

void add_host_route(const helper_ctx& ctx, const std::string& destination, const std::string& gateway);
void delete_host_route(const helper_ctx& ctx, const std::string& destination);
void add_tunnel_host_routes(const helper_ctx& ctx, const std::string& endpoint_addr, const std::string& gateway);

// The ranges are taken by value: a bring-up hands its list over, so a split
// profile of thousands of routes is held once.
std::vector<std::string> split_route_list(const helper_ctx& ctx, std::vector<std::string> allowed_cidrs);
void add_split_routes(const helper_ctx& ctx, std::vector<std::string> allowed_cidrs, const std::string& iface);
void route_worker_thread(const helper_paths& paths, std::size_t index, std::size_t count,
                         const std::vector<std::string>& routes, const std::string& iface);
void prime_packet_thread(helper_paths paths, std::string iface);

}  // namespace kiv
