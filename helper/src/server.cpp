#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "activity.h"
#include "commands.h"
#include "fd.h"
#include "request.h"
#include "runner.h"
#include "state_files.h"
#include "text.h"
#include "uapi.h"

namespace kiv {

namespace {

// The listening socket, or the error number.
struct bind_result {
    unique_fd fd;
    int err = 0;
};

bind_result bind_control_socket(const helper_paths& paths) {
    bind_result r;
    sockaddr_un addr;
    if (!unix_address(paths.socket_path, addr)) {
        r.err = ENAMETOOLONG;
        return r;
    }
    unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        r.err = errno;
        return r;
    }
    // The socket file is born 0600, so no one else can connect before its
    // owner and mode are set.
    const mode_t old_mask = ::umask(0177);
    const int rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int bind_err = errno;
    ::umask(old_mask);
    if (rc != 0) {
        r.err = bind_err;
        return r;
    }
    if (::listen(fd.get(), SOMAXCONN) != 0) {
        r.err = errno;
        return r;
    }
    r.fd = std::move(fd);
    return r;
}

void set_socket_owner(const helper_ctx& ctx) {
    const auto& paths = ctx.paths;
    const auto r = run_capture({paths.stat, {"-f", "%Su", "/dev/console"}});
    std::string user;
    if (r.status.success()) user = trimmed(utf8_lossy(r.out));
    if (user.empty() || user == "root") {
        log_warn(ctx.sink, "main", "could not determine active console user for helper socket ownership");
    } else {
        const auto st = run_quiet({paths.chown, {user + ":staff", paths.socket_path}});
        if (!st.success()) log_warn(ctx.sink, "main", "failed to chown helper socket to " + user + ":staff");
    }
    struct stat st;
    if (::stat(paths.socket_path.c_str(), &st) == 0 && ::chmod(paths.socket_path.c_str(), 0600) != 0)
        log_warn(ctx.sink, "main", "failed to chmod helper socket: " + os_error_text(errno));
}

// Whether the client has closed its end: nothing it asked for can reach it.
bool client_hung_up(int conn) {
    pollfd p{conn, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// Serves one accepted connection; true when the daemon should end.
bool serve_connection(const helper_ctx& ctx, repeat_filter& errors, int conn) {
    auto line = read_request(conn, ctx.paths.request_timeout, ctx.paths.request_max_bytes);
    if (!line) {
        errors.error(ctx.sink, "main", "client handler error: " + line.error().display());
        return false;
    }
    const auto req = parse_request_line(line.value());
    if (!req) return false;
    const activity::scope busy;
    if (req->command != "status") log_info(ctx.sink, "socket", "command: " + log_quote(req->line));
    const command_outcome outcome = run_command(ctx, *req, [conn] { return client_hung_up(conn); });
    // A client that hung up is not written to; the line is the one the write would give.
    const int err = outcome.client_gone ? EPIPE : write_all(conn, outcome.reply);
    if (err != 0) {
        errors.error(ctx.sink, "main", "client handler error: " + HelperError::io_errno(err).display());
        return false;
    }
    if (outcome.shutdown) {
        log_info(ctx.sink, "socket", "shutdown requested, exiting helper");
        errors.flush(ctx.sink);
        remove_file_quietly(ctx.paths.socket_path);
        return true;
    }
    return false;
}

// Waits for SIGTERM or SIGINT (blocked in every thread), lets the operation
// at work finish within the grace, then removes the socket and ends the
// process. Threads still running (owner watches) end with it.
void stop_on_signal(helper_ctx ctx, std::shared_ptr<repeat_filter> errors, sigset_t signals, int wake) {
    int sig = 0;
    while (::sigwait(&signals, &sig) != 0) {
    }
    log_info(ctx.sink, "main", "stop requested by signal " + std::to_string(sig));
    activity::request_stop();
    [[maybe_unused]] const auto n = ::write(wake, "x", 1);
    if (!activity::wait_idle(ctx.paths.stop_grace))
        log_warn(ctx.sink, "main", "operation still running after the stop grace; exiting anyway");
    errors->flush(ctx.sink);
    remove_file_quietly(ctx.paths.socket_path);
    log_info(ctx.sink, "main", "helper stopped");
    ::_exit(0);
}

}  // namespace

void serve_helper(const helper_paths& paths) {
    // A client that hangs up before its reply must not end the daemon.
    ::signal(SIGPIPE, SIG_IGN);
    // Stop signals go to one thread only, which lets the running operation
    // finish; every thread started later inherits the mask, tools get it cleared.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    create_dirs(paths.state_dir);
    prepare_uapi_dir(paths);
    const helper_ctx ctx(paths);
    remove_file_quietly(paths.socket_path);
    const auto bound = bind_control_socket(paths);
    if (!bound.fd) {
        log_error(ctx.sink, "main", "failed to bind socket: " + os_error_text(bound.err));
        remove_file_quietly(paths.socket_path);
        return;
    }
    set_socket_owner(ctx);
    std::string started = kHelperVersionLine;
    started.replace(started.find("{}"), 2, paths.socket_path);
    log_info(ctx.sink, "main", started);

    auto errors = std::make_shared<repeat_filter>(std::chrono::seconds(10));
    int wake_fds[2];
    if (::pipe2(wake_fds, O_CLOEXEC) != 0) {
        log_error(ctx.sink, "main", "failed to start: " + os_error_text(errno));
        remove_file_quietly(paths.socket_path);
        return;
    }
    const unique_fd wake(wake_fds[0]);
    try {
        // Owns copies of all it uses: it may outlive this function's frame.
        std::thread(stop_on_signal, ctx, errors, stop_signals, wake_fds[1]).detach();
    } catch (const std::system_error& e) {
        // Without it a stop signal cannot be delivered at all: end as if stopped.
        log_error(ctx.sink, "main", std::string("failed to start: ") + e.what());
        remove_file_quietly(paths.socket_path);
        return;
    }

    while (!activity::stop_requested()) {
        reap_detached_children();
        pollfd p[2] = {{bound.fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (activity::stop_requested() || (p[1].revents & POLLIN) != 0) break;
        const unique_fd conn(::accept4(bound.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn) {
            if (errno == EINTR) continue;
            errors->error(ctx.sink, "main", "accept failed: " + os_error_text(errno));
            continue;
        }
        if (serve_connection(ctx, *errors, conn.get())) return;
    }
    // Stopping: no new connection is taken; the stopping thread ends the process.
    while (true) ::pause();
}

void helper_main() { serve_helper(helper_paths{}); }

}  // namespace kiv
