// The command table of the control socket.
#pragma once

#include <string>

#include "context.h"
#include "request.h"

namespace kiv {

struct command_outcome {
    std::string reply;
    bool shutdown = false;  // a granted shutdown: end once the reply is written
};

command_outcome run_command(const helper_ctx& ctx, const parsed_request& req);

}  // namespace kiv
