// The operation lock ("operation.lock", stale after a minute) and the owner
// session with its watch thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "errors.h"
#include "log.h"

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

void start_owner_session(const helper_ctx& ctx, std::optional<std::uint32_t> owner);
std::string make_owner_token(std::uint32_t pid);
bool owner_session_matches(const helper_paths& paths, std::uint32_t pid, const std::string& token);
bool owner_pid_alive(const helper_paths& paths, std::uint32_t pid);
void owner_watchdog_thread(helper_paths paths, std::uint32_t pid, std::string token);

}  // namespace kiv
