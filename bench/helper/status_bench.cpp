// "status" through the daemon's socket beside a plain Unix-socket echo server
// on the same machine: median round trip of many requests and their ratio,
// then status throughput with 8 clients at once. Both with nothing saved (no
// tool run) and with a running tunnel (one route probe and one UAPI query).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "sim_root.h"

using clock_type = std::chrono::steady_clock;

namespace {

// Takes the samples by value so sorting leaves the caller's vector untouched; it needs at least
// one sample, and for an even count it picks the upper middle, e.g. 2000 samples give index 1000,
// the 1001st smallest.
double median_us(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each request is timed on its own with the steady clock and recorded in microseconds, in request
// order.
std::vector<double> round_trips(const std::string& sock, int n) {
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        const auto t0 = clock_type::now();
        const auto r = kivtest::request(sock, "status\n");
        const auto t1 = clock_type::now();
        // A failed or empty reply is only reported; its time still goes into the samples and the
        // loop goes on.
        if (!r || r->empty()) std::fprintf(stderr, "request failed\n");
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    return us;
}

// Every client thread keeps sending "status" until the shared deadline, and only requests that got
// a reply are counted.
double throughput(const std::string& sock, int clients, std::chrono::seconds span) {
    std::atomic<long> done{0};
    const auto end = clock_type::now() + span;
    std::vector<std::thread> threads;
    const auto t0 = clock_type::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            while (clock_type::now() < end) {
                if (kivtest::request(sock, "status\n")) ++done;
            }
        });
    }
    for (auto& t : threads) t.join();
    // The rate divides by the time measured after every thread joined, so requests still running
    // at the deadline also lengthen the span they count against.
    return static_cast<double>(done) / std::chrono::duration<double>(clock_type::now() - t0).count();
}

// One connection at a time: read a line, write it back, close.
void echo_server(int listener, std::atomic<bool>& stop) {
    // The stop flag is read only between connections, since accept blocks; main therefore sends
    // one last request after setting it so this loop wakes and exits.
    while (!stop) {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) continue;
        char buf[8192];
        std::string line;
        ssize_t n;
        // Reads until a newline has arrived or the peer closes, then echoes everything read,
        // including any bytes after the newline.
        while ((n = ::read(c, buf, sizeof buf)) > 0) {
            line.append(buf, static_cast<std::size_t>(n));
            if (line.find('\n') != std::string::npos) break;
        }
        // One write whose result is ignored; a short write is not retried.
        [[maybe_unused]] auto w = ::write(c, line.data(), line.size());
        ::close(c);
    }
}

}  // namespace

int main() {
    kivtest::sim_root root;
    kivtest::daemon_proc daemon(root);
    const std::string sock = root.paths().socket_path;

    const std::string echo_path = root.dir() + "/echo.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, echo_path.c_str(), sizeof addr.sun_path - 1);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, SOMAXCONN);
    std::atomic<bool> stop{false};
    // std::ref passes the flag itself, so the thread sees the later store from main.
    std::thread echo(echo_server, listener, std::ref(stop));

    const int n = 2000;
    // Warms up only the daemon's socket; these samples are discarded.
    round_trips(sock, 100);  // warm up
    const double echo_med = median_us(round_trips(echo_path, n));
    const double idle_med = median_us(round_trips(sock, n));
    std::printf("round trip, median of %d: echo server %.1f us, status (nothing saved) %.1f us, ratio %.2f\n", n,
                echo_med, idle_med, idle_med / echo_med);
    std::printf("throughput, 8 clients for 3 s: status (nothing saved) %.0f req/s, echo %.0f req/s\n",
                throughput(sock, 8, std::chrono::seconds(3)), throughput(echo_path, 8, std::chrono::seconds(3)));

    // The tunnel is brought up only after the idle figures, so those runs have nothing saved.
    root.write_config(kivtest::sample_config());
    if (kivtest::request(sock, "up-no-antileak\n") != "ok\n") {
        std::fprintf(stderr, "bring-up failed\n");
        return 1;
    }
    // Fewer samples here, since each status with the tunnel up also runs a route probe and a UAPI
    // query.
    const int m = 500;
    const double up_med = median_us(round_trips(sock, m));
    std::printf("round trip, median of %d: status (tunnel up: route probe + UAPI query) %.1f us, ratio to echo %.2f\n", m,
                up_med, up_med / echo_med);
    std::printf("throughput, 8 clients for 3 s: status (tunnel up) %.0f req/s\n",
                throughput(sock, 8, std::chrono::seconds(3)));
    kivtest::request(sock, "down\n");

    // Setting stop before the final request matters: in the other order the server would loop back
    // into accept and join would wait forever.
    stop = true;
    kivtest::request(echo_path, "bye\n");
    echo.join();
    ::close(listener);
    return 0;
}
