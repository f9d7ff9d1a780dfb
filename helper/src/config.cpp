/*
 * Reads and parses the tunnel configuration into a TunnelConfig. config_path picks the file, and
 * read_config_file opens it with type, link, size and ownership checks. parse_tunnel_text walks
 * the lines and builds the UAPI interface and peer lines, plus the addresses, DNS servers, routes
 * and MTU. resolve_tunnel_endpoint then fixes the endpoint IP and address. Host names are resolved
 * through the resolver passed in, which may be empty.
 */
#include "config.h"

#include <fcntl.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "checks.h"
#include "fd.h"
#include "state_files.h"
#include "text.h"

namespace kiv {

// Asks for any address family but keeps only the first IPv4 result that formats. It returns
// nullopt when the lookup fails or gives no IPv4 answer, and the result list is freed after any
// successful lookup.
std::optional<std::string> system_resolve_ipv4(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN];
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) != nullptr) {
            found = buf;
            break;
        }
    }
    ::freeaddrinfo(res);
    return found;
}

// High nibble first: the byte 0xA5 becomes "a5".
std::string bytes_to_hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// Padding, spaces and line breaks are dropped first. Each group of four characters gives three
// bytes, a trailing group of two or three gives one or two, and a lone trailing character fails.
// For example "TWE=" becomes "TWE", with T=19, W=22 and E=4. That gives (19<<2)|(22>>4)=0x4D, then
// (22<<4)|(4>>2) cut to eight bits is 0x61, so the result is "4d61".
std::optional<std::string> base64_key_to_hex(const std::string& text) {
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string s;
    for (const char c : text) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '=') s += c;
    }
    if (s.empty()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < s.size(); i += 4) {
        const std::size_t len = std::min<std::size_t>(4, s.size() - i);
        if (len == 1) return std::nullopt;
        const int p = value_of(s[i]);
        const int q = value_of(s[i + 1]);
        if (p < 0 || q < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>((p << 2) | (q >> 4)));
        const int r = len > 2 ? value_of(s[i + 2]) : -1;
        if (r >= 0) bytes.push_back(static_cast<std::uint8_t>((q << 4) | (r >> 2)));
        const int t = len > 3 ? value_of(s[i + 3]) : -1;
        if (r >= 0 && t >= 0) bytes.push_back(static_cast<std::uint8_t>((r << 6) | t));
    }
    return bytes_to_hex(bytes);
}

// Turns host:port into ip:port. The value is returned unchanged when the port does not parse, the
// host is already a literal, no resolver is given or the lookup fails.
std::string uapi_endpoint(const std::string& value, const resolver_fn& resolve) {
    const auto port = endpoint_port(value);
    if (!port || !parse_u16(*port)) return value;
    const std::string host = endpoint_host(value);
    if (is_ip_literal(host)) return value;
    const auto ip = resolve ? resolve(host, *port) : std::nullopt;
    if (!ip) return value;
    return *ip + ":" + *port;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (const char c : items[i]) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '\t') out += "\\t";
            else if (c == '\0') out += "\\0";
            else if (u < 0x20 || u == 0x7F) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", u);
                out += buf;
            } else out += c;
        }
        out += '"';
    }
    return out + "]";
}

// A path read from the config-path state file wins, trimmed; when that file cannot be read, the
// fallback path is used.
std::string config_path(const helper_paths& paths) {
    if (const auto text = read_utf8_file(paths.state_file("config-path"))) return trimmed(*text);
    return paths.config_fallback;
}

