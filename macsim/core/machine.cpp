/*
 * Keeps the simulated machine's state as files under a state folder and gives each tool call a
 * locked view of it. locked_machine takes an exclusive flock on "machine.lock" and loads
 * "machine.txt", or the defaults if it is missing. It then drops tunnel processes found dead,
 * along with their interfaces and routes, and saves if anything changed; after that, interface, pf
 * and process edits reach disk only through save(). Routes skip "machine.txt": route_table reads
 * and writes one file per route at once, so it relies on the caller holding the lock. Helpers
 * parse dotted IPv4 and CIDR text, and log_call appends one JSON line per call under its own
 * flock.
 */
#include "machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace macsim {

std::string state_dir() {
    const char* env = std::getenv("MACSIM_STATE");
    // An empty MACSIM_STATE counts as unset, so the fallback folder is used.
    return (env != nullptr && *env != '\0') ? env : "/var/db/macsim";
}

std::string state_path(const std::string& name) { return state_dir() + "/" + name; }

// Only a failed open gives nullopt; a read error partway through returns the bytes read so far.
std::optional<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return data;
}

bool write_file(const std::string& path, const std::string& text) {
    // The pid in the temporary name keeps writers in different processes off each other's temp
    // file, and the rename then replaces path in one step, so readers see the old text or the new
    // text whole.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A short write counts as failure, and the rename is then skipped, so path keeps its previous
    // content.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Opens a file, creating its folder only when it is missing: every tool call
// opens a few files, and a call should cost little more than starting a tool.
int open_creating_folder(const std::string& path, const std::string& folder, int flags) {
    int fd = ::open(path.c_str(), flags, 0644);
    // Only one folder level is created, so folder's parent must exist; mkdir's result is ignored,
    // so if another process made the folder first the retry still opens the file.
    if (fd < 0 && errno == ENOENT) {
        ::mkdir(folder.c_str(), 0755);
        fd = ::open(path.c_str(), flags, 0644);
    }
    return fd;
}

std::optional<std::string> knob(const std::string& name) { return read_file(state_path("knobs/" + name)); }

bool parse_ipv4(const std::string& s, unsigned& out) {
    unsigned parts[4];
    int n = 0;
    std::size_t i = 0;
    while (n < 4) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        unsigned v = 0;
        std::size_t digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
            if (++digits > 3 || v > 255) return false;
            ++i;
        }
        parts[n++] = v;
        if (n < 4) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
    }
    if (i != s.size()) return false;
    // out is assigned only on success.
    out = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
    return true;
}

std::string ipv4_text(unsigned a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
           std::to_string(a & 255);
}

bool parse_cidr(const std::string& s, std::string& net, int& prefix) {
    const auto slash = s.find('/');
    unsigned a;
    if (!parse_ipv4(s.substr(0, slash), a)) return false;
    prefix = 32;
    if (slash != std::string::npos) {
        const std::string p = s.substr(slash + 1);
        if (p.empty() || p.size() > 2 || p.find_first_not_of("0123456789") != std::string::npos) return false;
        prefix = std::stoi(p);
        if (prefix > 32) return false;
    }
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined in C++.
    const unsigned mask = prefix == 0 ? 0 : (~0u << (32 - prefix));
    net = ipv4_text(a & mask);
    return true;
}

// The state letter is taken two characters after the last ')' because the command name in
// parentheses may itself contain spaces or ')'. Zombie (Z) and dead (X) count as gone, and so does
// an unreadable stat file.
bool process_alive(pid_t pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return false;
    const char state = (*stat)[close + 2];
    return state != 'Z' && state != 'X';
}

// The pointer points into ifaces and is invalid once the vector is reassigned, as remove_iface
// does.
iface_entry* machine::find_iface(const std::string& name) {
    for (auto& i : ifaces) {
        if (i.name == name) return &i;
    }
    return nullptr;
}

// Route files on the interface go first; the other interfaces keep their order, and an unknown
// name only touches routes.
void machine::remove_iface(const std::string& name) {
    routes.remove_iface(name);
    std::vector<iface_entry> left;
    for (auto& i : ifaces) {
        if (i.name != name) left.push_back(i);
    }
    ifaces = std::move(left);
}

