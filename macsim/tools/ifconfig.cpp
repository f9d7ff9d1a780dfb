// ifconfig(8): "IF inet A A alias", "IF mtu N", "IF up", "IF down", and a
// listing of one or all interfaces.
#include "machine.h"
#include "tools.h"

namespace macsim {

namespace {
// Builds the listing text for one interface. A name starting with "utun" counts as a tunnel: that
// adds the point-to-point flag and prints each address as its own peer. Every address is shown
// with a host netmask.
std::string describe(const iface_entry& i) {
    const bool tun = i.name.rfind("utun", 0) == 0;
    std::string s = i.name + ": flags=" + (i.up ? "8051<UP," : "8050<") + (tun ? "POINTOPOINT," : "") +
                    (i.up ? "RUNNING," : "") + "MULTICAST> mtu " + std::to_string(i.mtu) + "\n";
    for (const auto& a : i.addrs)
        s += "\tinet " + a + (tun ? " --> " + a : std::string()) + " netmask 0xffffffff\n";
    return s;
}
}  // namespace

int tool_ifconfig(const args_t& a) {
    // The machine stays locked for the whole call, so a read-modify-save cannot interleave with
    // another tool's change.
    locked_machine lm;
    machine& m = lm.m();
    if (a.empty()) {
        for (const auto& i : m.ifaces) out(describe(i));
        return 0;
    }
    iface_entry* i = m.find_iface(a[0]);
    if (i == nullptr) {
        err("ifconfig: interface " + a[0] + " does not exist\n");
        return 1;
    }
    if (a.size() == 1) {
        out(describe(*i));
        return 0;
    }
    // Both addresses must parse as IPv4, but only the first is stored. Adding an address already
    // in the list leaves the list unchanged.
    if (a.size() == 5 && a[1] == "inet" && a[4] == "alias") {
        unsigned x;
        if (!parse_ipv4(a[2], x) || !parse_ipv4(a[3], x)) {
            err("ifconfig: " + a[2] + ": bad value\n");
            return 1;
        }
        bool have = false;
        for (const auto& addr : i->addrs) have = have || addr == a[2];
        if (!have) i->addrs.push_back(a[2]);
        lm.save();
        return 0;
    }
    if (a.size() == 3 && a[1] == "mtu") {
        // The five-digit cap keeps stoi from overflowing before the range test. So "1280" passes,
        // while "99999999999" and "70" are rejected.
        if (a[2].empty() || a[2].find_first_not_of("0123456789") != std::string::npos || a[2].size() > 5 ||
            std::stoi(a[2]) < 72 || std::stoi(a[2]) > 16384) {
            err("ifconfig: " + a[2] + ": bad value\n");
            return 1;
        }
        i->mtu = std::stoi(a[2]);
        lm.save();
        return 0;
    }
    if (a.size() == 2 && (a[1] == "up" || a[1] == "down")) {
        i->up = a[1] == "up";
        lm.save();
        return 0;
    }
    err("ifconfig: unsupported arguments\n");
    return 1;
}

}  // namespace macsim