// O_NOFOLLOW refuses a symlink as the last path element, and O_NONBLOCK keeps the open from
// waiting on a FIFO. The file must be a regular file with one link, at most kMaxConfigBytes long,
// owned by root or by the control socket's owner, and valid UTF-8.
Result<std::string> read_config_file(const helper_paths& paths, const std::string& path) {
    auto fail = [&](const std::string& why) -> Result<std::string> {
        return HelperError::config("cannot read " + path + ": " + why);
    };
    const unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fail(os_error_text(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    struct stat sock;
    // If the socket cannot be stat'ed, only a root-owned file passes the ownership check.
    const bool have_socket_owner = ::stat(paths.socket_path.c_str(), &sock) == 0;
    if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
    // A second name may be a link a user made to a root-only file; the reader
    // must not echo a line of it back.
    if (st.st_nlink > 1) return fail(os_error_text(EMLINK));
    if (st.st_size > static_cast<off_t>(kMaxConfigBytes)) return fail(os_error_text(EFBIG));
    if (st.st_uid != 0 && !(have_socket_owner && st.st_uid == sock.st_uid)) return fail(os_error_text(EACCES));
    // The read is capped at the same limit, so a file that grew after fstat is still bounded.
    auto r = read_all(fd.get(), kMaxConfigBytes);
    if (r.err != 0) return fail(os_error_text(r.err));
    if (!is_valid_utf8(r.data)) return fail("stream did not contain valid UTF-8");
    return std::move(r.data);
}

// Lines are trimmed, and blanks and # lines are skipped. Headers match in any letter case, but
// keys must match exactly, and unknown keys are ignored. Any other line without '=' fails the
// whole parse. The checks come after the walk: a private key, an address, an endpoint, a public
// key for every peer, and an MTU within 576..9000.
Result<TunnelConfig> parse_tunnel_text(const std::string& text, const resolver_fn& resolve) {
    enum class section { none, interface, peer };
    TunnelConfig cfg;
    section current = section::none;
    std::vector<std::string> current_peer;
    bool private_key_found = false;
    // A split profile carries thousands of ranges on one line: the text is
    // walked in place, and every range is kept once per list it belongs to.
    auto flush_peer = [&] {
        cfg.peer_lines.insert(cfg.peer_lines.end(), std::make_move_iterator(current_peer.begin()),
                              std::make_move_iterator(current_peer.end()));
        current_peer.clear();
    };
    // Empty items are passed on too: "a,,b" yields a, an empty string and b, and an empty value
    // yields one empty item.
    auto for_each_item = [](std::string_view value, auto&& take) {
        while (true) {
            const auto comma = value.find(',');
            take(trimmed(value.substr(0, comma)));
            if (comma == std::string_view::npos) return;
            value.remove_prefix(comma + 1);
        }
    };
    // Only the line is lowercased, so the header must be given in lower case; "[Peer]" and
    // "[PEER]" both match "[peer]".
    auto is_header = [](std::string_view line, std::string_view header) {
        if (line.size() != header.size()) return false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != header[i]) return false;
        }
        return true;
    };
    auto lower = [](std::string s) {
        for (auto& c : s) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = trim_ws(rest.substr(0, nl));
        // On a last line with no newline, nl is npos; substr took the whole rest, and the whole
        // rest is removed here.
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (line.empty() || line[0] == '#') continue;
        if (is_header(line, "[interface]")) {
            current = section::interface;
            continue;
        }
        if (is_header(line, "[peer]")) {
            flush_peer();
            // The placeholder stands until a PublicKey line replaces it; one still present after
            // parsing means the peer had no public key.
            current_peer.emplace_back(kPendingPublicKeyLine);
            current = section::peer;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) return HelperError::config("bad line: " + std::string(line));
        const std::string key = trimmed(line.substr(0, eq));
        const std::string_view value = trim_ws(line.substr(eq + 1));
        if (current == section::interface) {
            if (key == "PrivateKey") {
                // A key that does not decode is skipped, so if no PrivateKey decodes, parsing ends
                // with the missing-PrivateKey error.
                if (const auto hex = base64_key_to_hex(std::string(value))) {
                    cfg.interface_lines.push_back("private_key=" + *hex);
                    private_key_found = true;
                }
            } else if (key == "Address") {
                for_each_item(value, [&](std::string t) { cfg.addresses.push_back(std::move(t)); });
            } else if (key == "DNS") {
                for_each_item(value, [&](std::string t) {
                    if (!t.empty()) cfg.dns_servers.push_back(std::move(t));
                });
            } else if (key == "MTU") {
                cfg.mtu = value;
            } else {
                // These parameters pass through with the key lowercased, e.g. "Jc = 4" becomes
                // "jc=4".
                static const char* amnezia[] = {"Jc", "Jmin", "Jmax", "S1", "S2", "S3", "S4", "H1",
                                                "H2", "H3",   "H4",   "I1", "I2", "I3", "I4", "I5"};
                for (const char* k : amnezia) {
                    if (key == k) {
                        cfg.interface_lines.push_back(lower(key) + "=" + std::string(value));
                        break;
                    }
                }
            }
        } else if (current == section::peer) {
            if (key == "PublicKey") {
                if (const auto hex = base64_key_to_hex(std::string(value))) {
                    // A second PublicKey in the same peer finds no placeholder left and is
                    // ignored.
                    if (!current_peer.empty() && starts_with(current_peer.front(), kPendingPublicKeyLine))
                        current_peer.front() = "public_key=" + *hex;
                }
            } else if (key == "PresharedKey") {
                if (const auto hex = base64_key_to_hex(std::string(value))) current_peer.push_back("preshared_key=" + *hex);
            } else if (key == "AllowedIPs") {
                // Each range goes both to the peer's UAPI lines and to allowed_cidrs for the
                // routes.
                for_each_item(value, [&](std::string t) {
                    current_peer.push_back("allowed_ip=" + t);
                    cfg.allowed_cidrs.push_back(std::move(t));
                });
            } else if (key == "Endpoint") {
                // Only the first endpoint of all peers is kept for routing and the state file,
                // while every peer still gets its own endpoint line.
                if (cfg.endpoint_text.empty()) cfg.endpoint_text = value;
                current_peer.push_back("endpoint=" + uapi_endpoint(std::string(value), resolve));
            } else if (key == "PersistentKeepalive") {
                current_peer.push_back("persistent_keepalive_interval=" + std::string(value));
            }
        }
    }
    // The last peer has no header after it, so it is flushed only here.
    flush_peer();

    if (!private_key_found) return HelperError::config("no PrivateKey found in [Interface]");
    if (cfg.addresses.empty()) return HelperError::config("no Address found in [Interface]");
    if (cfg.endpoint_text.empty()) return HelperError::config("no Endpoint found in [Peer]");
    for (const auto& l : cfg.peer_lines) {
        if (l == kPendingPublicKeyLine) return HelperError::config("no PublicKey found in [Peer]");
    }
    // 1420 passes, while 500 or 9001 is refused by the range check.
    const auto mtu = parse_u16(cfg.mtu);
    if (!mtu) return HelperError::config("invalid MTU: " + cfg.mtu);
    if (*mtu < 576 || *mtu > 9000) return HelperError::config("MTU out of supported range: " + cfg.mtu);
    return cfg;
}

