// Reading and writing a 1 MiB profiles.json, and the byte-array writer that carries
// every terminal output chunk, against nlohmann-json as a yardstick.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "model/profile.hpp"

namespace json = nuvrel_core::json;
using nuvrel_core::model::AutoForwardRule;
using nuvrel_core::model::SessionProfile;

namespace {

// Times JSON reading and writing of generated session profiles, and of a block of raw bytes, with
// the project's own reader and writer and with nlohmann. The records are built once and their text
// is written once; the read benchmarks parse that shared text, while the write benchmarks start
// from the shared records. Two converters carry records from and to nlohmann's documents, so that
// its side can also begin or end with SessionProfile. The random generators have constant seeds,
// so runs of the same build get the same input.
std::vector<SessionProfile> make_profiles(std::size_t target_bytes) {
    std::mt19937 rng(7);
    std::vector<SessionProfile> list;
    std::size_t bytes = 0;
    for (int i = 0; bytes < target_bytes; ++i) {
        SessionProfile p;
        // Counting up from 100000000000 keeps the last group twelve digits long: record 5 ends in
        // 100000000005.
        p.id = "3f1c2a7e-9b4d-4c1a-8e2f-" + std::to_string(100000000000 + i);
        // The Korean letters put multi-byte UTF-8 into the text, and the quotes must be escaped on
        // writing and unescaped on reading.
        p.name = "서버 " + std::to_string(i) + " \"prod\"";
        p.host = "host-" + std::to_string(rng() % 1000) + ".example.internal";
        p.port = static_cast<uint16_t>(22 + rng() % 100);
        p.username = "deploy";
        p.auth_type = i % 2 ? "key_file" : "password";
        if (i % 2) p.key_path = "/home/deploy/.ssh/id_ed25519";
        p.credential_stored = i % 3 == 0;
        // The bound is drawn again before each pass, so a record gets at most three rules; an
        // extra draw anywhere here would change all later values.
        for (int f = 0; f < static_cast<int>(rng() % 4); ++f)
            p.auto_forwards.push_back(
                {static_cast<uint16_t>(3000 + f), "127.0.0.1", static_cast<uint16_t>(8000 + f)});
        if (i % 5 == 0) p.gateway_id = "gw-" + std::to_string(i % 7);
        p.last_connected = 1700000000ULL + rng() % 10000000;
        // The record is written once just to learn its length, and 4 is a flat allowance for what
        // the list adds, so the target size is met roughly rather than exactly.
        bytes += json::write_pretty(p).size() + 4;
        list.push_back(std::move(p));
    }
    return list;
}

const std::vector<SessionProfile>& profiles() {
    // Built on the first call and shared afterwards. The benchmarks call this before their timed
    // loops, so the building is not measured.
    static const auto list = make_profiles(1 << 20);
    return list;
}
const std::string& profiles_text() {
    static const std::string text = json::write_pretty(profiles());
    return text;
}

// nlohmann's side of the same records.
void from_nlohmann(const nlohmann::json& j, SessionProfile& p) {
    // at() throws when a key is missing, so these names must match the ones write_pretty gives the
    // fields.
    p.id = j.at("id").get<std::string>();
    p.name = j.at("name").get<std::string>();
    p.host = j.at("host").get<std::string>();
    p.port = j.at("port").get<uint16_t>();
    p.username = j.at("username").get<std::string>();
    p.auth_type = j.at("auth_type").get<std::string>();
    // A missing key and an explicit null both leave the optional empty.
    if (auto it = j.find("key_path"); it != j.end() && !it->is_null())
        p.key_path = it->get<std::string>();
    if (auto it = j.find("credential_stored"); it != j.end()) p.credential_stored = it->get<bool>();
    for (const auto& r : j.at("auto_forwards"))
        p.auto_forwards.push_back({r.at("local_port").get<uint16_t>(),
                                   r.at("remote_host").get<std::string>(),
                                   r.at("remote_port").get<uint16_t>()});
    if (auto it = j.find("gateway_id"); it != j.end() && !it->is_null())
        p.gateway_id = it->get<std::string>();
    if (auto it = j.find("last_connected"); it != j.end() && !it->is_null())
        p.last_connected = it->get<uint64_t>();
}

nlohmann::ordered_json to_nlohmann(const SessionProfile& p) {
    // ordered_json writes keys in the order they were inserted, where plain json would sort them,
    // so the order of these assignments is the order in the output.
    nlohmann::ordered_json j;
    j["id"] = p.id;
    j["name"] = p.name;
    j["host"] = p.host;
    j["port"] = p.port;
    j["username"] = p.username;
    j["auth_type"] = p.auth_type;
    // A default-constructed value is null, so an empty optional is written as null and its key
    // stays in the output.
    j["key_path"] = p.key_path ? nlohmann::ordered_json(*p.key_path) : nlohmann::ordered_json();
    j["credential_stored"] = p.credential_stored;
    // Starting from an explicit array makes a profile without rules write [] instead of null.
    auto rules = nlohmann::ordered_json::array();
    for (const auto& r : p.auto_forwards)
        rules.push_back({{"local_port", r.local_port},
                         {"remote_host", r.remote_host},
                         {"remote_port", r.remote_port}});
    j["auto_forwards"] = std::move(rules);
    j["gateway_id"] =
        p.gateway_id ? nlohmann::ordered_json(*p.gateway_id) : nlohmann::ordered_json();
    j["last_connected"] =
        p.last_connected ? nlohmann::ordered_json(*p.last_connected) : nlohmann::ordered_json();
    return j;
}

void BM_ReadProfiles_Nuvrel(benchmark::State& state) {
    const auto& text = profiles_text();
    for (auto _ : state) {
        auto r = json::read<std::vector<SessionProfile>>(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadProfiles_Nuvrel)->Unit(benchmark::kMillisecond);

// Stops at nlohmann's document tree and fills no SessionProfile, so the gap to the Records
// benchmark below shows what the conversion costs.
void BM_ReadProfiles_NlohmannDom(benchmark::State& state) {
    const auto& text = profiles_text();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadProfiles_NlohmannDom)->Unit(benchmark::kMillisecond);

void BM_ReadProfiles_NlohmannRecords(benchmark::State& state) {
    const auto& text = profiles_text();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        std::vector<SessionProfile> list;
        // Reserving first means the list does not reallocate, and move finished records, while it
        // grows.
        list.reserve(j.size());
        for (const auto& e : j)
            from_nlohmann(e, list.emplace_back());
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadProfiles_NlohmannRecords)->Unit(benchmark::kMillisecond);

// Parses into the project's generic value instead of typed records, which makes it the counterpart
// of the nlohmann tree benchmark.
void BM_ParseValue_Nuvrel(benchmark::State& state) {
    const auto& text = profiles_text();
    for (auto _ : state) {
        auto v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue_Nuvrel)->Unit(benchmark::kMillisecond);

void BM_WriteProfiles_Nuvrel(benchmark::State& state) {
    const auto& list = profiles();
    std::size_t size = 0;
    for (auto _ : state) {
        auto text = json::write_pretty(list);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteProfiles_Nuvrel)->Unit(benchmark::kMillisecond);

void BM_WriteProfiles_Nlohmann(benchmark::State& state) {
    const auto& list = profiles();
    std::size_t size = 0;
    for (auto _ : state) {
        // The tree is rebuilt inside the timed loop because both writers are measured from the
        // same starting point, a list of SessionProfile.
        auto arr = nlohmann::ordered_json::array();
        for (const auto& p : list)
            arr.push_back(to_nlohmann(p));
        auto text = arr.dump(2);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteProfiles_Nlohmann)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> output_chunk() {
    std::mt19937 rng(11);
    std::vector<uint8_t> b(64 * 1024);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

void BM_WriteByteArray_Nuvrel(benchmark::State& state) {
    const auto bytes = output_chunk();
    // Kept outside the loop so that later passes can reuse the buffer that clear() leaves behind,
    // and mostly measure the writing.
    std::string out;
    for (auto _ : state) {
        out.clear();
        json::write_byte_array(out, bytes);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the raw input bytes, not the longer text they become, so the two byte-array
    // benchmarks can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WriteByteArray_Nuvrel)->Unit(benchmark::kMicrosecond);

void BM_WriteByteArray_Nlohmann(benchmark::State& state) {
    const auto bytes = output_chunk();
    for (auto _ : state) {
        // nlohmann turns a vector of uint8_t into an array of numbers, such as [12,255], not into
        // its separate binary type.
        auto text = nlohmann::json(bytes).dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WriteByteArray_Nlohmann)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
