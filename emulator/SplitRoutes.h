// The address ranges of the smart-routing profile ("all_except_ru"): a fixed set of ranges
// standing for the bypass region, and the IPv4 space outside them as the fewest CIDR
// prefixes, the way a real split profile carries thousands of routes. Plain C++ so the
// helper's benchmarks use the same list without Qt.
#pragma once

#include <string>
#include <vector>

namespace kivemu {

// The bypass region: merged, in address order, as CIDR prefixes. Deterministic.
const std::vector<std::string>& bypassRegionRanges();

// Every IPv4 address outside the bypass region, as the fewest CIDR prefixes, in address
// order. Deterministic; between 3,000 and 5,000 entries.
const std::vector<std::string>& outsideBypassRegion();

}  // namespace kivemu
