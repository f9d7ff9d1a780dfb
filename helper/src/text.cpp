/*
 * Checks and repairs UTF-8, trims and splits on Unicode white space, and parses unsigned numbers
 * strictly. Each UTF-8-aware function steps through the text with decode_one, which gives a code
 * point's byte length or 0. Trimming and splitting treat a byte that fails to decode as one
 * ordinary non-space character, so they also work on invalid input. The parsers accept only an
 * optional "+" and decimal digits, and refuse any overflow.
 */
#include "text.h"

#include <limits>

namespace kiv {

namespace {

// Decodes one code point at s[i]; returns its length, or 0 when the bytes
// there are not a valid UTF-8 sequence.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // ASCII bytes are complete code points by themselves.
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // The lead byte fixes the sequence length and its payload bits. Continuation bytes (10xxxxxx)
    // and bytes from 0xF8 up fall to the else branch and are refused.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values past U+10FFFF and UTF-16 surrogates. For example, C0 80
    // decodes to 0, which is below the two-byte minimum 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool is_white_space(char32_t c) {
    // The code points with the Unicode White_Space property: tab through carriage return, space,
    // NEL, no-break space and the wider separators.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the white-space code point at i, or 0. Bytes that do not decode
// are never white space.
std::size_t ws_at(std::string_view s, std::size_t i) {
    char32_t cp = 0;
    const std::size_t n = decode_one(s, i, cp);
    return (n != 0 && is_white_space(cp)) ? n : 0;
}

template <typename T>
std::optional<T> parse_unsigned(std::string_view s) {
    // A lone "+" becomes empty and is refused. Signs other than "+" and any spaces fail the digit
    // test.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const T digit = static_cast<T>(c - '0');
        // Overflow check before multiplying. For uint16, value 6553 with digit 6 gives
        // (65535-6)/10 = 6552, so 65536 is refused; digit 5 gives 6553, which is not greater, so
        // 65535 is accepted.
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = decode_one(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = decode_one(s, i, cp);
        if (n == 0) {
            // Each byte that does not decode is replaced and scanning resumes at the next byte. A
            // cut-off E2 82 at the end therefore yields two U+FFFD.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view trim_ws(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = ws_at(s, begin);
        if (n == 0) break;
        begin += n;
    }
    // end only moves past characters that are not space, so inner white space is kept: "  a b  "
    // trims to "a b". All-white-space text trims to empty.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        const std::size_t n = ws_at(s, i);
        if (n != 0) {
            i += n;
            continue;
        }
        char32_t cp;
        const std::size_t len = decode_one(s, i, cp);
        // An undecodable byte counts as one character that is not space.
        i += len == 0 ? 1 : len;
        end = i;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> tokens;
    std::string current;
    bool in_token = false;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = ws_at(s, i);
        if (n != 0) {
            // Runs of white space produce no empty tokens: "a  b" gives two tokens. Text that is
            // all white space gives an empty vector.
            if (in_token) tokens.push_back(std::move(current));
            current.clear();
            in_token = false;
            i += n;
            continue;
        }
        char32_t cp;
        std::size_t len = decode_one(s, i, cp);
        if (len == 0) len = 1;
        current.append(s.substr(i, len));
        in_token = true;
        i += len;
    }
    if (in_token) tokens.push_back(std::move(current));
    return tokens;
}

std::vector<std::string> split_on(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            // Empty fields are kept: "a,,b" gives three parts, and "" gives one empty part.
            parts.emplace_back(s.substr(start));
            break;
        }
        parts.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
    return parts;
}

std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> lines = split_on(s, '\n');
    // Only one trailing empty element is dropped: "a\n" gives ["a"], but "a\n\n" gives ["a", ""],
    // and "" gives none.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr clamps to the string's length, so an s shorter than prefix compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) { return parse_unsigned<std::uint32_t>(s); }
std::optional<std::uint64_t> parse_u64(std::string_view s) { return parse_unsigned<std::uint64_t>(s); }
std::optional<std::uint16_t> parse_u16(std::string_view s) { return parse_unsigned<std::uint16_t>(s); }

}  // namespace kiv
