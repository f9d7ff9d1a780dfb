/*
 * Starts system tools with posix_spawn and collects their results. spawn_setup prepares each
 * child's descriptors and signal state; the run_ functions spawn a tool and block until it ends,
 * while spawn_detached starts a long-lived child and records its pid in a mutex-guarded registry
 * that reap_detached_children and kill_detached_child consult later. run_outcome_text renders a
 * run_status for log lines.
 */
#include "runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "fd.h"

extern char** environ;

namespace kiv {

namespace {

// Pids from spawn_detached not yet collected; every access holds g_children_mutex.
std::mutex g_children_mutex;
std::vector<pid_t> g_children;

struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;

    // The daemon ignores SIGPIPE and blocks its stop signals, and a child would inherit both;
    // these attributes give each child SIGPIPE back at default and an empty mask.
    spawn_setup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &empty);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~spawn_setup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // Each helper only queues an action that posix_spawn carries out in the child before exec; the
    // daemon's own descriptors stay as they are.
    void null_in() { posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0); }
    void null_out(int fd) { posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0); }
    void dup_to(int from, int to) { posix_spawn_file_actions_adddup2(&actions, from, to); }
};

std::vector<char*> make_argv(const command& cmd) {
    std::vector<char*> argv;
    // The pointers borrow from cmd, which must outlive the spawn; the trailing null ends the list
    // as exec expects.
    argv.push_back(const_cast<char*>(cmd.program.c_str()));
    for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int do_spawn(pid_t& pid, const command& cmd, spawn_setup& s, char** envp) {
    auto argv = make_argv(cmd);
    // A name without a slash is looked up through PATH; with any slash the path is used as given.
    // Both calls return an error number rather than setting errno.
    if (cmd.program.find('/') == std::string::npos)
        return posix_spawnp(&pid, cmd.program.c_str(), &s.actions, &s.attr, argv.data(), envp);
    return posix_spawn(&pid, cmd.program.c_str(), &s.actions, &s.attr, argv.data(), envp);
}

run_status wait_child(pid_t pid) {
    run_status st;
    int wstatus = 0;
    // Retries only on EINTR. Any other wait failure leaves exited false while start_errno stays 0,
    // so the run counts as started but not successful; a child ended by a signal gives the same.
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            st.exited = false;
            return st;
        }
    }
    if (WIFEXITED(wstatus)) {
        st.exited = true;
        st.code = WEXITSTATUS(wstatus);
    }
    return st;
}

// Kind names for the Err(...) log text; any value not listed becomes Uncategorized.
const char* error_kind_name(int err) {
    switch (err) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case ETXTBSY: return "ExecutableFileBusy";
        case ENOMEM: return "OutOfMemory";
        case EAGAIN: return "WouldBlock";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case E2BIG: return "ArgumentListTooLong";
        case EINVAL: return "InvalidInput";
        default: return "Uncategorized";
    }
}

}  // namespace

capture_result run_capture(const command& cmd) {
    capture_result result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.status.start_errno = errno;
        return result;
    }
    const unique_fd read_end(fds[0]);
    unique_fd write_end(fds[1]);
    spawn_setup s;
    s.null_in();
    s.dup_to(write_end.get(), 1);
    s.null_out(2);
    pid_t pid = -1;
    const int rc = do_spawn(pid, cmd, s, environ);
    // The parent drops its write end right after spawning; otherwise the read below would never
    // see end of stream, because the parent would still hold a writer.
    write_end.reset();
    if (rc != 0) {
        result.status.start_errno = rc;
        return result;
    }
    // A read error only cuts the output short; the tool is waited for either way.
    result.out = read_all(read_end.get(), result.out.max_size()).data;
    result.status = wait_child(pid);
    return result;
}

namespace {

run_status spawn_and_wait(const command& cmd, spawn_setup& s) {
    pid_t pid = -1;
    const int rc = do_spawn(pid, cmd, s, environ);
    if (rc != 0) {
        run_status st;
        st.start_errno = rc;
        return st;
    }
    return wait_child(pid);
}

}  // namespace

