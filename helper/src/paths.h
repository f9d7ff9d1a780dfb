// Every absolute location the daemon uses, in one value. The shipped program
// uses the defaults below and nothing else; tests build their own value.
#pragma once

#include <chrono>
#include <string>

namespace kiv {

struct helper_paths {
    std::string state_dir = "/Library/Application Support/KIV VPN/helper";
    std::string socket_path = "/var/run/kiv-helper.sock";
    std::string uapi_dir = "/var/run/amneziawg";
    std::string config_fallback = "/var/root/.kiv/kiv.conf";
    std::string pf_conf = "/etc/pf.conf";
    std::string pf_anchor_file = "/etc/pf.anchors/com.tarnholm.antileak";

    // Tools without a folder are found through the search path, as the
    // platform's own daemons find them.
    std::string route = "route";
    std::string ifconfig = "ifconfig";
    std::string pfctl = "pfctl";
    std::string scutil = "scutil";
    std::string kill = "kill";
    std::string killall = "killall";
    std::string ping = "ping";
    std::string stat = "/usr/bin/stat";
    std::string chown = "/usr/sbin/chown";
    std::string bin_kill = "/bin/kill";

    // Timers that tests may shorten.
    std::chrono::milliseconds owner_watch_interval{2000};
    std::chrono::milliseconds lock_stale_after{60000};

    // Bounds on one request line, so a silent or endless client cannot hold
    // the one-at-a-time server.
    std::chrono::milliseconds request_timeout{5000};
    std::size_t request_max_bytes = 64 * 1024;

    // "last.log" turns over into "last.log.1" before it would pass this size.
    std::size_t log_max_bytes = 1024 * 1024;
    // How long a stop signal waits for the running operation: inside the
    // service manager's 3-second grace before it kills.
    std::chrono::milliseconds stop_grace{2500};

    std::string state_file(const char* name) const { return state_dir + "/" + name; }
    std::string tunnel_program() const { return state_dir + "/amneziawg-go"; }
    std::string uapi_socket(const std::string& iface) const { return uapi_dir + "/" + iface + ".sock"; }
};

// Built-in addresses shared by several operations. The two service addresses
// are placeholders from the documentation range until the service names its own.
inline constexpr const char* kServiceAddresses[2] = {"203.0.113.10", "203.0.113.11"};
inline constexpr const char* kPublicResolver = "1.1.1.1";
inline constexpr const char* kAnchorName = "com.tarnholm.antileak";
inline constexpr const char* kHelperVersionLine = "kiv-helper v26 started on {}";

}  // namespace kiv
