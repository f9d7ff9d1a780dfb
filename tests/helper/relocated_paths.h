// The helper's locations under one test root; shared by the in-process tests
// and kiv-helper-relocated so both run the daemon on the same layout.
#pragma once

#include <string>

#include "paths.h"

namespace kivtest {

inline kiv::helper_paths relocated_paths(const std::string& root) {
    kiv::helper_paths p;
    p.state_dir = root + "/state";
    p.socket_path = root + "/kiv-helper.sock";
    p.uapi_dir = root + "/uapi";
    p.config_fallback = root + "/var-root/kiv.conf";
    p.pf_conf = root + "/etc/pf.conf";
    p.pf_anchor_file = root + "/etc/pf.anchors/com.tarnholm.antileak";
    const std::string bin = root + "/bin/";
    p.route = bin + "route";
    p.ifconfig = bin + "ifconfig";
    p.pfctl = bin + "pfctl";
    p.scutil = bin + "scutil";
    p.kill = bin + "kill";
    p.killall = bin + "killall";
    p.ping = bin + "ping";
    p.stat = bin + "stat";
    p.chown = bin + "chown";
    p.bin_kill = bin + "kill";
    return p;
}

}  // namespace kivtest
