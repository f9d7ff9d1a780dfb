// route(8): "-n get", "add -host ... -gateway", "add -inet ... -interface",
// "delete -host", with BSD output. Each call touches only the routes it names
// (a longest-prefix look-up probes at most 33), never the whole table.
#include "machine.h"
#include "tools.h"

namespace macsim {

namespace {

// Sets the top prefix bits of a 32-bit value. Prefix 0 is handled apart because shifting a 32-bit
// value by 32 is undefined. For 24, ~0u << 8 leaves the top 24 bits set.
std::string mask_text(int prefix) {
    const unsigned mask = prefix == 0 ? 0 : (~0u << (32 - prefix));
    return ipv4_text(mask);
}

int usage() {
    err("usage: route [-dnqtv] command [[modifiers] args]\n");
    return 64;
}

// Prints the mask only for non-host routes, and the gateway line and GATEWAY flag only when a
// gateway is set. A prefix of 0 prints 'default' for the destination and the mask and adds
// PRCLONING.
int print_get(const std::string& target, const route_entry& r, const machine& m) {
    const std::string to = target == "default" ? "default" : target;
    std::string s = "   route to: " + to + "\n";
    s += "destination: " + (r.prefix == 0 ? std::string("default") : r.dest) + "\n";
    if (!r.host) s += "       mask: " + (r.prefix == 0 ? std::string("default") : mask_text(r.prefix)) + "\n";
    if (!r.gateway.empty()) s += "    gateway: " + r.gateway + "\n";
    s += "  interface: " + r.iface + "\n";
    std::string flags = "UP";
    if (!r.gateway.empty()) flags += ",GATEWAY";
    if (r.host) flags += ",HOST";
    flags += ",DONE,STATIC";
    if (r.prefix == 0) flags += ",PRCLONING";
    s += "      flags: <" + flags + ">\n";
    // Falls back to 1500 when no interface has the route's name.
    int mtu = 1500;
    for (const auto& i : m.ifaces) {
        if (i.name == r.iface) mtu = i.mtu;
    }
    s += " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n";
    const std::string mtu_text = std::to_string(mtu);
    // Right-aligns the MTU in nine columns: 1500 has four digits, so five spaces come first.
    s += "       0         0         0         0         0         0 " + std::string(9 - mtu_text.size(), ' ') +
         mtu_text + "         0 \n";
    out(s);
    return 0;
}

}  // namespace

int tool_route(const args_t& all) {
    bool quiet = false;
    std::size_t i = 0;
    // Takes leading option words such as '-nq'; a lone '-' ends them. Only q has an effect
    // (quiet); n and v are accepted, and any other letter gives usage.
    while (i < all.size() && all[i].size() > 1 && all[i][0] == '-') {
        for (std::size_t k = 1; k < all[i].size(); ++k) {
            if (all[i][k] == 'q') quiet = true;
            else if (all[i][k] != 'n' && all[i][k] != 'v') return usage();
        }
        ++i;
    }
    const args_t a(all.begin() + static_cast<long>(i), all.end());
    if (a.empty()) return usage();
    locked_machine lm;
    machine& m = lm.m();

    if (a[0] == "get" && a.size() == 2) {
        unsigned dummy;
        if (a[1] != "default" && !parse_ipv4(a[1], dummy)) {
            err("route: bad address: " + a[1] + "\n");
            return 68;
        }
        // 'default' asks for the default route; an address goes through the machine's look-up.
        const auto r = a[1] == "default" ? m.routes.default_route() : m.lookup(a[1]);
        if (!r) {
            err("route: writing to routing socket: not in table\n");
            return 1;
        }
        return print_get(a[1], *r, m);
    }
    if (a[0] == "add" && a.size() == 5 && a[1] == "-host" && a[3] == "-gateway") {
        unsigned d, g;
        if (!parse_ipv4(a[2], d) || !parse_ipv4(a[4], g)) {
            // Names the first address that does not parse.
            err("route: bad address: " + (parse_ipv4(a[2], d) ? a[4] : a[2]) + "\n");
            return 68;
        }
        const auto via = m.lookup(a[4]);
        // An existing /32 entry fails first. Otherwise the add happens only when the gateway
        // itself has a route, and the new host route takes that route's interface. A refused add
        // also reports File exists.
        if (m.routes.find(ipv4_text(d), 32) || (via && !m.routes.add({ipv4_text(d), 32, a[4], via->iface, true}))) {
            err("route: writing to routing socket: File exists\n");
            if (!quiet) out("add host " + a[2] + ": gateway " + a[4] + ": File exists\n");
            return 1;
        }
        // With no route to the gateway, nothing is added.
        if (!via) {
            err("route: writing to routing socket: Network is unreachable\n");
            return 1;
        }
        if (!quiet) out("add host " + a[2] + ": gateway " + a[4] + "\n");
        return 0;
    }
    if (a[0] == "add" && a.size() == 5 && a[1] == "-inet" && a[3] == "-interface") {
        std::string net;
        int prefix;
        if (!parse_cidr(a[2], net, prefix)) {
            err("route: bad address: " + a[2] + "\n");
            return 68;
        }
        // The interface must exist before a network route to it is added.
        if (m.find_iface(a[4]) == nullptr) {
            err("route: writing to routing socket: No such process\n");
            return 1;
        }
        if (!m.routes.add({net, prefix, "", a[4], false})) {
            err("route: writing to routing socket: File exists\n");
            return 1;
        }
        if (!quiet) out("add net " + a[2] + ": interface " + a[4] + "\n");
        return 0;
    }
    if (a[0] == "delete" && a.size() == 3 && a[1] == "-host") {
        unsigned d;
        // Only an entry that is a host route at /32 is removed. An unparsable address or a /32
        // network route answers not in table.
        const auto r = parse_ipv4(a[2], d) ? m.routes.find(ipv4_text(d), 32) : std::nullopt;
        if (r && r->host && m.routes.remove(r->dest, 32)) {
            if (!quiet) out("delete host " + a[2] + "\n");
            return 0;
        }
        err("route: writing to routing socket: not in table\n");
        if (!quiet) out("delete host " + a[2] + ": not in table\n");
        return 1;
    }
    return usage();
}

}  // namespace macsim
