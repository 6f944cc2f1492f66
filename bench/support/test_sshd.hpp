#pragma once
// The test sshd that scripts/with-test-services starts, as the benchmarks find it.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace bench_support {

struct TestSshd {
    std::string user;
    std::uint16_t port = 0;
    std::string key;
};

// Empty when the benchmark runs without the test services.
inline std::optional<TestSshd> test_sshd() {
    const char* port = std::getenv("NUVREL_TEST_SSH_PORT");
    const char* user = std::getenv("NUVREL_TEST_SSH_USER");
    const char* key = std::getenv("NUVREL_TEST_SSH_KEY");
    if (!port || !user || !key) return std::nullopt;
    return TestSshd{user, static_cast<std::uint16_t>(std::atoi(port)), key};
}

}  // namespace bench_support
