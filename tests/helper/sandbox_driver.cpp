// kiv-helper-sandbox-driver: runs inside macsim-sandbox. Starts the shipped
// kiv-helper (no arguments, its built-in paths), drives it through
// /var/run/kiv-helper.sock and writes what it saw to OUT_DIR/transcript.
//   kiv-helper-sandbox-driver KIV_HELPER OUT_DIR
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "sim_root.h"

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with 64 for wrong usage and with 2 when the helper cannot be started.
    if (argc != 3) return 64;
    const std::string helper = argv[1], out = argv[2];
    std::ofstream transcript(out + "/transcript", std::ios::trunc);
    const std::string sock = "/var/run/kiv-helper.sock";
    const std::string state = "/Library/Application Support/KIV VPN/helper";

    {
        // The config is written before the helper starts, at the path the helper reads when
        // running as root.
        std::ofstream conf("/var/root/.kiv/kiv.conf");
        conf << kivtest::sample_config();
    }

    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err_path = out + "/helper.stderr";
    // The helper's stderr goes to a file in the output folder.
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* child_argv[] = {const_cast<char*>(helper.c_str()), nullptr};
    if (::posix_spawn(&pid, helper.c_str(), &fa, nullptr, child_argv, environ) != 0) return 2;
    posix_spawn_file_actions_destroy(&fa);

    // The helper counts as listening once its start line shows up in last.log.
    const bool listening = kivtest::wait_until(
        [&] { return slurp(state + "/last.log").find("kiv-helper v26 started on /var/run/kiv-helper.sock") != std::string::npos; });
    transcript << "listening=" << (listening ? "yes" : "no") << "\n";
    struct stat st;
    // Only the permission bits are printed, in octal, so mode 0600 appears as "socket_mode=600".
    if (::stat(sock.c_str(), &st) == 0) transcript << "socket_mode=" << std::oct << (st.st_mode & 0777) << std::dec << "\n";

    // Commands run in a fixed order; "up" carries this driver's pid as the owner.
    for (const char* cmd : {"up owner_pid=" , "status", "diagnostics", "down", "status", "shutdown"}) {
        std::string line = cmd;
        if (line == "up owner_pid=") line += std::to_string(::getpid());
        const auto reply = kivtest::request(sock, line + "\n");
        // A failed connect is written as "<no connection>" so the next step still runs.
        transcript << "> " << line << "\n" << (reply ? *reply : std::string("<no connection>\n"));
        // After "up", the interface name, anti-leak state and pf files are copied into the
        // transcript.
        if (line.rfind("up ", 0) == 0) {
            transcript << "utun.name=" << slurp(state + "/utun.name") << "\n";
            transcript << "antileak.active=" << slurp(state + "/antileak.active");
            transcript << "pf.conf=" << slurp("/etc/pf.conf");
            transcript << "anchor=" << slurp("/etc/pf.anchors/com.tarnholm.antileak");
        }
    }
    int status = 0;
    // After "shutdown" the helper should exit by itself; if it does not, it is killed and its exit
    // shows as "none".
    const bool ended = kivtest::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    transcript << "helper_exit=" << (ended && WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "none") << "\n";
    // Checks whether the helper removed its socket when it exited.
    transcript << "socket_left=" << (::access(sock.c_str(), F_OK) == 0 ? "yes" : "no") << "\n";
    transcript << "--- last.log\n" << slurp(state + "/last.log");
    return 0;
}
