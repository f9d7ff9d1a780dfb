// The operation lock: "operation.lock" in the state folder, created
// exclusively, stale after a minute.
#pragma once

#include <string>

#include "errors.h"
#include "context.h"

namespace kiv {

// The guard of a granted lock: its release removes the lock file.
class OperationLock {
public:
    explicit OperationLock(std::string path) : path_(std::move(path)) {}
    OperationLock(OperationLock&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    OperationLock& operator=(OperationLock&&) = delete;
    OperationLock(const OperationLock&) = delete;
    ~OperationLock();

private:
    std::string path_;
};

Result<OperationLock> acquire_operation_lock(const helper_ctx& ctx);
bool operation_in_progress(const helper_paths& paths);

}  // namespace kiv
