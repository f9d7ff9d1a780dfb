// The operation lock: "operation.lock" in the state folder, created
// exclusively, stale after a minute, or at once when the helper that
// recorded itself in it is gone.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "activity.h"
#include "context.h"
#include "errors.h"

namespace kiv {

// The guard of a granted lock: its release removes the lock file. While it
// lives, a stop signal waits for it.
class OperationLock {
public:
    explicit OperationLock(std::string path);
    OperationLock(OperationLock&& other) noexcept = default;
    OperationLock& operator=(OperationLock&&) = delete;
    OperationLock(const OperationLock&) = delete;
    ~OperationLock();

private:
    struct remover {
        std::string path;
        ~remover();
    };
    // Declared in this order so the file is gone before the stop may proceed.
    std::unique_ptr<activity::scope> busy_;
    std::unique_ptr<remover> file_;
};

// Refused with "operation already in progress" while another operation holds
// it, and once the helper is stopping.
Result<OperationLock> acquire_operation_lock(const helper_ctx& ctx);
bool operation_in_progress(const helper_paths& paths);
// Whether the process runs this helper's own program. The one identity check
// of the lock's recorder.
bool is_live_helper(pid_t pid);

}  // namespace kiv
