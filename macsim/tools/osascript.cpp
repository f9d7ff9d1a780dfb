// osascript(1) for the one form the installer uses:
//   osascript -e 'do shell script "TEXT" with administrator privileges'
// TEXT is an AppleScript string literal (\\ and \" are its escapes); it runs
// through /bin/bash -c as root, the administrator having agreed at once.
// Knobs: "osascript.cancel" (present) answers as a cancelled password prompt;
// "osascript.error" answers with its text as the failure.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "machine.h"
#include "tools.h"

namespace macsim {

namespace {

const std::string kPrefix = "do shell script \"";
const std::string kSuffix = "\" with administrator privileges";

// The script's position prefix the real tool puts before an error.
std::string position(const std::string& source) { return "0:" + std::to_string(source.size()) + ": "; }

std::optional<std::string> unescape_literal(const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"') return std::nullopt;
        if (c == '\\') {
            if (i + 1 >= body.size() || (body[i + 1] != '\\' && body[i + 1] != '"')) return std::nullopt;
            out += body[++i];
            continue;
        }
        out += c;
    }
    return out;
}

std::string trim_newlines(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Runs the script and collects both of its streams.
int run_shell(const std::string& script, std::string& out_text, std::string& err_text) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        // As root, whoever asked.
        if (::setgid(0) != 0 || ::setuid(0) != 0) ::_exit(126);
        const char* argv[] = {"/bin/bash", "-c", script.c_str(), nullptr};
        ::execv(argv[0], const_cast<char**>(argv));
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&out_text, &err_text};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[8192];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int tool_osascript(const args_t& a) {
    if (a.size() != 2 || a[0] != "-e") {
        err("usage: osascript -e 'do shell script \"...\" with administrator privileges'\n");
        return 1;
    }
    const std::string& source = a[1];
    const bool framed = source.size() >= kPrefix.size() + kSuffix.size() && source.rfind(kPrefix, 0) == 0 &&
                        source.compare(source.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
    const auto script =
        framed ? unescape_literal(source.substr(kPrefix.size(), source.size() - kPrefix.size() - kSuffix.size()))
               : std::nullopt;
    if (!script) {
        err(position(source) + "syntax error: A unknown token can’t go here. (-2740)\n");
        return 1;
    }
    if (knob("osascript.cancel")) {
        err(position(source) + "execution error: User canceled. (-128)\n");
        return 1;
    }
    if (const auto failure = knob("osascript.error")) {
        err(position(source) + "execution error: " + trim_newlines(*failure) + "\n");
        return 1;
    }
    std::string out_text, err_text;
    const int code = run_shell(*script, out_text, err_text);
    if (code < 0) {
        err(position(source) + "execution error: Could not run the shell. (-10810)\n");
        return 1;
    }
    if (code != 0) {
        std::string reason = trim_newlines(err_text);
        if (reason.empty()) reason = "The command exited with a non-zero status.";
        err(position(source) + "execution error: " + reason + " (" + std::to_string(code) + ")\n");
        return 1;
    }
    // The script's output is the result; the real tool ends lines with carriage returns.
    std::string result = trim_newlines(out_text);
    for (auto& c : result) {
        if (c == '\n') c = '\r';
    }
    out(result + "\n");
    return 0;
}

}  // namespace macsim
