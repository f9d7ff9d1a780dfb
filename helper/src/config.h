// The tunnel configuration reader: finds and reads the file, parses the
// WireGuard-style text with the AmneziaWG keys into UAPI lines, checks it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "context.h"

namespace kiv {

struct TunnelConfig {
    std::vector<std::string> interface_lines;
    std::vector<std::string> addresses;
    std::vector<std::string> dns_servers;
    std::string mtu = "1420";
    std::vector<std::string> peer_lines;
    std::vector<std::string> allowed_cidrs;
    std::string endpoint_text;
    // Filled by resolve_tunnel_endpoint.
    std::string endpoint_ip;
    std::string endpoint_addr;
};

inline constexpr const char* kPendingPublicKeyLine = "public_key=__PENDING__";
inline constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

std::string config_path(const helper_paths& paths);
// Opens without following a symlink and without blocking; accepts a regular
// file with one link, of bounded size, owned by root or by the owner of the
// control socket.
Result<std::string> read_config_file(const helper_paths& paths, const std::string& path);
// The grammar and the checks on text already read.
Result<TunnelConfig> parse_tunnel_text(const std::string& text, const resolver_fn& resolve);
Result<TunnelConfig> parse_tunnel_config(const helper_ctx& ctx);
void resolve_tunnel_endpoint(const helper_ctx& ctx, TunnelConfig& cfg);

std::optional<std::string> base64_key_to_hex(const std::string& text);
std::string bytes_to_hex(const std::vector<std::uint8_t>& bytes);
std::string uapi_endpoint(const std::string& value, const resolver_fn& resolve);
std::string debug_list(const std::vector<std::string>& items);

}  // namespace kiv
