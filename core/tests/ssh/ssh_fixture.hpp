// The test sshds of scripts/with-test-services and helpers that talk to them from the test
// thread. Tests skip when the services are not running, and fail when they are meant to be.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "../support/eventually.hpp"
#include "../test_services.hpp"
#include "runtime/runtime.hpp"
#include "ssh/connection.hpp"

namespace nuvrel_core::ssh::testing {

struct TestServer {
    std::string user;
    std::string password;
    std::uint16_t port = 0;
    std::uint16_t gateway_port = 0;
    std::string key;
    std::string encrypted_key;
    std::string passphrase;
    std::string rsa_key;
    std::string host_key_pub;
    std::string gateway_host_key_pub;
};

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline std::optional<TestServer> test_server() {
    if (env("NUVREL_TEST_SSH_PORT").empty() || env("NUVREL_TEST_SSH_GATEWAY_PORT").empty())
        return std::nullopt;
    TestServer s;
    s.user = env("NUVREL_TEST_SSH_USER");
    s.password = env("NUVREL_TEST_SSH_PASSWORD");
    s.port = static_cast<std::uint16_t>(std::stoi(env("NUVREL_TEST_SSH_PORT")));
    s.gateway_port = static_cast<std::uint16_t>(std::stoi(env("NUVREL_TEST_SSH_GATEWAY_PORT")));
    s.key = env("NUVREL_TEST_SSH_KEY");
    s.encrypted_key = env("NUVREL_TEST_SSH_KEY_ENCRYPTED");
    s.passphrase = env("NUVREL_TEST_SSH_KEY_PASSPHRASE");
    s.rsa_key = env("NUVREL_TEST_SSH_KEY_RSA");
    s.host_key_pub = env("NUVREL_TEST_SSH_HOST_KEY_PUB");
    s.gateway_host_key_pub = env("NUVREL_TEST_SSH_GATEWAY_HOST_KEY_PUB");
    return s;
}

#define NUVREL_REQUIRE_SSHD(server)                                  \
    auto server##_opt = ::nuvrel_core::ssh::testing::test_server();  \
    NUVREL_NEED_SERVICE(server##_opt.has_value(), "the test sshds"); \
    const auto& server = *server##_opt

// The port in `variable` of another server of scripts/with-test-services; 0 when it is not there.
inline std::uint16_t service_port(const char* variable) {
    const std::string port = env(variable);
    return port.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(port));
}

#define NUVREL_REQUIRE_PORT(port, variable)                                         \
    const std::uint16_t port = ::nuvrel_core::ssh::testing::service_port(variable); \
    NUVREL_NEED_SERVICE(port != 0, variable)

// The two words of a .pub file: type and base64 blob.
inline std::pair<std::string, std::string> public_key_words(const std::string& path) {
    std::ifstream in(path);
    std::string type, blob;
    in >> type >> blob;
    return {type, blob};
}

// The key's fingerprint as OpenSSH's own ssh-keygen prints it ("SHA256:..."); empty on failure.
inline std::string openssh_fingerprint(const std::string& pub_path) {
    const std::string command = "ssh-keygen -l -E sha256 -f '" + pub_path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
    if (!out) return {};
    char line[512] = {};
    if (!std::fgets(line, sizeof line, out.get())) return {};
    std::istringstream words(line);
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    return fingerprint;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh folder for known_hosts.json, removed at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/nuvrel-ssh-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

using nuvrel_test_support::eventually;

// Output of the shell channel gathered on the test thread.
class ShellReader {
public:
    explicit ShellReader(ShellChannel& shell) : shell_(shell) {}
    // Reads until `needle` shows up after `from`.
    bool wait_for(const std::string& needle,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return eventually(
            [&] {
                drain();
                return seen_.find(needle) != std::string::npos;
            },
            limit);
    }
    // Reads until the channel's final event; its exit code or nullopt for Closed.
    std::optional<std::optional<std::int32_t>> wait_end(
        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        eventually(
            [&] {
                drain();
                return end_.has_value();
            },
            limit);
        return end_;
    }
    const std::string& seen() const { return seen_; }

private:
    void drain() {
        auto* end = &end_;
        while (auto event = shell_.pop()) {
            if (auto* d = std::get_if<session::transport_event::Data>(&*event)) {
                seen_.append(d->data.begin(), d->data.end());
            } else if (auto* x = std::get_if<session::transport_event::Exited>(&*event)) {
                if (end) *end = std::optional<std::int32_t>(x->code);
            } else if (end) {
                *end = std::optional<std::int32_t>();
            }
        }
    }
    ShellChannel& shell_;
    std::string seen_;
    std::optional<std::optional<std::int32_t>> end_;
};

inline std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace nuvrel_core::ssh::testing
