// macsim: one program that answers as route, ifconfig, pfctl, scutil, stat,
// chown, kill, killall, ping, launchctl, osascript and codesign, chosen by
// the name it was started under (a symlink) or by its first argument. Every call is appended to
// calls.jsonl in the state folder. Knobs in <state>/knobs:
//   <tool>.fail     lines "CODE [ARG...]": a call whose arguments begin with
//                   ARG... prints an error and exits with CODE, changing nothing
//   <tool>.replace  first line "[ARG...]", the rest is printed instead of the
//                   tool's own output for matching calls (exit 0)
//   <tool>.delay    lines "MS [ARG...]": a matching call waits MS milliseconds
//                   before it does its work (a slow system)
//   console-user    what "stat -f %Su /dev/console" prints (default "nobody")
//   osascript.cancel, osascript.error   see osascript.cpp
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "machine.h"
#include "tools.h"

namespace macsim {

void out(const std::string& s) { [[maybe_unused]] auto n = ::write(1, s.data(), s.size()); }
void err(const std::string& s) { [[maybe_unused]] auto n = ::write(2, s.data(), s.size()); }

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string x;
    while (in >> x) w.push_back(x);
    return w;
}

bool begins_with(const args_t& args, const std::vector<std::string>& prefix) {
    if (prefix.size() > args.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (args[i] != prefix[i]) return false;
    }
    return true;
}

// Returns an exit code when a knob decides the call.
std::optional<int> apply_knobs(const std::string& tool, const args_t& args) {
    if (const auto delay = knob(tool + ".delay")) {
        std::istringstream in(*delay);
        std::string line;
        while (std::getline(in, line)) {
            auto w = words(line);
            if (w.empty()) continue;
            const long ms = std::atol(w[0].c_str());
            w.erase(w.begin());
            if (begins_with(args, w)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                break;
            }
        }
    }
    if (const auto fail = knob(tool + ".fail")) {
        std::istringstream in(*fail);
        std::string line;
        while (std::getline(in, line)) {
            auto w = words(line);
            if (w.empty()) continue;
            const int code = std::atoi(w[0].c_str());
            w.erase(w.begin());
            if (begins_with(args, w)) {
                err(tool + ": injected failure\n");
                return code;
            }
        }
    }
    if (const auto rep = knob(tool + ".replace")) {
        const auto nl = rep->find('\n');
        const auto prefix = words(rep->substr(0, nl));
        if (begins_with(args, prefix)) {
            out(nl == std::string::npos ? "" : rep->substr(nl + 1));
            return 0;
        }
    }
    return std::nullopt;
}

std::string read_stdin() {
    std::string data;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    return data;
}

}  // namespace
}  // namespace macsim

int main(int argc, char** argv) {
    using namespace macsim;
    std::string tool = argv[0];
    if (const auto slash = tool.rfind('/'); slash != std::string::npos) tool = tool.substr(slash + 1);
    int first = 1;
    if (tool == "macsim") {
        if (argc < 2) {
            err("usage: macsim TOOL [ARG...]  (route ifconfig pfctl scutil stat chown kill killall ping "
                "launchctl osascript codesign)\n");
            return 64;
        }
        tool = argv[1];
        first = 2;
    }
    args_t args(argv + first, argv + argc);
    std::optional<std::string> input;
    if (tool == "scutil") input = read_stdin();
    log_call(tool, args, input);
    if (const auto code = apply_knobs(tool, args)) return *code;
    if (tool == "route") return tool_route(args);
    if (tool == "ifconfig") return tool_ifconfig(args);
    if (tool == "pfctl") return tool_pfctl(args);
    if (tool == "scutil") return tool_scutil(args, *input);
    if (tool == "stat") return tool_stat(args);
    if (tool == "chown") return tool_chown(args);
    if (tool == "kill") return tool_kill(args);
    if (tool == "killall") return tool_killall(args);
    if (tool == "ping") return tool_ping(args);
    if (tool == "launchctl") return tool_launchctl(args);
    if (tool == "osascript") return tool_osascript(args);
    if (tool == "codesign") return tool_codesign(args);
    err("macsim: unknown tool " + tool + "\n");
    return 127;
}
