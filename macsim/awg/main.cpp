// amneziawg-go stand-in. Started as "amneziawg-go -f utun" with
// WG_TUN_NAME_FILE in the environment, it takes the next free utunN of the
// simulated machine, writes the name into that file, serves the UAPI text
// protocol (set=1 / get=1) on <uapi folder>/utunN.sock, and on SIGTERM removes
// its socket and interface and exits 0. The UAPI folder is read from
// <state>/uapi-dir (default /var/run/amneziawg). Each request is logged to
// calls.jsonl as tool "amneziawg-go", argv ["uapi"], stdin = the request.
// Knobs in <state>/knobs:
//   awg.name-delay-ms, awg.socket-delay-ms  delay writing the name / socket
//   awg.no-name, awg.no-socket              never write them
//   awg.name                                write this text as the name instead
//   awg.errno                               answer every set with this errno
//   awg.hang-get, awg.hang-set              read the request, never answer
//   awg.ignore-term                         ignore SIGTERM (SIGKILL still works)
//   awg.stats                               lines "RX TX HANDSHAKE", one per peer, for get
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "machine.h"

using namespace macsim;

namespace {

// Set by the SIGTERM and SIGINT handler. The main loop, serve_connection and hang poll it between
// poll timeouts of 25 or 100 ms.
volatile sig_atomic_t g_term = 0;
void on_term(int) { g_term = 1; }

struct peer {
    std::string public_key, preshared_key, endpoint;
    std::vector<std::string> allowed;
    // Kept as text and reported as given; "0" when the request never sets it.
    std::string keepalive = "0";
    unsigned long long rx = 0, tx = 0, handshake = 0;
};

// The device state that get reports. A set request replaces it only after every line has passed
// validation.
struct device {
    std::string private_key;
    std::vector<std::string> interface_lines;  // AmneziaWG values as given
    std::vector<peer> peers;
};

bool is_hex_key(const std::string& v) {
    // Exactly 64 lowercase hex digits. Uppercase is refused.
    return v.size() == 64 && v.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool is_number(const std::string& v, unsigned long long max) {
    // Refusing more than 10 digits keeps stoull in range: "4294967295" passes with that max, and
    // "99999999999" is refused by length.
    if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoull(v) <= max;
}

bool is_endpoint(const std::string& v) {
    // Splits at the last colon so that "[::1]:51820" keeps the port apart. Only a bracketed host
    // is parsed as IPv6; any other host must pass parse_ipv4.
    const auto colon = v.rfind(':');
    if (colon == std::string::npos || !is_number(v.substr(colon + 1), 65535)) return false;
    std::string host = v.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        unsigned char buf[16];
        return inet_pton(AF_INET6, host.c_str(), buf) == 1;
    }
    unsigned a;
    return parse_ipv4(host, a);
}

bool is_allowed_ip(const std::string& v) {
    std::string net;
    int prefix;
    // A CIDR that parse_cidr accepts passes first. Otherwise it must be an IPv6 address with a
    // prefix of 0 to 128, and text without "/" fails.
    if (parse_cidr(v, net, prefix)) return true;
    const auto slash = v.find('/');
    unsigned char buf[16];
    if (slash == std::string::npos || inet_pton(AF_INET6, v.substr(0, slash).c_str(), buf) != 1) return false;
    return is_number(v.substr(slash + 1), 128);
}

// Applies a set request; returns the errno to answer.
int apply_set(device& dev, const std::vector<std::string>& lines) {
    // Works on a copy so that a bad line part way through leaves dev as it was. Every error
    // returns before the assignment at the end.
    device next = dev;
    peer* current = nullptr;
    // Starts at 1 to skip the "set=1" line.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto eq = lines[i].find('=');
        if (eq == std::string::npos) return EINVAL;
        const std::string k = lines[i].substr(0, eq), v = lines[i].substr(eq + 1);
        if (k == "private_key") {
            if (!is_hex_key(v)) return EINVAL;
            next.private_key = v;
        } else if (k == "replace_peers") {
            if (v != "true") return EINVAL;
            // Also drops peers given earlier in the same request, and clears current, so peer keys
            // must follow a new public_key.
            next.peers.clear();
            current = nullptr;
        } else if (k == "listen_port" || k == "fwmark") {
            // Validated but not stored; get always reports port 51820.
            if (!is_number(v, 65535)) return EINVAL;
        } else if (k == "jc" || k == "jmin" || k == "jmax" || k == "s1" || k == "s2" || k == "s3" || k == "s4" ||
                   k == "h1" || k == "h2" || k == "h3" || k == "h4") {
            // These interface values are refused once a peer has started. They are kept as given
            // so that get can echo them.
            if (current != nullptr || !is_number(v, 4294967295ULL)) return EINVAL;
            next.interface_lines.push_back(lines[i]);
        } else if (k == "i1" || k == "i2" || k == "i3" || k == "i4" || k == "i5") {
            if (current != nullptr) return EINVAL;
            next.interface_lines.push_back(lines[i]);
        } else if (k == "public_key") {
            if (!is_hex_key(v)) return EINVAL;
            next.peers.push_back(peer{});
            current = &next.peers.back();
            current->public_key = v;
        } else if (current == nullptr) {
            // Any peer key before the first public_key is refused.
            return EINVAL;
        } else if (k == "preshared_key") {
            if (!is_hex_key(v)) return EINVAL;
            current->preshared_key = v;
        } else if (k == "endpoint") {
            if (!is_endpoint(v)) return EINVAL;
            current->endpoint = v;
        } else if (k == "allowed_ip") {
            if (!is_allowed_ip(v)) return EINVAL;
            current->allowed.push_back(v);
        } else if (k == "persistent_keepalive_interval") {
            if (!is_number(v, 65535)) return EINVAL;
            current->keepalive = v;
        } else if (k == "replace_allowed_ips" || k == "remove" || k == "update_only") {
            // Accepted flags with no effect on the stored state.
            if (v != "true") return EINVAL;
        } else if (k == "protocol_version") {
            if (v != "1") return EINVAL;
        } else {
            return EINVAL;
        }
    }
    // A configured peer with an endpoint completes a handshake at once.
    const auto now = static_cast<unsigned long long>(::time(nullptr));
    // Each peer gets its first handshake only once. Since replace_peers rebuilds the list, a
    // replaced peer that has an endpoint is stamped with the current time again, with rx 92 and tx
    // 148.
    for (auto& p : next.peers) {
        if (!p.endpoint.empty() && p.handshake == 0) {
            p.handshake = now;
            p.rx = 92;
            p.tx = 148;
        }
    }
    dev = std::move(next);
    return 0;
}

