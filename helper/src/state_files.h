// The small text files of the state folder, and the endpoint text split.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "errors.h"
#include "paths.h"

namespace kiv {

// The most a whole-file read takes: state files hold a line, pf.conf a page or two.
inline constexpr std::size_t kMaxStateFileBytes = 4 * 1024 * 1024;

// Whole-file reads and writes. Reads give none on any failure, a file over the bound
// included (errno EFBIG).
std::optional<std::string> read_file_bytes(const std::string& path);
std::optional<std::string> read_utf8_file(const std::string& path);
// Creates or replaces; the mode is requested before the creation mask applies.
Status write_text_file(const std::string& path, const std::string& text, unsigned mode = 0666);
void remove_file_quietly(const std::string& path);
bool path_exists(const std::string& path);
Status create_dirs(const std::string& path, unsigned mode = 0777);

std::optional<std::string> read_tunnel_iface(const helper_paths& paths);
std::optional<std::string> read_tunnel_endpoint(const helper_paths& paths);

std::string endpoint_host(const std::string& text);
std::optional<std::string> endpoint_port(const std::string& text);

// An interface name that may become part of a path, a tool argument or a
// script line: letters, digits, "-", "_" and ".", not starting with "-" or ".".
bool iface_name_ok(const std::string& name);

}  // namespace kiv
