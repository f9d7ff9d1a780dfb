#include "server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands.h"
#include "request.h"
#include "runner.h"
#include "state_files.h"
#include "text.h"
#include "uapi.h"

namespace kiv {

namespace {

int bind_control_socket(const helper_paths& paths, int& err) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (paths.socket_path.size() >= sizeof addr.sun_path) {
        err = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, paths.socket_path.c_str(), paths.socket_path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    // The socket file is born 0600, so no one else can connect before its
    // owner and mode are set.
    const mode_t old_mask = ::umask(0177);
    const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int bind_err = errno;
    ::umask(old_mask);
    if (rc != 0) {
        err = bind_err;
        ::close(fd);
        return -1;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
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
    int err = 0;
    if (!write_all_fd(conn, outcome.reply, err)) {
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
    int err = 0;
    const int listener = bind_control_socket(paths, err);
    if (listener < 0) {
        log_error(ctx.sink, "main", "failed to bind socket: " + os_error_text(err));
        remove_file_quietly(paths.socket_path);
        return;
    }
    set_socket_owner(ctx);
    std::string started = kHelperVersionLine;
    started.replace(started.find("{}"), 2, paths.socket_path);
    log_info(ctx.sink, "main", started);

    while (true) {
        reap_detached_children();
        const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR) continue;
            log_error(ctx.sink, "main", "accept failed: " + os_error_text(errno));
            continue;
        }
        const bool end = serve_connection(ctx, conn);
        ::close(conn);
        if (end) {
            ::close(listener);
            return;
        }
    }
}

void helper_main() { serve_helper(helper_paths{}); }

}  // namespace kiv