run_status run_quiet(const command& cmd) {
    spawn_setup s;
    s.null_out(1);
    s.null_out(2);
    return spawn_and_wait(cmd, s);
}

run_status run_inherit(const command& cmd) {
    spawn_setup s;
    return spawn_and_wait(cmd, s);
}

run_status run_with_input(const command& cmd, const std::string& input) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run_status st;
        st.start_errno = errno;
        return st;
    }
    unique_fd read_end(fds[0]);
    unique_fd write_end(fds[1]);
    spawn_setup s;
    s.dup_to(read_end.get(), 0);
    s.null_out(1);
    s.null_out(2);
    pid_t pid = -1;
    const int rc = do_spawn(pid, cmd, s, environ);
    // The child now holds the only read end, and closing the write end after the input is written
    // gives it end of stream before it is waited for.
    read_end.reset();
    if (rc != 0) {
        run_status st;
        st.start_errno = rc;
        return st;
    }
    write_all(write_end.get(), input);  // a write failure is ignored
    write_end.reset();
    return wait_child(pid);
}

spawn_result spawn_detached(const command& cmd, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env_store;
    // Copies the daemon's environment minus any variable an extra entry names, then appends the
    // extras, so "NAME=new" replaces "NAME=old" rather than appearing beside it.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        const bool replaced = std::any_of(extra_env.begin(), extra_env.end(), [&](const std::string& x) {
            return x.substr(0, x.find('=')) == name;
        });
        if (!replaced) env_store.push_back(entry);
    }
    for (const auto& x : extra_env) env_store.push_back(x);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    spawn_setup s;
    spawn_result result;
    // Hold the registry across the spawn so a concurrent reap cannot miss it.
    std::lock_guard<std::mutex> guard(g_children_mutex);
    const int rc = do_spawn(result.pid, cmd, s, envp.data());
    if (rc != 0) {
        result.pid = -1;
        result.start_errno = rc;
        return result;
    }
    g_children.push_back(result.pid);
    return result;
}

void reap_detached_children() {
    std::lock_guard<std::mutex> guard(g_children_mutex);
    // Collected without blocking: a running child gives 0 and stays recorded; one that has ended,
    // or is no longer a child (ECHILD), is dropped.
    g_children.erase(std::remove_if(g_children.begin(), g_children.end(),
                                    [](pid_t pid) {
                                        int wstatus = 0;
                                        const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
                                        return r == pid || (r < 0 && errno == ECHILD);
                                    }),
                     g_children.end());
}

void kill_detached_child(pid_t pid, int sig) {
    {
        std::lock_guard<std::mutex> guard(g_children_mutex);
        // Only recorded pids are signalled, and the check and the kill share the lock, so a reap
        // cannot collect the child and free its pid in between.
        if (std::find(g_children.begin(), g_children.end(), pid) == g_children.end()) return;
        ::kill(pid, sig);
    }
    // Only SIGKILL is waited for here, outside the lock so reaping is not held up; after any other
    // signal the child is left for reap_detached_children.
    if (sig == SIGKILL) {
        int wstatus = 0;
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> guard(g_children_mutex);
        g_children.erase(std::remove(g_children.begin(), g_children.end(), pid), g_children.end());
    }
}

std::string run_outcome_text(const run_status& st) {
    if (!st.started()) {
        char buf[256];
        const char* msg = strerror_r(st.start_errno, buf, sizeof buf);
        return std::string("Err(Os { code: ") + std::to_string(st.start_errno) + ", kind: " +
               error_kind_name(st.start_errno) + ", message: \"" + msg + "\" })";
    }
    // A tool exiting with 1 gives "Ok(Some(1))" and one ended by a signal "Ok(None)"; a program
    // that cannot be found gives an Err with kind NotFound.
    return "Ok(" + exit_status_text(st) + ")";
}

std::string exit_status_text(const run_status& st) {
    if (st.exited) return "Some(" + std::to_string(st.code) + ")";
    return "None";
}

}  // namespace kiv
