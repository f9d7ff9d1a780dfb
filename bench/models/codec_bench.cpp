// What the strict record layer costs on top of parsing: each list is decoded into records
// and, beside it, only parsed by nlohmann. The ratio of the two is the layer's cost.
#include "Models/VpnRecords.h"

#include <benchmark/benchmark.h>

namespace {

// Builds count location objects, each with its own id and city, healthy_nodes cycling 0 to 6 and
// latency_ms 12.5 + i, dumped compactly into bytes.
QByteArray locations(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"id", "loc-" + std::to_string(i)},
                        {"country_code", "DE"},
                        {"city", "Frankfurt am Main " + std::to_string(i)},
                        {"flag_emoji", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"},
                        {"availability", "available"},
                        {"status", "online"},
                        {"healthy_nodes", i % 7},
                        {"latency_ms", 12.5 + i}});
    }
    return QByteArray::fromStdString(list.dump());
}

// Each profile carries twenty bypass ranges 10.r.0.0/16, 44-character key strings and a nested
// amnezia object, so one profile is much larger than one location.
QByteArray profiles(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Json ranges = Json::array();
        for (int r = 0; r < 20; ++r) ranges.push_back("10." + std::to_string(r) + ".0.0/16");
        list.push_back({{"version", i},
                        {"revoked", false},
                        {"rotation_required", false},
                        {"device_id", "dev-" + std::to_string(i)},
                        {"protocol", "amneziawg"},
                        {"server", "vpn.example.test"},
                        {"port", 51820},
                        {"server_public_key", std::string(44, 'k')},
                        {"preshared_key", std::string(44, 'p')},
                        {"assigned_ipv4", "10.8.0.2/32"},
                        {"dns", {"1.1.1.1", "8.8.8.8"}},
                        {"allowed_ips", {"0.0.0.0/0"}},
                        {"bypass_ranges", ranges},
                        {"bypass_domains", {"example.ru", "example.su"}},
                        {"routing_policy_version", "2026-01"},
                        {"amnezia",
                         {{"jc", 4}, {"jmin", 40}, {"jmax", 70}, {"s1", 0}, {"s2", 0},
                          {"h1", "1"}, {"h2", "2"}, {"h3", "3"}, {"h4", "4"}}}});
    }
    return QByteArray::fromStdString(list.dump());
}

// Decodes the whole list into QList<Record> on every iteration; DoNotOptimize keeps the result
// from being thrown away as unused.
template <class Record>
void decodeRecords(benchmark::State& state, const QByteArray& bytes) {
    for (auto _ : state) {
        auto list = decodeJson<QList<Record>>(bytes);
        benchmark::DoNotOptimize(list);
    }
    // Bytes processed equal iterations times input size, so the decode and parse-only figures
    // report throughput over the same bytes and can be divided directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

// Builds only the Json tree from the same bytes, without any records.
void parseOnly(benchmark::State& state, const QByteArray& bytes) {
    for (auto _ : state) {
        auto json = Json::parse(bytes.constBegin(), bytes.constEnd());
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

// Both inputs are built once, when the program starts, before BENCHMARK_MAIN runs, so building
// them is never timed.
const QByteArray kLocations = locations(10000);
const QByteArray kProfiles = profiles(1000);

// Each Decode benchmark and its ParseOnly partner read the very same bytes.
void BM_Locations10k_Decode(benchmark::State& s) { decodeRecords<VpnLocation>(s, kLocations); }
void BM_Locations10k_ParseOnly(benchmark::State& s) { parseOnly(s, kLocations); }
void BM_Profiles1k_Decode(benchmark::State& s) { decodeRecords<ManagedVpnProfile>(s, kProfiles); }
void BM_Profiles1k_ParseOnly(benchmark::State& s) { parseOnly(s, kProfiles); }

BENCHMARK(BM_Locations10k_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Locations10k_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profiles1k_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Profiles1k_ParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
