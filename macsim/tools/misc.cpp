// stat(1) for the console user, chown(8), kill(1), killall(1) and ping(8).
// kill signals real processes; killall only the tunnel processes started on
// this simulated machine, so parallel machines never touch each other.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "machine.h"
#include "tools.h"

namespace macsim {

namespace {

// Known names map to signals; otherwise one or two digits are taken as a number. So "9" gives 9,
// while "123" or "USR1" give -1, which callers report as unknown.
int signal_number(const std::string& s) {
    if (s == "TERM") return SIGTERM;
    if (s == "KILL") return SIGKILL;
    if (s == "INT") return SIGINT;
    if (s == "HUP") return SIGHUP;
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() <= 2) return std::stoi(s);
    return -1;
}

bool parse_pid(const std::string& s, pid_t& pid) {
    // Only values from 1 through 2147483647 pass, so 0 and negative values, which kill(2) applies
    // to process groups, are never accepted.
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    const long v = std::stol(s);
    if (v <= 0 || v > 0x7fffffff) return false;
    pid = static_cast<pid_t>(v);
    return true;
}

// The id of a name in /etc/passwd or /etc/group (third field). Read directly
// rather than through the name service, so the tools link statically.
std::optional<unsigned long> account_id(const char* file, const std::string& name) {
    const auto text = read_file(file);
    if (!text || name.empty()) return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        // The first line beginning with "name:" decides the result. For "root:x:0:0:..." and the
        // name "root", a is the colon after "x", b is the next colon, and the id is "0". A
        // matching line with no third field, or with a non-numeric id, gives nothing.
        if (line.rfind(name + ":", 0) != 0) continue;
        const auto a = line.find(':', name.size() + 1);
        if (a == std::string::npos) return std::nullopt;
        const auto b = line.find(':', a + 1);
        const std::string id = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return std::stoul(id);
    }
    return std::nullopt;
}

std::string comm_of(pid_t pid) {
    // An unreadable comm file gives an empty name, which matches no target; the kernel's trailing
    // newline is removed.
    auto c = read_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
    while (!c.empty() && (c.back() == '\n')) c.pop_back();
    return c;
}

}  // namespace

int tool_stat(const args_t& a) {
    if (a.size() == 3 && a[0] == "-f" && a[1] == "%Su" && a[2] == "/dev/console") {
        // Trailing newlines and spaces are trimmed from the knob so exactly one newline is
        // printed.
        std::string user = knob("console-user").value_or("nobody");
        while (!user.empty() && (user.back() == '\n' || user.back() == ' ')) user.pop_back();
        out(user + "\n");
        return 0;
    }
    err("stat: only \"-f %Su /dev/console\" is simulated\n");
    return 1;
}

int tool_chown(const args_t& a) {
    if (a.size() != 2) {
        err("usage: chown [-fhv] [-R [-H | -L | -P]] owner[:group] file ...\n");
        return 1;
    }
    const auto colon = a[0].find(':');
    // With no colon, the whole argument is the user. With no colon, or with "user:", the group is
    // left unchanged, since gid -1 tells chown(2) not to change it.
    const std::string user = a[0].substr(0, colon);
    const std::string group_name = colon == std::string::npos ? "" : a[0].substr(colon + 1);
    const auto uid = account_id("/etc/passwd", user);
    if (!uid) {
        err("chown: " + user + ": illegal user name\n");
        return 1;
    }
    gid_t gid = static_cast<gid_t>(-1);
    if (!group_name.empty()) {
        const auto found = account_id("/etc/group", group_name);
        if (!found) {
            err("chown: " + group_name + ": illegal group name\n");
            return 1;
        }
        gid = static_cast<gid_t>(*found);
    }
    if (::chown(a[1].c_str(), static_cast<uid_t>(*uid), gid) != 0) {
        err("chown: " + a[1] + ": " + std::strerror(errno) + "\n");
        return 1;
    }
    return 0;
}

int tool_kill(const args_t& a) {
    int sig = SIGTERM;
    std::size_t i = 0;
    // A first argument like "-KILL" or "-9" selects the signal. A lone "-" is treated as a process
    // id and rejected.
    if (!a.empty() && a[0].size() > 1 && a[0][0] == '-') {
        sig = signal_number(a[0].substr(1));
        if (sig < 0) {
            err("kill: unknown signal " + a[0].substr(1) + "\n");
            return 2;
        }
        i = 1;
    }
    if (i >= a.size()) {
        err("usage: kill [-s signal_name] pid ...\n");
        return 2;
    }
    // Every pid is tried even after a failure. rc holds the code of the last error: 2 for a bad
    // pid, 1 for a failed kill.
    int rc = 0;
    for (; i < a.size(); ++i) {
        pid_t pid;
        if (!parse_pid(a[i], pid)) {
            err("kill: illegal process id: " + a[i] + "\n");
            rc = 2;
            continue;
        }
        if (::kill(pid, sig) != 0) {
            err("kill: " + a[i] + ": " + std::strerror(errno) + "\n");
            rc = 1;
        }
    }
    return rc;
}

int tool_killall(const args_t& a) {
    if (a.size() != 2 || a[0].size() < 2 || a[0][0] != '-') {
        err("usage: killall [-signal] procname ...\n");
        return 2;
    }
    const int sig = signal_number(a[0].substr(1));
    if (sig < 0) {
        err("killall: unknown signal " + a[0].substr(1) + "\n");
        return 2;
    }
    std::vector<pid_t> targets;
    {
        locked_machine lm;
        for (const auto& p : lm.m().procs) {
            // A recorded process counts only if its name matches and its live comm matches too.
            // The kernel cuts comm to 15 characters, hence the substr. This means a pid reused by
            // another program is skipped. The machine lock is released before any signal is sent.
            if (p.name == a[1] && comm_of(p.pid) == a[1].substr(0, 15)) targets.push_back(p.pid);
        }
    }
    int signalled = 0;
    for (const pid_t pid : targets) {
        if (::kill(pid, sig) == 0) ++signalled;
    }
    // Success needs at least one signal delivered; targets that have already exited do not count.
    if (signalled == 0) {
        err("No matching processes were found\n");
        return 1;
    }
    return 0;
}

int tool_ping(const args_t& a) {
    if (a.empty()) {
        err("usage: ping [-q] [-c count] [-W waittime] host\n");
        return 64;
    }
    // Only the last argument is used, as the host; any options before it are accepted and ignored.
    const std::string& host = a.back();
    locked_machine lm;
    const auto r = lm.m().lookup(host);
    const iface_entry* i = r ? lm.m().find_iface(r->iface) : nullptr;
    // The host is reachable only when the route lookup names an existing interface that is up.
    // Otherwise one lost packet is reported and the exit code is 2.
    if (!r || i == nullptr || !i->up) {
        err("ping: sendto: No route to host\n");
        out("PING " + host + " (" + host + "): 56 data bytes\n\n--- " + host +
            " ping statistics ---\n1 packets transmitted, 0 packets received, 100.0% packet loss\n");
        return 2;
    }
    out("PING " + host + " (" + host + "): 56 data bytes\n\n--- " + host +
        " ping statistics ---\n1 packets transmitted, 1 packets received, 0.0% packet loss\n"
        "round-trip min/avg/max/stddev = 12.000/12.000/12.000/0.000 ms\n");
    return 0;
}

}  // namespace macsim
