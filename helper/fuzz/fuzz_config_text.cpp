// The tunnel configuration reader on arbitrary text, with the resolver stubbed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config.h"
#include "text.h"

namespace {
// Resolves names whose length divides by three to a documentation address and fails all others, so
// both resolver outcomes are exercised deterministically.
std::optional<std::string> stub(const std::string& host, const std::string&) {
    if (host.size() % 3 == 0) return std::string("192.0.2.1");
    return std::nullopt;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!kiv::is_valid_utf8(text)) return 0;  // the reader only ever sees UTF-8
    // Any decoded key must be an even-length string of lowercase hex.
    if (const auto hex = kiv::base64_key_to_hex(text)) {
        if (hex->size() % 2 != 0 || hex->find_first_not_of("0123456789abcdef") != std::string::npos) std::abort();
    }
    // A failure must be a Config error. A success must have an endpoint and addresses, peer lines
    // with no pending-key placeholder and no newline, and an MTU that parses within 576 to 9000.
    const auto cfg = kiv::parse_tunnel_text(text, stub);
    if (!cfg) {
        if (cfg.error().kind != kiv::HelperError::Kind::Config) std::abort();
        return 0;
    }
    const auto& c = cfg.value();
    if (c.endpoint_text.empty() || c.addresses.empty()) std::abort();
    for (const auto& l : c.peer_lines) {
        if (l == kiv::kPendingPublicKeyLine || l.find('\n') != std::string::npos) std::abort();
    }
    const auto mtu = kiv::parse_u16(c.mtu);
    if (!mtu || *mtu < 576 || *mtu > 9000) std::abort();
    return 0;
}
