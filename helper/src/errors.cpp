/*
 * Turns error numbers and error kinds into the text clients see. os_error_text appends the number
 * to the system message, and display puts the kind's label in front, so an Io error from
 * io_errno(2) reads "I/O error: <message> (os error 2)".
 */
#include "errors.h"

#include <cstring>

namespace kiv {

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the message, possibly not in buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

HelperError HelperError::io_errno(int err) { return {Kind::Io, os_error_text(err)}; }
HelperError HelperError::io_text(std::string text) { return {Kind::Io, std::move(text)}; }

std::string HelperError::display() const {
    switch (kind) {
        case Kind::Io: return "I/O error: " + text;
        case Kind::Config: return "Config parse error: " + text;
        case Kind::Spawn: return "Process spawn error: " + text;
        case Kind::Timeout: return "Timeout: " + text;
        case Kind::Uapi: return "UAPI error: " + text;
        case Kind::Network: return "Network error: " + text;
    }
    // Reached only when kind holds a value that is not one of the enumerators; the text is then
    // given without a label.
    return text;
}

}  // namespace kiv