Result<TunnelConfig> parse_tunnel_config(const helper_ctx& ctx) {
    const std::string path = config_path(ctx.paths);
    log_info(ctx.sink, "up", "config: " + path);
    auto text = read_config_file(ctx.paths, path);
    if (!text) return text.error();
    return parse_tunnel_text(text.value(), ctx.resolve);
}

// The host is used as the IP when it is a literal; otherwise it is resolved with port "0", and the
// name itself is kept when that fails. The port defaults to 51820 when the endpoint text gives
// none.
void resolve_tunnel_endpoint(const helper_ctx& ctx, TunnelConfig& cfg) {
    log_info(ctx.sink, "up",
             "addrs=" + debug_list(cfg.addresses) + " dns=" + debug_list(cfg.dns_servers) + " mtu=" + cfg.mtu +
                 " endpoint=" + cfg.endpoint_text);
    const std::string host = endpoint_host(cfg.endpoint_text);
    if (is_ip_literal(host)) {
        cfg.endpoint_ip = host;
    } else {
        cfg.endpoint_ip = (ctx.resolve ? ctx.resolve(host, "0") : std::nullopt).value_or(host);
    }
    cfg.endpoint_addr = cfg.endpoint_ip + ":" + endpoint_port(cfg.endpoint_text).value_or("51820");
    log_info(ctx.sink, "up", "resolved endpoint IP: " + cfg.endpoint_addr);
}

}  // namespace kiv
