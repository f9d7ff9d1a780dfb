#pragma once

// The deterministic data every emulator starts with (and returns to on reset): one
// account with an active subscription, its plans, payments, devices and a support
// ticket, and the server locations, one of them retired and one without healthy nodes.

#include <nlohmann/json.hpp>

namespace kivemu::seed {

using Json = nlohmann::json;

Json user();
Json entitlement();
Json plans();
Json payments();
Json locations();
Json devices();
Json tickets();

// Fixed per-location server facts used in profiles.
Json locationServer(const std::string& locationId);

}  // namespace kivemu::seed
