// The command table of the control socket.
#pragma once

#include <functional>
#include <string>

#include "context.h"
#include "request.h"

namespace kiv {

struct command_outcome {
    std::string reply;
    bool shutdown = false;  // a granted shutdown: end once the reply is written
    bool client_gone = false;  // a reply-only command whose client hung up: nothing built
};

// client_gone tells whether the client has already hung up; a command that
// only builds a reply ("status", "diagnostics") is then skipped, while one
// that changes the system is carried out all the same.
command_outcome run_command(const helper_ctx& ctx, const parsed_request& req, const std::function<bool()>& client_gone);

}  // namespace kiv
