// The simulated macOS machine: routing table, interfaces, pf state, dynamic
// store and the tunnel processes started on it, kept as files in a state
// folder ($MACSIM_STATE, else /var/db/macsim) and changed only under one
// file lock so parallel tool calls stay consistent.
//
// "machine.txt" holds the interfaces, pf and the tunnel processes; the routing
// table is one file per route in "routes/", so adding, finding or deleting a
// route costs the same whatever the table's size. A "machine.txt" written with
// "route" lines (a test setting a machine up) replaces the whole table when it
// is next loaded.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace macsim {

std::string state_dir();
std::string state_path(const std::string& name);

struct route_entry {
    std::string dest;   // dotted network or host address
    int prefix = 32;    // 0 for default
    std::string gateway;  // empty for an interface route
    std::string iface;
    bool host = false;
};

struct iface_entry {
    std::string name;
    bool up = false;
    int mtu = 1500;
    std::vector<std::string> addrs;
};

struct proc_entry {
    pid_t pid = 0;
    std::string name;
    std::string iface;
    std::string socket_path;
};

// The routing table in "routes/": one file per destination and prefix, named
// "<dest>_<prefix>", holding "<gateway or -> <interface> <host|net>". Used only
// under the machine lock.
class route_table {
public:
    std::optional<route_entry> find(const std::string& dest, int prefix) const;
    // False when a route to that destination and prefix exists already.
    bool add(const route_entry& r);
    bool remove(const std::string& dest, int prefix);
    std::optional<route_entry> lookup(const std::string& addr) const;  // longest prefix: at most 33 look-ups
    std::optional<route_entry> default_route() const { return find("0.0.0.0", 0); }
    void remove_iface(const std::string& name);  // reads the whole table
    std::vector<route_entry> all() const;          // reads the whole table
    void replace_all(const std::vector<route_entry>& routes);
};

struct machine {
    route_table routes;
    std::vector<iface_entry> ifaces;
    bool pf_enabled = false;
    int pf_tokens = 0;
    std::vector<proc_entry> procs;

    iface_entry* find_iface(const std::string& name);
    std::optional<route_entry> lookup(const std::string& addr) const { return routes.lookup(addr); }
    void remove_iface(const std::string& name);  // and its routes, as the kernel does
};


// Holds the machine lock from construction to destruction; save() writes the
// interfaces, pf and processes back (route changes are written as they happen).
class locked_machine {
public:
    locked_machine();
    ~locked_machine();
    locked_machine(const locked_machine&) = delete;
    locked_machine& operator=(const locked_machine&) = delete;
    machine& m() { return m_; }
    void save();

private:
    int lock_fd_ = -1;
    machine m_;
};

machine default_machine();
bool parse_ipv4(const std::string& s, unsigned& out);
std::string ipv4_text(unsigned a);
bool parse_cidr(const std::string& s, std::string& net, int& prefix);
bool process_alive(pid_t pid);  // exists and is not a zombie

int open_creating_folder(const std::string& path, const std::string& folder, int flags);

// Knob files live in <state>/knobs.
std::optional<std::string> knob(const std::string& name);
std::optional<std::string> read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& text);

// Appends {"tool":...,"argv":[...],"stdin":...} to calls.jsonl.
void log_call(const std::string& tool, const std::vector<std::string>& argv, const std::optional<std::string>& input);
std::string json_string(const std::string& s);

}  // namespace macsim
