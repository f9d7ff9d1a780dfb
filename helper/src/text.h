// Text helpers with the rules the daemon's protocol and files use:
// UTF-8 checks, Unicode white space trimming and splitting, strict numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, as a lossy decoder does.
std::string utf8_lossy(std::string_view s);

std::string_view trim_ws(std::string_view s);
inline std::string trimmed(std::string_view s) { return std::string(trim_ws(s)); }
std::vector<std::string> split_ws(std::string_view s);
std::vector<std::string> split_lines(std::string_view s);  // at "\n"
std::vector<std::string> split_on(std::string_view s, char sep);

bool starts_with(std::string_view s, std::string_view prefix);

// An optional "+" and decimal digits whose value fits the type.
std::optional<std::uint32_t> parse_u32(std::string_view s);
std::optional<std::uint64_t> parse_u64(std::string_view s);
// Same grammar, 0 to 65535.
std::optional<std::uint16_t> parse_u16(std::string_view s);

}  // namespace kiv
