/*
 * Checks strings before they are used as tool arguments. Each address check first requires a plain
 * argument, then parses with inet_pton or with digit rules.
 */
#include "checks.h"

#include <arpa/inet.h>

#include "state_files.h"
#include "text.h"

namespace kiv {

bool is_plain_arg(const std::string& s) {
    // A leading dash could be taken as an option; spaces and control bytes (below 0x20, and 0x7F)
    // are refused.
    if (s.empty() || s[0] == '-') return false;
    for (const unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == ' ') return false;
    }
    return true;
}

bool is_ipv4_literal(const std::string& s) {
    if (!is_plain_arg(s)) return false;
    in_addr a;
    return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool is_ipv6_literal(const std::string& s) {
    if (!is_plain_arg(s)) return false;
    in6_addr a;
    return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

bool is_ip_literal(const std::string& s) { return is_ipv4_literal(s) || is_ipv6_literal(s); }

bool is_ipv4_cidr(const std::string& s) {
    const auto slash = s.find('/');
    if (slash == std::string::npos) return is_ipv4_literal(s);
    if (!is_ipv4_literal(s.substr(0, slash))) return false;
    const std::string len = s.substr(slash + 1);
    if (len.empty() || len.size() > 2) return false;
    for (const char c : len) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoi(len) <= 32;
}

bool is_ipv4_endpoint(const std::string& s) {
    const auto colon = s.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string port = s.substr(colon + 1);
    // rfind takes the last colon, so the host is everything before it; a plus sign is refused,
    // then parse_u16 must accept the port and it must be nonzero.
    if (port.empty() || port[0] == '+') return false;
    const auto p = parse_u16(port);
    return p && *p >= 1 && is_ipv4_literal(s.substr(0, colon));
}

}  // namespace kiv
