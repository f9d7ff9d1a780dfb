/*
 * Builds a throwaway root under /tmp laid out the way relocated_paths expects, with each system
 * tool a symlink to the simulator binary, and tears it down again together with every process
 * started from it. Tests either hand paths() to in-process code or start the relocated daemon with
 * daemon_proc, talk to its socket through request, and then inspect what happened: files through
 * read, the tool calls the simulator appended to sim/calls.jsonl through calls and calls_of, and
 * the routes and machine text through machine. The constructor also makes this process a child
 * subreaper and exports MACSIM_STATE, so every daemon and tool spawned afterwards inherits the
 * simulator's state folder.
 */
#include "sim_root.h"

#include "relocated_paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kivtest {

namespace fs = std::filesystem;

// Yields the tool followed by each argument, each preceded by one space; for example, tool "route"
// with argv {"add", "x"} gives "route add x".
std::string call::joined() const {
    std::string s = tool;
    for (const auto& a : argv) s += " " + a;
    return s;
}

sim_root::sim_root() {
    char tmpl[] = "/tmp/kivh-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real folder name once this check
    // passes.
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Processes orphaned by a killed daemon come back to us to be reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    dir_ = tmpl;
    for (const char* sub : {"state", "bin", "sim", "sim/knobs", "etc", "etc/pf.anchors", "var-root"})
        fs::create_directories(dir_ + "/" + sub);
    // The uapi folder is created separately and then set to 0700 explicitly, so its mode does not
    // depend on the umask.
    fs::create_directory(dir_ + "/uapi");
    ::chmod((dir_ + "/uapi").c_str(), 0700);
    // Every tool path under bin points at the same simulator binary, and the recorded calls still
    // carry the tool's own name.
    for (const char* tool : {"route", "ifconfig", "pfctl", "scutil", "stat", "chown", "kill", "killall", "ping"})
        fs::create_symlink(MACSIM_BIN, dir_ + "/bin/" + tool);
    fs::create_symlink(AWG_STANDIN_BIN, dir_ + "/state/amneziawg-go");
    write("sim/uapi-dir", dir_ + "/uapi");
    // pf.conf starts with base anchor lines, so the daemon edits an existing file rather than
    // creating one.
    write("etc/pf.conf", "scrub-anchor \"com.apple/*\"\nanchor \"com.apple/*\"\nload anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n");
    ::setenv("MACSIM_STATE", sim_dir().c_str(), 1);
}

sim_root::~sim_root() {
    // Stop every process started from this root (tunnel stand-ins left by a
    // daemon that was killed), found by the path they were started under.
    for (const pid_t pid : processes_under_root()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);  // ours to reap: this process is their subreaper
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::vector<pid_t> sim_root::processes_under_root() const {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        // Only numeric /proc entries are processes; entries such as "self" are skipped before
        // their files are read.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string argv0;
        std::getline(in, argv0, '\0');
        if (argv0.rfind(dir_ + "/", 0) != 0) continue;
        std::ifstream st(entry.path() / "stat");
        std::string stat_line;
        std::getline(st, stat_line);
        const auto close = stat_line.rfind(')');
        if (close != std::string::npos && close + 2 < stat_line.size() && stat_line[close + 2] == 'Z') continue;
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

kiv::helper_paths sim_root::paths() const { return relocated_paths(dir_); }

// Each knob is one file under sim/knobs, and writing it again replaces the old value.
void sim_root::knob(const std::string& name, const std::string& value) const { write("sim/knobs/" + name, value); }

// Opens with trunc, so each write replaces the whole file; parent folders must already exist.
void sim_root::write(const std::string& path, const std::string& text) const {
    std::ofstream(dir_ + "/" + path, std::ios::binary | std::ios::trunc) << text;
}

// nullopt means the file could not be opened, which tells a missing file apart from an empty one.
std::optional<std::string> sim_root::read(const std::string& path) const {
    std::ifstream in(dir_ + "/" + path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void sim_root::write_config(const std::string& text) const { write("var-root/kiv.conf", text); }

// A missing log reads as an empty string, so the result is an empty vector instead of an error.
std::vector<std::string> sim_root::log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read("state/last.log").value_or(""));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

namespace {

// Reads a JSON string starting at s[i] == '"'; i ends after the closing quote.
std::string json_str(const std::string& s, std::size_t& i) {
    // i starts on the opening quote; the first increment steps past it, and the last one steps
    // past the closing quote.
    std::string out;
    ++i;
    while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char e = s[++i];
            if (e == 'n') out += '\n';
            else if (e == 't') out += '\t';
            else if (e == 'r') out += '\r';
            else if (e == 'u') {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 4), nullptr, 16));
                i += 4;
            } else out += e;
        } else {
            out += s[i];
        }
        ++i;
    }
    ++i;
    return out;
}

// Reads one JSON line by searching for the "tool", "argv" and "stdin" keys in that order, each
// search starting where the previous one stopped, and ignores every other key.
call parse_call(const std::string& line) {
    call c;
    std::size_t i = line.find("\"tool\":") + 7;
    c.tool = json_str(line, i);
    i = line.find("\"argv\":[", i) + 8;
    // Inside the array, each quoted item is read as a string and every other character (commas,
    // spaces) is skipped until the closing bracket.
    while (i < line.size() && line[i] != ']') {
        if (line[i] == '"') c.argv.push_back(json_str(line, i));
        else ++i;
    }
    i = line.find("\"stdin\":", i) + 8;
    if (i < line.size() && line[i] == '"') c.stdin_text = json_str(line, i);
    return c;
}

}  // namespace

