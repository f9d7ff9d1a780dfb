#include "server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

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

// Serves one accepted connection; true when the daemon should end.
bool serve_connection(const helper_ctx& ctx, int conn) {
    auto line = read_request(conn, ctx.paths.request_timeout, ctx.paths.request_max_bytes);
    if (!line) {
        log_error(ctx.sink, "main", "client handler error: " + line.error().display());
        return false;
    }
    const auto req = parse_request_line(line.value());
    if (!req) return false;
    if (req->command != "status") log_info(ctx.sink, "socket", "command: " + req->line);
    const command_outcome outcome = run_command(ctx, *req);
    if (const int err = write_all(conn, outcome.reply); err != 0) {
        log_error(ctx.sink, "main", "client handler error: " + HelperError::io_errno(err).display());
        return false;
    }
    if (outcome.shutdown) {
        log_info(ctx.sink, "socket", "shutdown requested, exiting helper");
        remove_file_quietly(ctx.paths.socket_path);
        return true;
    }
    return false;
}

}  // namespace

void serve_helper(const helper_paths& paths) {
    // A client that hangs up before its reply must not end the daemon.
    ::signal(SIGPIPE, SIG_IGN);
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

    while (true) {
        reap_detached_children();
        const unique_fd conn(::accept4(bound.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn) {
            if (errno == EINTR) continue;
            log_error(ctx.sink, "main", "accept failed: " + os_error_text(errno));
            continue;
        }
        if (serve_connection(ctx, conn.get())) return;
    }
}

void helper_main() { serve_helper(helper_paths{}); }

}  // namespace kiv
