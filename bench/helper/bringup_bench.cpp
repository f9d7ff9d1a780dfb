// Bring-up ("up-no-antileak") through the daemon's socket against macsim with 10, 100 and
// 1,000 split routes and with the service's realistic smart-routing list, beside what the
// route workers cannot beat: the same number of bare process spawns (/bin/true) from as
// many threads as the daemon has workers. Also the same route additions straight against
// macsim (the stand-in's own cost), and the daemon's peak memory (VmHWM) over the run.
//
// Goals: bring-up at most 1.3 times the bare spawns, daemon peak RSS at most 4 MiB.
//   bench_helper_bringup [ROUTES]   one size only; without it every row
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SplitRoutes.h"
#include "sim_root.h"

extern char** environ;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int kRouteWorkers = 16;  // the daemon's most

// Runs argv_of(i) for i in [0, n) from min(n, 16) threads, as the route workers do.
template <typename ArgvOf>
double spawn_floor(int n, ArgvOf argv_of) {
    std::atomic<int> next{0};
    const int workers = std::min(n, kRouteWorkers);
    const auto t0 = clock_type::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            int i;
            while ((i = next++) < n) {
                const std::vector<std::string> args = argv_of(i);
                std::vector<char*> argv;
                for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                pid_t pid;
                if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) ::waitpid(pid, nullptr, 0);
            }
        });
    }
    for (auto& t : threads) t.join();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

long peak_rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

std::vector<std::string> numbered_routes(int n) {
    std::vector<std::string> routes;
    for (int i = 0; i < n; ++i)
        routes.push_back("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24");
    return routes;
}

struct row {
    std::string name;
    std::vector<std::string> routes;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<row> rows;
    if (argc > 1) {
        rows.push_back({argv[1], numbered_routes(std::atoi(argv[1]))});
    } else {
        for (const int n : {10, 100, 1000}) rows.push_back({std::to_string(n), numbered_routes(n)});
        rows.push_back({"smart", kivemu::outsideBypassRegion()});
    }
    std::printf("%7s %7s %13s %12s %10s %14s %13s %11s\n", "list", "routes", "bring-up (s)", "spawns (s)",
                "up/spawns", "macsim route", "VmHWM (KiB)", "goals met");
    bool all_met = true;
    for (const row& r : rows) {
        const int n = static_cast<int>(r.routes.size());
        kivtest::sim_root root;
        std::string allowed;
        for (const auto& route : r.routes) allowed += (allowed.empty() ? "" : ", ") + route;
        std::string cfg = kivtest::sample_config();
        cfg.replace(cfg.find("AllowedIPs = 0.0.0.0/0"), 22, "AllowedIPs = " + allowed);
        root.write_config(cfg);
        kivtest::daemon_proc daemon(root);
        const auto t0 = clock_type::now();
        const auto reply = kivtest::request(root.paths().socket_path, "up-no-antileak\n", true, std::chrono::seconds(3600));
        const double up = std::chrono::duration<double>(clock_type::now() - t0).count();
        const long rss = peak_rss_kib(daemon.pid());
        if (reply != "ok\n") {
            std::fprintf(stderr, "bring-up with %d routes failed: %s\n", n, reply.value_or("<none>").c_str());
            return 1;
        }
        kivtest::request(root.paths().socket_path, "down\n");

        const double bare = spawn_floor(n, [](int) { return std::vector<std::string>{"/bin/true"}; });
        // The same additions straight against a fresh simulated machine.
        kivtest::sim_root tools_only;
        const std::string route_tool = tools_only.dir() + "/bin/route";
        const double macsim_routes = spawn_floor(n, [&](int i) {
            return std::vector<std::string>{route_tool, "-q", "-n", "add", "-inet", r.routes[static_cast<std::size_t>(i)],
                                            "-interface", "en0"};
        });
        const bool met = up <= 1.3 * bare && rss >= 0 && rss <= 4096;
        all_met = all_met && met;
        std::printf("%7s %7d %13.2f %12.2f %10.2f %14.2f %13ld %11s\n", r.name.c_str(), n, up, bare, up / bare,
                    macsim_routes, rss, met ? "yes" : "no");
        std::fflush(stdout);
    }
    std::printf("%s\n", all_met ? "every goal met" : "some goals not met");
    return 0;
}