std::string get_reply(const device& dev) {
    std::vector<peer> peers = dev.peers;
    // The awg.stats lines override the counters by position. Lines beyond the configured peers add
    // peers with a key of 63 zeros and the last digit of the index. A line without three numbers
    // is skipped and does not advance the index.
    if (const auto stats = knob("awg.stats")) {
        std::istringstream in(*stats);
        std::string line;
        std::size_t index = 0;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            peer p;
            if (!(ls >> p.rx >> p.tx >> p.handshake)) continue;
            if (index < peers.size()) {
                peers[index].rx = p.rx;
                peers[index].tx = p.tx;
                peers[index].handshake = p.handshake;
            } else {
                p.public_key = std::string(63, '0') + std::to_string(index % 10);
                peers.push_back(p);
            }
            ++index;
        }
    }
    std::string s;
    if (!dev.private_key.empty()) s += "private_key=" + dev.private_key + "\n";
    s += "listen_port=51820\n";
    for (const auto& l : dev.interface_lines) s += l + "\n";
    for (const auto& p : peers) {
        s += "public_key=" + p.public_key + "\n";
        if (!p.preshared_key.empty()) s += "preshared_key=" + p.preshared_key + "\n";
        if (!p.endpoint.empty()) s += "endpoint=" + p.endpoint + "\n";
        s += "last_handshake_time_sec=" + std::to_string(p.handshake) + "\n";
        s += "last_handshake_time_nsec=0\n";
        s += "tx_bytes=" + std::to_string(p.tx) + "\n";
        s += "rx_bytes=" + std::to_string(p.rx) + "\n";
        s += "persistent_keepalive_interval=" + p.keepalive + "\n";
        for (const auto& a : p.allowed) s += "allowed_ip=" + a + "\n";
    }
    s += "protocol_version=1\n";
    // The closing "errno=0" and blank line are what the helper's reader takes as the end of the
    // reply.
    return s + "errno=0\n\n";
}