// Blank lines are skipped, so a trailing newline adds no empty call; a missing log gives no calls
// at all.
std::vector<call> sim_root::calls() const {
    std::vector<call> out;
    std::istringstream in(read("sim/calls.jsonl").value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(parse_call(line));
    }
    return out;
}

// Keeps the recorded order and filters on the tool name alone.
std::vector<call> sim_root::calls_of(const std::string& tool) const {
    std::vector<call> out;
    for (auto& c : calls()) {
        if (c.tool == tool) out.push_back(c);
    }
    return out;
}

std::string sim_root::machine() const {
    // The routing table lives one route per file ("<dest>_<prefix>" holding
    // "<gateway> <interface> <type>"); shown as the "route" lines of machine.txt.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sim_dir() + "/routes", ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names) {
        const auto us = name.rfind('_');
        std::istringstream in(read("sim/routes/" + name).value_or(""));
        std::string gw, iface, type;
        if (us == std::string::npos || !(in >> gw >> iface >> type)) continue;
        text += "route " + name.substr(0, us) + "/" + name.substr(us + 1) + " " + gw + " " + iface + " " + type + "\n";
    }
    return text + read("sim/machine.txt").value_or("");
}

// Deleting the log means a later calls() shows only what ran after this point.
void sim_root::clear_calls() const { ::unlink((dir_ + "/sim/calls.jsonl").c_str()); }

// extra_args follow --root, so they are the relocated main's options, such as {"--watch-ms",
// "50"}.
daemon_proc::daemon_proc(const sim_root& root, std::vector<std::string> extra_args) {
    std::vector<std::string> args = {RELOCATED_HELPER_BIN, "--root", root.dir()};
    for (auto& a : extra_args) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err_path = root.dir() + "/daemon.stderr";
    // stderr is opened with O_APPEND, so a daemon restarted on the same root adds to daemon.stderr
    // rather than wiping what an earlier run wrote.
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start kiv-helper-relocated");
    // Ready once the start sequence has logged its last line.
    const bool up = wait_until(
        [&] {
            for (const auto& l : root.log_lines()) {
                if (l.find("kiv-helper v26 started on") != std::string::npos) return true;
            }
            return false;
        });
    if (!up) throw std::runtime_error("kiv-helper-relocated did not start listening");
}

// Destroying the object always kills the daemon unless wait_exit or stop has already cleared pid_.
daemon_proc::~daemon_proc() { stop(); }

// Yields the exit code, or 128 plus the signal number when the process was killed, so SIGKILL
// gives 137. nullopt means the process had not exited within timeout; pid_ is then kept, so stop
// or the destructor still kills it.
std::optional<int> daemon_proc::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ < 0) return std::nullopt;
    int status = 0;
    std::optional<int> result;
    wait_until(
        [&] {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            return false;
        },
        timeout);
    if (result) pid_ = -1;
    return result;
}

// Clearing pid_ makes a second stop, or the destructor after an explicit stop, do nothing.
void daemon_proc::stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// nullopt only when connect fails; otherwise the reply is whatever arrived before the server
// closed, an error, or the receive timeout, and it may be empty.
std::optional<std::string> request(const std::string& socket_path, const std::string& text, bool close_write,
                                   std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // Splits the milliseconds into seconds and microseconds; 1500ms becomes {1, 500000}.
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    if (!text.empty()) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    // Half-closing the socket lets a server that reads until end of input see the request as
    // complete.
    if (close_write) ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

// The child's argv[0] is dir_/owner, so processes_under_root finds it and the destructor kills it;
// if exec fails, the child exits with 127.
pid_t sim_root::start_owner() const {
    const std::string name = dir_ + "/owner";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sleep", name.c_str(), "infinity", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void kill_and_reap(pid_t pid) {
    // Without this guard, kill(0) would signal the whole process group and kill(-1) every process
    // this user may signal, for example a -1 from a failed fork.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// For example, "[kiv-helper][INFO][up] config: x" becomes "INFO up config: x". The 13 characters
// dropped are the "[kiv-helper][" prefix, and a line without the prefix or the closing brackets
// comes back unchanged.
std::string log_tail(const std::string& line) {
    // "[kiv-helper][LEVEL][component] message" -> "LEVEL component message"
    std::string s = line;
    if (s.rfind("[kiv-helper][", 0) != 0) return s;
    s = s.substr(13);
    const auto a = s.find("][");
    const auto b = s.find("] ", a);
    if (a == std::string::npos || b == std::string::npos) return line;
    return s.substr(0, a) + " " + s.substr(a + 2, b - a - 2) + " " + s.substr(b + 2);
}

// A line matches either in full or in its shortened form from log_tail, so tests can check either
// spelling.
bool contains_line(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines) {
        if (l == line || log_tail(l) == line) return true;
    }
    return false;
}

// The endpoint argument is the only part of the returned text that changes.
std::string sample_config(const std::string& endpoint) {
    return "[Interface]\n"
           "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
           "Address = 10.8.0.2/32\n"
           "DNS = 10.8.0.1\n"
           "MTU = 1360\n"
           "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 15\nS2 = 68\nH1 = 1106457265\nH2 = 249455488\nH3 = 1209847463\nH4 = 1646644382\n"
           "\n[Peer]\n"
           "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
           "PresharedKey = FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=\n"
           "Endpoint = " + endpoint + "\n"
           "AllowedIPs = 0.0.0.0/0\n"
           "PersistentKeepalive = 25\n";
}

}  // namespace kivtest
