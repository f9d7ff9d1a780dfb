// The owner session: the application process that asked for the tunnel,
// recorded in "owner-session" with a token, and the thread that watches it
// and tears the tunnel down once it has gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context.h"

namespace kiv {

void start_owner_session(const helper_ctx& ctx, std::optional<std::uint32_t> owner);
std::string make_owner_token(std::uint32_t pid);
bool owner_session_matches(const helper_paths& paths, std::uint32_t pid, const std::string& token);
bool owner_pid_alive(const helper_paths& paths, std::uint32_t pid);
void owner_watchdog_thread(helper_paths paths, std::uint32_t pid, std::string token);

}  // namespace kiv
