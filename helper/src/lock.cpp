/*
 * Serialises daemon operations with a lock file created exclusively. acquire_operation_lock
 * refuses once a stop is requested, classifies any existing file through read_lock_state, removes
 * a stale or orphaned one, creates a new file and records its pid in it. The returned
 * OperationLock holds an activity scope and unlinks the file when it is destroyed.
 * operation_in_progress is true only for a live lock.
 */
#include "lock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "fd.h"
#include "state_files.h"
#include "text.h"

namespace kiv {

namespace {

// missing means no file. orphaned means the recorded helper is gone. future means the mtime is
// later than now. stale means older than lock_stale_after. live covers everything else.
enum class lock_state { missing, live, stale, future, orphaned };

// The process id a lock file recorded, when it holds one.
std::optional<pid_t> recorded_pid(const std::string& path) {
    const auto text = read_utf8_file(path);
    if (!text) return std::nullopt;
    for (const auto& line : split_lines(*text)) {
        // Only the first "pid=" line counts; if it is malformed, later lines are not read.
        if (!starts_with(line, "pid=")) continue;
        const auto pid = parse_u32(trimmed(std::string_view(line).substr(4)));
        // The range 1..INT_MAX keeps the cast positive; pid 0 or a negative value would make kill
        // address a process group.
        if (pid && *pid > 0 && *pid <= static_cast<std::uint32_t>(INT_MAX)) return static_cast<pid_t>(*pid);
        return std::nullopt;
    }
    return std::nullopt;
}

lock_state read_lock_state(const helper_paths& paths) {
    const std::string path = paths.state_file("operation.lock");
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return lock_state::missing;
    // A helper that ended in the middle of an operation left its lock behind:
    // nobody will release it, so it need not age.
    if (const auto pid = recorded_pid(path); pid && *pid != ::getpid() && !is_live_helper(*pid))
        return lock_state::orphaned;
    using namespace std::chrono;
    const auto mtime = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    const auto now = system_clock::now();
    // A future lock is neither removed nor reported as in progress, yet O_EXCL still refuses new
    // locks while the file exists.
    if (mtime > now) return lock_state::future;
    // With lock_stale_after at 60 s, a lock last modified 90 s ago is stale and one modified 30 s
    // ago is live.
    return (now - mtime) > paths.lock_stale_after ? lock_state::stale : lock_state::live;
}

std::optional<std::string> program_of(const std::string& proc_entry) {
    char buf[PATH_MAX];
    // readlink does not add a terminator, so the returned length bounds the string; a failure or
    // an empty result gives nullopt.
    const ssize_t n = ::readlink(proc_entry.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

// Linux names a process's program in /proc; on macOS proc_pidpath gives it.
bool is_live_helper(pid_t pid) {
    // Signal 0 only probes for the process, and EPERM means it exists under another user. It must
    // then run the same program file as this process, and an unreadable link on either side counts
    // as not live.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    const auto theirs = program_of("/proc/" + std::to_string(pid) + "/exe");
    const auto ours = program_of("/proc/self/exe");
    return theirs && ours && *theirs == *ours;
}

OperationLock::OperationLock(std::string path)
    : busy_(std::make_unique<activity::scope>()), file_(std::make_unique<remover>(remover{std::move(path)})) {}

OperationLock::~OperationLock() = default;

// A moved-from OperationLock holds a null file_, so only the last owner unlinks; the unlink result
// is ignored.
OperationLock::remover::~remover() { ::unlink(path.c_str()); }

Result<OperationLock> acquire_operation_lock(const helper_ctx& ctx) {
    const auto& paths = ctx.paths;
    if (activity::stop_requested()) return HelperError::network("operation already in progress");
    if (auto made = create_dirs(paths.state_dir); !made) return made.error();
    const std::string path = paths.state_file("operation.lock");
    if (const auto state = read_lock_state(paths); state == lock_state::stale || state == lock_state::orphaned) {
        ::unlink(path.c_str());
        log_warn(ctx.sink, "lock", "removed stale operation lock");
    }
    // Creating the file with O_EXCL is the actual grant: of two callers racing here, one succeeds
    // and the other gets EEXIST.
    const unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
        if (errno == EEXIST) return HelperError::network("operation already in progress");
        return HelperError::io_errno(errno);
    }
    write_all(fd.get(), "pid=" + std::to_string(::getpid()) + "\n");  // a write failure is ignored
    return OperationLock(path);
}

bool operation_in_progress(const helper_paths& paths) { return read_lock_state(paths) == lock_state::live; }

}  // namespace kiv
