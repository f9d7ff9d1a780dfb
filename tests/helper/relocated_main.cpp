// kiv-helper-relocated: the daemon's own serving code on a relocated root,
// for tests only (never installed). Usage:
//   kiv-helper-relocated --root DIR [--watch-ms N] [--stale-ms N]
//                        [--request-timeout-ms N] [--request-max N]
//                        [--log-max N] [--stop-grace-ms N]
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "relocated_paths.h"
#include "server.h"

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt;
    for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
    if (!opt.count("--root")) {
        std::cerr << "usage: kiv-helper-relocated --root DIR [options]\n";
        return 64;
    }
    kiv::helper_paths p = kivtest::relocated_paths(opt["--root"]);
    using ms = std::chrono::milliseconds;
    if (opt.count("--watch-ms")) p.owner_watch_interval = ms(std::atol(opt["--watch-ms"].c_str()));
    if (opt.count("--stale-ms")) p.lock_stale_after = ms(std::atol(opt["--stale-ms"].c_str()));
    if (opt.count("--request-timeout-ms")) p.request_timeout = ms(std::atol(opt["--request-timeout-ms"].c_str()));
    if (opt.count("--request-max")) p.request_max_bytes = static_cast<std::size_t>(std::atol(opt["--request-max"].c_str()));
    if (opt.count("--log-max")) p.log_max_bytes = static_cast<std::size_t>(std::atol(opt["--log-max"].c_str()));
    if (opt.count("--stop-grace-ms")) p.stop_grace = ms(std::atol(opt["--stop-grace-ms"].c_str()));
    kiv::serve_helper(p);
    return 0;
}
