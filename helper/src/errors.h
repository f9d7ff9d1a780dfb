// The daemon's error: a kind and its text, shown to clients as
// "error: " + display text.
#pragma once

#include <string>
#include <variant>

namespace kiv {

struct HelperError {
    enum class Kind { Io, Config, Spawn, Timeout, Uapi, Network };
    Kind kind;
    std::string text;  // for Io: the system error's description already formatted

    std::string display() const;

    static HelperError io_errno(int err);             // "<message> (os error N)"
    static HelperError io_text(std::string text);     // errors without a number
    static HelperError config(std::string t) { return {Kind::Config, std::move(t)}; }
    static HelperError spawn(std::string t) { return {Kind::Spawn, std::move(t)}; }
    static HelperError timeout(std::string t) { return {Kind::Timeout, std::move(t)}; }
    static HelperError uapi(std::string t) { return {Kind::Uapi, std::move(t)}; }
    static HelperError network(std::string t) { return {Kind::Network, std::move(t)}; }
};

// The system's message for an error number followed by " (os error N)".
std::string os_error_text(int err);

// A value or a HelperError.
template <typename T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(HelperError error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const HelperError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, HelperError> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status success() { return Unit{}; }

}  // namespace kiv
