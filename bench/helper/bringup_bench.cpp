// Bring-up ("up-no-antileak") with 10, 100, 1,000 and 5,000 split-route
// entries against macsim, beside the cost of the same number of bare process
// spawns (/bin/true) from 16 threads, the floor the route workers can reach;
// and the daemon's peak memory (VmHWM) during the bring-up.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_root.h"

extern char** environ;
using clock_type = std::chrono::steady_clock;

namespace {

// n runs of a program from 16 threads, as the route workers run theirs.
double spawn_floor(int n, const std::vector<std::string>& (*args_for)(int)) {
    std::atomic<int> next{0};
    const int workers = std::min(n, 16);
    const auto t0 = clock_type::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            int i;
            while ((i = next++) < n) {
                const auto& args = args_for(i);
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

std::string g_route_tool;
const std::vector<std::string>& true_args(int) {
    static const std::vector<std::string> args = {"/bin/true"};
    return args;
}
const std::vector<std::string>& route_args(int i) {
    thread_local std::vector<std::string> args;
    args = {g_route_tool, "-q", "-n", "add", "-inet",
            "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24", "-interface", "en0"};
    return args;
}

std::string peak_rss(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 6));
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {10, 100, 1000, 5000};
    if (argc > 1) sizes = {std::atoi(argv[1])};
    std::printf("%7s %13s %16s %16s %15s %13s\n", "routes", "bring-up (s)", "bare spawns (s)", "macsim route (s)",
                "up - route (s)", "daemon VmHWM");
    for (const int n : sizes) {
        kivtest::sim_root root;
        std::string allowed;
        for (int i = 0; i < n; ++i)
            allowed += (i ? ", " : "") + std::string("10.") + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24";
        std::string cfg = kivtest::sample_config();
        cfg.replace(cfg.find("AllowedIPs = 0.0.0.0/0"), 22, "AllowedIPs = " + allowed);
        root.write_config(cfg);
        kivtest::daemon_proc daemon(root);
        const auto t0 = clock_type::now();
        const auto reply = kivtest::request(root.paths().socket_path, "up-no-antileak\n", true, std::chrono::seconds(3600));
        const double up = std::chrono::duration<double>(clock_type::now() - t0).count();
        const std::string rss = peak_rss(daemon.pid());
        if (reply != "ok\n") {
            std::fprintf(stderr, "bring-up with %d routes failed: %s\n", n, reply.value_or("<none>").c_str());
            return 1;
        }
        kivtest::request(root.paths().socket_path, "down\n");
        const double bare = spawn_floor(n, true_args);
        // The same route additions run straight against a fresh simulated machine.
        kivtest::sim_root tools_only;
        g_route_tool = tools_only.dir() + "/bin/route";
        const double routes = spawn_floor(n, route_args);
        std::printf("%7d %13.2f %16.2f %16.2f %15.2f %13s\n", n, up, bare, routes, up - routes, rss.c_str());
        std::fflush(stdout);
    }
    return 0;
}