void send_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        // MSG_NOSIGNAL, together with the ignored SIGPIPE, turns a vanished client into an error
        // return. Any send failure stops the reply silently.
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Waits, without answering, until the client goes away or we are told to end.
void hang(int fd) {
    while (!g_term) {
        pollfd p{fd, POLLIN, 0};
        // Wakes every 100 ms to check g_term. A recv of 0 or less means the client went away.
        if (::poll(&p, 1, 100) > 0) {
            char buf[256];
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
    }
}

void serve_connection(int fd, device& dev) {
    std::string data;
    char buf[4096];
    // The request ends with an empty line.
    while (data.find("\n\n") == std::string::npos && data != "\n") {
        pollfd p{fd, POLLIN, 0};
        const int pr = ::poll(&p, 1, 100);
        if (g_term) return;
        if (pr <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > (1u << 20)) return;
    }
    log_call("amneziawg-go", {"uapi"}, data);
    std::vector<std::string> lines;
    std::istringstream in(data);
    std::string line;
    while (std::getline(in, line) && !line.empty()) lines.push_back(line);
    // An empty request gets no answer; the caller then closes the connection.
    if (lines.empty()) return;
    if (lines[0] == "get=1") {
        if (knob("awg.hang-get")) return hang(fd);
        send_all(fd, get_reply(dev));
    } else if (lines[0] == "set=1") {
        if (knob("awg.hang-set")) return hang(fd);
        int code = apply_set(dev, lines);
        // awg.errno replaces the result whether the set passed or failed. A set that passed stays
        // applied.
        if (const auto forced = knob("awg.errno")) code = std::atoi(forced->c_str());
        send_all(fd, "errno=" + std::to_string(code) + "\n\n");
    } else {
        // Any other first line is answered with EINVAL.
        send_all(fd, "errno=" + std::to_string(EINVAL) + "\n\n");
    }
}

long knob_ms(const char* name) {
    const auto v = knob(name);
    // A missing knob means no delay. atol turns text that is not a number into 0.
    return v ? std::atol(v->c_str()) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Every start is logged, a start with bad arguments included.
    log_call("amneziawg-go", args, std::nullopt);
    if (args.size() != 2 || (args[0] != "-f" && args[0] != "--foreground")) {
        std::fprintf(stderr, "Usage: amneziawg-go [-f/--foreground] INTERFACE-NAME\n");
        return 2;
    }
    const char* name_file = std::getenv("WG_TUN_NAME_FILE");
    struct sigaction sa {};
    sa.sa_handler = on_term;
    // The handler only sets the flag. The loops notice it at their next poll timeout.
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string uapi_dir = "/var/run/amneziawg";
    if (const auto dir = read_file(state_path("uapi-dir"))) {
        uapi_dir = *dir;
        while (!uapi_dir.empty() && (uapi_dir.back() == '\n' || uapi_dir.back() == ' ')) uapi_dir.pop_back();
    }
    std::string iface;
    std::string sock_path;
    {
        locked_machine lm;
        // Takes the lowest unused number: with utun0 and utun1 present, it picks utun2. The
        // interface and this process's record, with its socket path, are registered before save.
        for (int n = 0;; ++n) {
            iface = "utun" + std::to_string(n);
            if (lm.m().find_iface(iface) == nullptr) break;
        }
        sock_path = uapi_dir + "/" + iface + ".sock";
        lm.m().ifaces.push_back({iface, false, 1500, {}});
        lm.m().procs.push_back({::getpid(), "amneziawg-go", iface, sock_path});
        lm.save();
    }

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto name_due = start + std::chrono::milliseconds(knob_ms("awg.name-delay-ms"));
    const auto socket_due = start + std::chrono::milliseconds(knob_ms("awg.socket-delay-ms"));
    // The name is never written when WG_TUN_NAME_FILE is unset or awg.no-name is set.
    bool name_done = knob("awg.no-name").has_value() || name_file == nullptr;
    bool socket_done = knob("awg.no-socket").has_value();
    int listener = -1;
    device dev;

    while (true) {
        if (g_term) {
            // With awg.ignore-term the flag is cleared and serving goes on, so only SIGKILL ends
            // the process.
            if (!knob("awg.ignore-term")) break;
            g_term = 0;
        }
        const auto now = clock::now();
        if (!socket_done && now >= socket_due) {
            socket_done = true;
            ::unlink(sock_path.c_str());
            listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
            // A 0077 umask during bind makes the socket file owner-only. The helper's uapi_connect
            // also requires the socket to have the owner it expects. The old mask is restored
            // right after.
            const mode_t old = ::umask(0077);
            const bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                            ::listen(listener, 16) == 0;
            ::umask(old);
            // On failure the error is reported and no listener is kept. The loop goes on, serving
            // nothing until it is told to end.
            if (!ok) {
                std::fprintf(stderr, "amneziawg-go: cannot serve %s: %s\n", sock_path.c_str(), std::strerror(errno));
                ::close(listener);
                listener = -1;
            }
        }
        if (!name_done && now >= name_due) {
            name_done = true;
            // The name is written with a newline; awg.name replaces it. The helper trims what it
            // reads.
            write_file(name_file, knob("awg.name").value_or(iface) + "\n");
        }
        pollfd p{listener, POLLIN, 0};
        // With no listener, poll is given zero descriptors and simply waits 25 ms, keeping the
        // loop's pace.
        const int pr = ::poll(&p, listener >= 0 ? 1 : 0, 25);
        if (pr > 0 && listener >= 0) {
            const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) {
                // Connections are served one at a time inside this loop. A hanging request holds
                // the loop until the client leaves or a termination signal arrives.
                serve_connection(conn, dev);
                ::close(conn);
            }
        }
    }
    // On exit the socket file is removed, then the interface and this process's record are removed
    // from the machine record and saved.
    if (listener >= 0) ::close(listener);
    ::unlink(sock_path.c_str());
    {
        locked_machine lm;
        lm.m().remove_iface(iface);
        auto& procs = lm.m().procs;
        for (auto it = procs.begin(); it != procs.end(); ++it) {
            // Only the first record with this process id is removed.
            if (it->pid == ::getpid()) {
                procs.erase(it);
                break;
            }
        }
        lm.save();
    }
    return 0;
}
