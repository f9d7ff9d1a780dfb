// Running system tools: always an argument list, never a shell; every
// descriptor of ours closes on exec and children get SIGPIPE back at default.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kiv {

struct command {
    std::string program;  // a bare name is looked up through the search path
    std::vector<std::string> args;
};

struct run_status {
    int start_errno = 0;      // non-zero: the program could not be started
    bool exited = false;      // ended normally (else by a signal)
    int code = 0;             // exit code when exited
    bool started() const { return start_errno == 0; }
    bool success() const { return started() && exited && code == 0; }
};

struct capture_result {
    run_status status;
    std::string out;
};

// Standard output collected, standard input empty, standard error discarded.
capture_result run_capture(const command& cmd);
// Standard output and error discarded, standard input the daemon's own.
run_status run_quiet(const command& cmd);
// Standard streams shared with the daemon.
run_status run_inherit(const command& cmd);
// Standard input fed from text through a pipe, output and error discarded.
run_status run_with_input(const command& cmd, const std::string& input);

// Starts a long-lived child with the daemon's standard streams and the given
// extra environment entries ("NAME=value"); it is recorded so that it can be
// reaped once it ends. Returns the pid or the start error number.
struct spawn_result {
    pid_t pid = -1;
    int start_errno = 0;
};
spawn_result spawn_detached(const command& cmd, const std::vector<std::string>& extra_env);
// Collects every recorded child that has ended, so none lingers as a zombie
// that a liveness probe would still find.
void reap_detached_children();
// Sends a signal to a recorded child and collects it when it ends.
void kill_detached_child(pid_t pid, int sig);

// How log lines show a tool run: Ok(Some(code)), Ok(None) or Err(...).
std::string run_outcome_text(const run_status& st);
// Some(code) or None.
std::string exit_status_text(const run_status& st);

}  // namespace kiv
