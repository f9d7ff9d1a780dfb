// The client side of the tunnel program's UAPI text protocol.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "fd.h"
#include "paths.h"

namespace kiv {

struct UapiStats {
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    std::uint64_t latest_handshake = 0;
};

// Creates the UAPI folder 0700, and takes group and other write access away
// from one we own that has it, so no one else can place a socket there.
Status prepare_uapi_dir(const helper_paths& paths);

// Connects to the interface's UAPI socket after checking that the name
// cannot leave the folder, that the path is a socket owned by us, and that
// no one else can write its folder. Returns the descriptor or the error.
Result<unique_fd> uapi_connect(const helper_paths& paths, const std::string& iface);

// Reads reply lines until the end of the stream or a line that is empty after
// trimming; each kept line trimmed. A line that is not UTF-8 is an error
// whose text is "stream did not contain valid UTF-8".
Result<std::vector<std::string>> uapi_read_reply(int fd);

// Sums the counters of a "get" reply.
UapiStats parse_uapi_stats(const std::vector<std::string>& lines);
std::optional<UapiStats> uapi_query_stats(const helper_paths& paths, const std::string& iface);

// The "set=1" configuration request: the interface lines, then the peer lines.
std::string uapi_set_request(const std::vector<std::string>& interface_lines, const std::vector<std::string>& peer_lines);

bool set_socket_timeouts(int fd, std::chrono::milliseconds read, std::chrono::milliseconds write);

}  // namespace kiv
