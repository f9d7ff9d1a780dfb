// The simulated macOS machine: routing table, interfaces, pf state, dynamic
// store and the tunnel processes started on it, kept as files in a state
// folder ($MACSIM_STATE, else /var/db/macsim) and changed only under one
// file lock so parallel tool calls stay consistent.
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

struct machine {
    std::vector<route_entry> routes;
    std::vector<iface_entry> ifaces;
    bool pf_enabled = false;
    int pf_tokens = 0;
    std::vector<proc_entry> procs;

    iface_entry* find_iface(const std::string& name);
    const route_entry* lookup(const std::string& addr) const;  // longest prefix
    const route_entry* default_route() const;
    void remove_iface(const std::string& name);  // and its routes, as the kernel does
};

// Holds the machine lock from construction to destruction; save() writes back.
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

// Knob files live in <state>/knobs.
std::optional<std::string> knob(const std::string& name);
std::optional<std::string> read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& text);

// Appends {"tool":...,"argv":[...],"stdin":...} to calls.jsonl.
void log_call(const std::string& tool, const std::vector<std::string>& argv, const std::optional<std::string>& input);
std::string json_string(const std::string& s);

}  // namespace macsim
