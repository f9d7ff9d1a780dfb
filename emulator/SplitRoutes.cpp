#include "SplitRoutes.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kivemu {

namespace {

using Range = std::pair<std::uint64_t, std::uint64_t>;  // first and one past the last address

std::string addressText(std::uint64_t a) {
    return std::to_string((a >> 24) & 255) + '.' + std::to_string((a >> 16) & 255) + '.' +
           std::to_string((a >> 8) & 255) + '.' + std::to_string(a & 255);
}

// The fewest prefixes covering [first, end): at each step the largest aligned block that fits.
void appendPrefixes(std::uint64_t first, std::uint64_t end, std::vector<std::string>& out) {
    while (first < end) {
        int bits = 32;
        while (bits > 0) {
            const std::uint64_t size = std::uint64_t{1} << (33 - bits);
            if (first % size != 0 || first + size > end) break;
            --bits;
        }
        out.push_back(addressText(first) + '/' + std::to_string(bits));
        first += std::uint64_t{1} << (32 - bits);
    }
}

// A fixed pseudo-random sequence (SplitMix64), so every run serves the same profile.
struct Sequence {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

// Ranges standing for the region's networks: blocks of /16 to /24 scattered through the
// first octets where its operators hold most of their space, plus three well-known ones.
// 1.0.0.0/8 and 9.0.0.0/8 (the public resolvers the tunnel's DNS and probes use) stay out.
std::vector<Range> bypassRegion() {
    static const int octets[] = {5,  31,  37,  46,  62,  77,  78,  79,  80,  81,  82,  83,  84,  85,  87,  88, 89,
                                 90, 91,  92,  93,  94,  95,  109, 176, 178, 185, 188, 193, 194, 195, 212, 213, 217};
    std::vector<Range> ranges = {
        {(77ULL << 24) | (88ULL << 16), ((77ULL << 24) | (88ULL << 16)) + (1ULL << 14)},                       // 77.88.0.0/18
        {(87ULL << 24) | (250ULL << 16) | (224ULL << 8), ((87ULL << 24) | (250ULL << 16) | (224ULL << 8)) + (1ULL << 13)},  // 87.250.224.0/19
        {(95ULL << 24) | (163ULL << 16) | (32ULL << 8), ((95ULL << 24) | (163ULL << 16) | (32ULL << 8)) + (1ULL << 13)},   // 95.163.32.0/19
    };
    Sequence seq{0x4B49562D52550001ULL};
    for (const int octet : octets) {
        for (int i = 0; i < 16; ++i) {
            const int bits = 16 + static_cast<int>(seq.next() % 9);  // /16 .. /24
            const std::uint64_t size = std::uint64_t{1} << (32 - bits);
            const std::uint64_t offset = (seq.next() % ((std::uint64_t{1} << 24) / size)) * size;
            const std::uint64_t first = (std::uint64_t(octet) << 24) + offset;
            ranges.emplace_back(first, first + size);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<Range> merged;
    for (const Range& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

}  // namespace

const std::vector<std::string>& bypassRegionRanges() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const Range& r : bypassRegion()) appendPrefixes(r.first, r.second, out);
        return out;
    }();
    return list;
}

const std::vector<std::string>& outsideBypassRegion() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        std::uint64_t next = 0;
        for (const Range& r : bypassRegion()) {
            appendPrefixes(next, r.first, out);
            next = r.second;
        }
        appendPrefixes(next, std::uint64_t{1} << 32, out);
        return out;
    }();
    return list;
}

}  // namespace kivemu
