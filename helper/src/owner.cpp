/*
 * Ties the tunnel to the life of an owner process. start_owner_session records the owner's pid and
 * a token in "owner-session" and starts a detached watch thread. The thread polls every
 * owner_watch_interval and ends as soon as the file no longer holds its pid and token. When the
 * owner has exited, it takes the operation lock, runs tunnel_down and removes the file. The token
 * tells this session apart from a later one for the same pid.
 */
#include "owner.h"

#include <chrono>
#include <thread>

#include "lock.h"
#include "runner.h"
#include "state_files.h"
#include "teardown.h"
#include "text.h"

namespace kiv {

std::string make_owner_token(std::uint32_t pid) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // The token is pid and wall-clock milliseconds: pid 4242 at 5000 ms gives "4242-5000", and a
    // negative clock value is clamped to 0.
    return std::to_string(pid) + "-" + std::to_string(ms < 0 ? 0 : ms);
}

void start_owner_session(const helper_ctx& ctx, std::optional<std::uint32_t> owner) {
    const std::string path = ctx.paths.state_file("owner-session");
    // With no owner the file is removed, so any running watch sees a mismatch at its next check
    // and ends.
    if (!owner) {
        remove_file_quietly(path);
        return;
    }
    const std::string token = make_owner_token(*owner);
    const auto written = write_text_file(path, "pid=" + std::to_string(*owner) + "\n" + "token=" + token + "\n");
    // The thread is started even when the write failed; it then finds a file that does not hold
    // its token and ends at its first check.
    if (!written) log_warn(ctx.sink, "watchdog", "failed to write owner session: " + written.error().text);
    try {
        // std::thread stores its own copies of the paths, pid and token, so the thread does not
        // depend on ctx outliving this call.
        std::thread(owner_watchdog_thread, ctx.paths, *owner, token).detach();
    } catch (const std::system_error& e) {
        // Without a watch the tunnel simply has no owner; the daemon goes on.
        log_warn(ctx.sink, "watchdog", std::string("failed to start owner watch: ") + e.what());
    }
}

bool owner_session_matches(const helper_paths& paths, std::uint32_t pid, const std::string& token) {
    const auto text = read_utf8_file(paths.state_file("owner-session"));
    if (!text) return false;
    std::optional<std::uint32_t> file_pid;
    bool pid_seen = false;
    std::optional<std::string> file_token;
    for (std::string line : split_lines(*text)) {
        // A trailing CR is stripped. The token is trimmed, the pid text is parsed untrimmed, and
        // for duplicate keys the last line wins.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (starts_with(line, "pid=")) {
            pid_seen = true;
            file_pid = parse_u32(std::string_view(line).substr(4));
        } else if (starts_with(line, "token=")) {
            file_token = trimmed(std::string_view(line).substr(6));
        }
    }
    // Both the pid and the token must be present and equal; an unparsable pid fails the match.
    return pid_seen && file_pid && *file_pid == pid && file_token && *file_token == token;
}

bool owner_pid_alive(const helper_paths& paths, std::uint32_t pid) {
    // A non-zero exit from "kill -0" is taken as the owner being gone.
    return run_inherit({paths.bin_kill, {"-0", std::to_string(pid)}}).success();
}

void owner_watchdog_thread(helper_paths paths, std::uint32_t pid, std::string token) {
    // The thread builds its own context from the copied paths, with its own log sink.
    const helper_ctx ctx(std::move(paths));
    while (true) {
        std::this_thread::sleep_for(ctx.paths.owner_watch_interval);
        if (!owner_session_matches(ctx.paths, pid, token)) return;
        if (owner_pid_alive(ctx.paths, pid)) continue;
        // The probe takes a while; a newer session may have replaced ours meanwhile.
        if (!owner_session_matches(ctx.paths, pid, token)) return;
        break;
    }
    log_warn(ctx.sink, "watchdog", "owner pid " + std::to_string(pid) + " exited; releasing KIV tunnel");
    bool refusal_logged = false;
    while (true) {
        auto lock = acquire_operation_lock(ctx);
        if (lock) {
            // held keeps the lock through tunnel_down and the file removal, and releases it on
            // return.
            const OperationLock held = std::move(lock.value());
            if (!owner_session_matches(ctx.paths, pid, token)) return;  // superseded while we waited
            // The session is checked again after taking the lock, so a new "up" or "detach-owner"
            // that ran while the lock was awaited stops the teardown.
            tunnel_down(ctx, true);
            remove_file_quietly(ctx.paths.state_file("owner-session"));
            return;
        }
        // Another operation holds the lock. The session stays ours until a new
        // "up", a teardown or "detach-owner" replaces it, so try again; giving
        // up would leave the dead owner's tunnel up for good.
        if (!refusal_logged) log_warn(ctx.sink, "watchdog", "cleanup lock unavailable: " + lock.error().display());
        // The refusal is logged once per watch, not on every retry.
        refusal_logged = true;
        std::this_thread::sleep_for(ctx.paths.owner_watch_interval);
        // After each wait the session is checked again, so a replaced session ends the retries.
        if (!owner_session_matches(ctx.paths, pid, token)) return;
    }
}

}  // namespace kiv
