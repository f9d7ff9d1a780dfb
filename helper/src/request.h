// The request line of the control socket: reading it from a connection and
// splitting it into the command word and the owner token.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"

namespace kiv {

struct parsed_request {
    std::string line;     // trimmed
    std::string command;  // token 0, compared exactly
    std::optional<std::uint32_t> owner_pid;
};

// None when the line is empty after trimming.
std::optional<parsed_request> parse_request_line(const std::string& raw);

// The first token after the command word with "owner_pid=" or "owner-pid="
// and a valid value (32 bits, at least 2) gives the owner.
std::optional<std::uint32_t> find_owner_pid(const std::vector<std::string>& tokens);

// Reads one line (through "\n" or to the end of the stream) from a connected
// socket, through an 8192-byte buffer, within the time and length bounds.
// The result must be valid UTF-8; an empty result means the client sent nothing.
Result<std::string> read_request(int fd, std::chrono::milliseconds timeout, std::size_t max_bytes);

}  // namespace kiv