namespace {

std::string routes_dir() { return state_path("routes"); }

std::string route_file(const std::string& dest, int prefix) {
    return routes_dir() + "/" + dest + "_" + std::to_string(prefix);
}

std::string route_line(const route_entry& r) {
    // An empty gateway is written as "-", so every line keeps three fields, for example "- en0
    // net".
    return (r.gateway.empty() ? std::string("-") : r.gateway) + " " + r.iface + " " + (r.host ? "host" : "net") + "\n";
}

std::optional<route_entry> read_route(const std::string& dest, int prefix) {
    const auto text = read_file(route_file(dest, prefix));
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string gw, iface, type;
    // A file with fewer than three fields reads as no route.
    if (!(in >> gw >> iface >> type)) return std::nullopt;
    return route_entry{dest, prefix, gw == "-" ? "" : gw, iface, type == "host"};
}

}  // namespace

std::optional<route_entry> route_table::find(const std::string& dest, int prefix) const {
    return read_route(dest, prefix);
}

bool route_table::add(const route_entry& r) {
    const std::string path = route_file(r.dest, r.prefix);
    // O_EXCL makes the open fail when the file already exists, which is how add reports a
    // duplicate, with the check and the creation in one step.
    const int fd = open_creating_folder(path, routes_dir(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string line = route_line(r);
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
    return true;
}

// False when no such route file exists or the unlink fails.
bool route_table::remove(const std::string& dest, int prefix) { return ::unlink(route_file(dest, prefix).c_str()) == 0; }

std::optional<route_entry> route_table::lookup(const std::string& addr) const {
    unsigned a;
    if (!parse_ipv4(addr, a)) return std::nullopt;
    for (int prefix = 32; prefix >= 0; --prefix) {
        const unsigned mask = prefix == 0 ? 0 : (~0u << (32 - prefix));
        if (auto r = read_route(ipv4_text(a & mask), prefix)) return r;
    }
    return std::nullopt;
}

std::vector<route_entry> route_table::all() const {
    std::vector<route_entry> out;
    DIR* dir = ::opendir(routes_dir().c_str());
    if (dir == nullptr) return out;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Requiring '_' skips "." and "..".
        if (name.find('_') != std::string::npos) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // Splits at the last '_', the one before the prefix.
        const auto us = name.rfind('_');
        if (auto r = read_route(name.substr(0, us), std::atoi(name.c_str() + us + 1))) out.push_back(*r);
    }
    return out;
}

void route_table::remove_iface(const std::string& name) {
    for (const auto& r : all()) {
        if (r.iface == name) remove(r.dest, r.prefix);
    }
}

// Every existing route file is removed before adding; a second entry with the same destination and
// prefix fails in add, so the first one stays.
void route_table::replace_all(const std::vector<route_entry>& routes) {
    for (const auto& r : all()) remove(r.dest, r.prefix);
    for (const auto& r : routes) add(r);
}

namespace {
std::vector<route_entry> default_routes() {
    return {{"0.0.0.0", 0, "192.168.1.1", "en0", false},
            {"192.168.1.0", 24, "", "en0", false},
            {"127.0.0.0", 8, "", "lo0", false}};
}
}  // namespace

// Holds no routes itself; the constructor writes default_routes to disk when "machine.txt" is
// missing.
machine default_machine() {
    machine m;
    m.ifaces = {{"lo0", true, 16384, {"127.0.0.1"}}, {"en0", true, 1500, {"192.168.1.20"}}};
    return m;
}

namespace {

std::string join(const std::vector<std::string>& v) {
    // An empty list becomes "-" so the field stays on its line; split_commas turns "-" back into
    // an empty list.
    if (v.empty()) return "-";
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
    return out;
}

std::vector<std::string> split_commas(const std::string& s) {
    std::vector<std::string> out;
    if (s == "-") return out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(item);
    return out;
}

// The machine of "machine.txt"; its "route" lines, if any, go to routes.
machine parse_machine(const std::string& text, std::vector<route_entry>& routes, bool& had_routes) {
    machine m;
    // Tells the caller whether the route table must be replaced.
    had_routes = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        // Blank lines and unknown kinds are skipped.
        ls >> kind;
        if (kind == "route") {
            std::string dest, gw, iface, type;
            ls >> dest >> gw >> iface >> type;
            route_entry r;
            // Stores the masked network, matching how route files are named.
            parse_cidr(dest, r.dest, r.prefix);
            r.gateway = gw == "-" ? "" : gw;
            r.iface = iface;
            r.host = type == "host";
            routes.push_back(r);
            had_routes = true;
        } else if (kind == "iface") {
            iface_entry i;
            std::string state, addrs;
            // Fields come in the order format_machine writes them.
            ls >> i.name >> state >> i.mtu >> addrs;
            i.up = state == "up";
            i.addrs = split_commas(addrs);
            m.ifaces.push_back(i);
        } else if (kind == "pf") {
            // For example "pf 1 3" reads as enabled with 3 tokens.
            ls >> m.pf_enabled >> m.pf_tokens;
        } else if (kind == "proc") {
            proc_entry p;
            ls >> p.pid >> p.name >> p.iface >> p.socket_path;
            m.procs.push_back(p);
        }
    }
    return m;
}

// Writes no route lines, so a saved "machine.txt" never replaces the route table on a later load.
std::string format_machine(const machine& m) {
    std::string out;
    for (const auto& i : m.ifaces)
        out += "iface " + i.name + " " + (i.up ? "up" : "down") + " " + std::to_string(i.mtu) + " " + join(i.addrs) + "\n";
    out += "pf " + std::to_string(m.pf_enabled ? 1 : 0) + " " + std::to_string(m.pf_tokens) + "\n";
    for (const auto& p : m.procs)
        out += "proc " + std::to_string(p.pid) + " " + p.name + " " + p.iface + " " + p.socket_path + "\n";
    return out;
}

}  // namespace

