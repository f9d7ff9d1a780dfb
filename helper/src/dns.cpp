/*
 * Publishes the tunnel's DNS servers and IPv4 addresses to the macOS dynamic store as two entries
 * under a per-interface service key, and removes them again. scutil_dns_script filters its inputs
 * and builds the whole script text, and run_scutil pipes that text into scutil as standard input.
 * configure_scutil_dns and remove_scutil_dns run scutil only when iface_name_ok accepts the name,
 * but both write their info line either way.
 */
#include "dns.h"

#include <algorithm>

#include "checks.h"
#include "runner.h"
#include "state_files.h"

namespace kiv {

namespace {
void run_scutil(const helper_ctx& ctx, const std::string& script) {
    run_with_input({ctx.paths.scutil, {}}, script);
}
}  // namespace

std::string scutil_dns_script(const helper_ctx& ctx, const std::string& iface, const std::vector<std::string>& dns_servers,
                              const std::vector<std::string>& addresses) {
    // Only IP literals are kept; anything else, such as a host name, is logged and dropped rather
    // than written into the store.
    std::vector<std::string> servers;
    for (const auto& s : dns_servers) {
        if (is_ip_literal(s)) {
            servers.push_back(s);
        } else {
            log_warn(ctx.sink, "dns", "skipped DNS server " + s + ": not an IP address");
        }
    }
    if (std::find(servers.begin(), servers.end(), kPublicResolver) == servers.end()) servers.emplace_back(kPublicResolver);
    std::vector<std::string> addrs;
    for (const auto& item : addresses) {
        const std::string a = item.substr(0, item.find('/'));
        if (is_ipv4_literal(a)) {
            addrs.push_back(a);
        } else {
            log_warn(ctx.sink, "dns", "skipped interface address " + item + ": not an IPv4 address");
        }
    }
    std::string script = "open\n";
    script += "d.init\nd.add ServerAddresses *";
    for (const auto& s : servers) script += " " + s;
    script += "\nd.add SupplementalMatchDomains * \"\"\n";
    script += "set State:/Network/Service/kiv-helper-" + iface + "/DNS\n";
    script += "d.init\n";
    script += "d.add InterfaceName " + iface + "\n";
    script += "d.add Addresses *";
    for (const auto& a : addrs) script += " " + a;
    script += "\nd.add SubnetMasks *";
    // One host mask is written per kept address, so the Addresses and SubnetMasks arrays pair up
    // index by index.
    for (std::size_t i = 0; i < addrs.size(); ++i) script += " 255.255.255.255";
    script += "\nset State:/Network/Service/kiv-helper-" + iface + "/IPv4\n";
    script += "close\n";
    return script;
}

void configure_scutil_dns(const helper_ctx& ctx, const std::string& iface, const std::vector<std::string>& dns_servers,
                          const std::vector<std::string>& addresses) {
    // The name is checked here because it is spliced into the store keys.
    if (iface_name_ok(iface)) run_scutil(ctx, scutil_dns_script(ctx, iface, dns_servers, addresses));
    log_info(ctx.sink, "dns", "configured DNS via scutil for " + iface);
}

void remove_scutil_dns(const helper_ctx& ctx, const std::string& iface) {
    if (iface_name_ok(iface)) {
        // Both keys written by configure_scutil_dns, DNS and IPv4, are removed in one scutil
        // session.
        run_scutil(ctx, "open\nremove State:/Network/Service/kiv-helper-" + iface + "/DNS\nremove State:/Network/Service/kiv-helper-" +
                            iface + "/IPv4\nclose\n");
    }
    log_info(ctx.sink, "dns", "removed scutil DNS keys for " + iface);
}

}  // namespace kiv
