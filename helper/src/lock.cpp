#include "lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "fd.h"
#include "state_files.h"

namespace kiv {

namespace {

enum class lock_age { missing, live, stale, future };

lock_age read_lock_age(const helper_paths& paths) {
    struct stat st;
    if (::stat(paths.state_file("operation.lock").c_str(), &st) != 0) return lock_age::missing;
    using namespace std::chrono;
    const auto mtime = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    const auto now = system_clock::now();
    if (mtime > now) return lock_age::future;
    return (now - mtime) > paths.lock_stale_after ? lock_age::stale : lock_age::live;
}

}  // namespace

OperationLock::~OperationLock() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

Result<OperationLock> acquire_operation_lock(const helper_ctx& ctx) {
    const auto& paths = ctx.paths;
    if (auto made = create_dirs(paths.state_dir); !made) return made.error();
    const std::string path = paths.state_file("operation.lock");
    if (read_lock_age(paths) == lock_age::stale) {
        ::unlink(path.c_str());
        log_warn(ctx.sink, "lock", "removed stale operation lock");
    }
    const unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
        if (errno == EEXIST) return HelperError::network("operation already in progress");
        return HelperError::io_errno(errno);
    }
    write_all(fd.get(), "pid=" + std::to_string(::getpid()) + "\n");  // a write failure is ignored
    return OperationLock(path);
}

bool operation_in_progress(const helper_paths& paths) { return read_lock_age(paths) == lock_age::live; }

}  // namespace kiv