locked_machine::locked_machine() {
    // The lock is taken before anything is read, so the whole load, check and save happens under
    // it. If flock fails with anything but EINTR, the constructor goes on.
    lock_fd_ = open_creating_folder(state_path("machine.lock"), state_dir(), O_RDWR | O_CREAT | O_CLOEXEC);
    if (lock_fd_ >= 0) {
        while (::flock(lock_fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    const auto text = read_file(state_path("machine.txt"));
    std::vector<route_entry> routes;
    bool had_routes = false;
    m_ = text ? parse_machine(*text, routes, had_routes) : default_machine();
    // A missing file (first run) or route lines both mean the disk must be rewritten.
    bool changed = !text || had_routes;
    if (!text) m_.routes.replace_all(default_routes());
    // The save below writes "machine.txt" without route lines, so this replacement happens only
    // once per such file.
    if (had_routes) m_.routes.replace_all(routes);
    // A tunnel process that died takes its interface and routes with it,
    // as the kernel would.
    std::vector<proc_entry> alive;
    for (const auto& p : m_.procs) {
        if (process_alive(p.pid)) {
            alive.push_back(p);
        } else {
            // Removes the interface and its route files too.
            m_.remove_iface(p.iface);
            if (!p.socket_path.empty()) ::unlink(p.socket_path.c_str());
            changed = true;
        }
    }
    m_.procs = alive;
    if (changed) save();
}

// Closing the descriptor releases the flock; nothing is saved here, so changes not passed to
// save() are lost.
locked_machine::~locked_machine() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void locked_machine::save() { write_file(state_path("machine.txt"), format_machine(m_)); }

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Builds the whole line first and writes it with one write on an O_APPEND descriptor while holding
// an exclusive flock. This keeps lines from parallel calls from interleaving. Absent input becomes
// JSON null, and a failed open drops the entry silently.
void log_call(const std::string& tool, const std::vector<std::string>& argv, const std::optional<std::string>& input) {
    std::string line = "{\"tool\":" + json_string(tool) + ",\"argv\":[";
    for (std::size_t i = 0; i < argv.size(); ++i) line += (i ? "," : "") + json_string(argv[i]);
    line += "],\"stdin\":" + (input ? json_string(*input) : std::string("null")) + "}\n";
    const int fd = open_creating_folder(state_path("calls.jsonl"), state_dir(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace macsim
