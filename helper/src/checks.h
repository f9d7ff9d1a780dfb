// Checks for values that reach a root tool, a pf rule or a scutil script.
// The application writes only literals, so these never refuse its values.
#pragma once

#include <string>

namespace kiv {

bool is_ipv4_literal(const std::string& s);
bool is_ipv6_literal(const std::string& s);
bool is_ip_literal(const std::string& s);
// "a.b.c.d" or "a.b.c.d/len" with len 0..32.
bool is_ipv4_cidr(const std::string& s);
// An IPv4 literal, ":" and a port 1..65535.
bool is_ipv4_endpoint(const std::string& s);
// Not empty, not starting with "-", no control characters or white space.
bool is_plain_arg(const std::string& s);

}  // namespace kiv
