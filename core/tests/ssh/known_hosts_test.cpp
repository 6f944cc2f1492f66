#include "ssh/known_hosts.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ssh_fixture.hpp"

namespace nuvrel_core::ssh {
namespace {

using testing::read_text;
using testing::TempDir;

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ShortenKey, KeepsUpTo32Characters) {
    const std::string k32(32, 'A');
    EXPECT_EQ(shorten_key(k32), k32);
    EXPECT_EQ(shorten_key(k32 + "B"), k32 + "...");
    EXPECT_EQ(shorten_key(""), "");
}

TEST(Sha256Fingerprint, MatchesOpenSsh) {
    // ssh-keygen -lf of this ed25519 key prints this fingerprint.
    EXPECT_EQ(
        sha256_fingerprint("AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl"),
        "SHA256:+DiY3wvvV6TuJJhbpZisF/zLDA0zPMSvHdkr4UvCOqU");
    EXPECT_EQ(sha256_fingerprint("not base64!"), "");
}

TEST(KnownHosts, VerifyLooksAtTheFirstEntryOfHostAndPort) {
    TempDir dir;
    write_file(dir.path() / "known_hosts.json", R"({"hosts": [
        {"host": "h", "port": 22, "key_type": "ssh-ed25519", "key_base64": "AAAA"},
        {"host": "h", "port": 22, "key_type": "ssh-ed25519", "key_base64": "BBBB"},
        {"host": "h", "port": 2222, "key_type": "ssh-rsa", "key_base64": "CCCC"}]})");
    auto store = KnownHosts::load(dir.path());
    EXPECT_TRUE(std::holds_alternative<host_key_check::Match>(
        store.verify("h", 22, "ssh-ed25519", "AAAA")));
    EXPECT_TRUE(std::holds_alternative<host_key_check::Mismatch>(
        store.verify("h", 22, "ssh-ed25519", "BBBB")));
    // Another type for the same host and port is a mismatch even with the same blob, but the
    // signature forms of one RSA key are the same key.
    EXPECT_TRUE(std::holds_alternative<host_key_check::Mismatch>(
        store.verify("h", 2222, "ssh-ed25519", "CCCC")));
    for (const char* rsa : {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"}) {
        EXPECT_TRUE(
            std::holds_alternative<host_key_check::Match>(store.verify("h", 2222, rsa, "CCCC")))
            << rsa;
        EXPECT_TRUE(
            std::holds_alternative<host_key_check::Mismatch>(store.verify("h", 2222, rsa, "DDDD")))
            << rsa;
    }
    auto unknown = store.verify("H", 22, "ssh-ed25519", "AAAA");
    ASSERT_TRUE(std::holds_alternative<host_key_check::Unknown>(unknown));
    EXPECT_EQ(std::get<host_key_check::Unknown>(unknown).key_type, "ssh-ed25519");
}

TEST(KnownHosts, FirstSaveCreatesTheFolderAndOneEntry) {
    TempDir dir;
    auto folder = dir.path() / "deeper" / ".nuvrel";
    auto store = KnownHosts::load(folder);
    EXPECT_TRUE(store.hosts().empty());
    store.insert("127.0.0.1", 22, "ssh-ed25519", "AAAA");
    ASSERT_TRUE(store.save());
    EXPECT_EQ(
        read_text(folder / "known_hosts.json"),
        "{\n  \"hosts\": [\n    {\n      \"host\": \"127.0.0.1\",\n      \"port\": 22,\n"
        "      \"key_type\": \"ssh-ed25519\",\n      \"key_base64\": \"AAAA\"\n    }\n  ]\n}");
}

TEST(KnownHosts, SavesOfConcurrentAttemptsKeepEachOthersEntries) {
    TempDir dir;
    auto first = KnownHosts::load(dir.path());
    auto second = KnownHosts::load(dir.path());
    first.insert("a", 22, "ssh-ed25519", "AAAA");
    second.insert("b", 22, "ssh-ed25519", "BBBB");
    ASSERT_TRUE(first.save());
    ASSERT_TRUE(second.save());
    auto reloaded = KnownHosts::load(dir.path());
    ASSERT_EQ(reloaded.hosts().size(), 2u);
    EXPECT_EQ(reloaded.hosts()[0].host, "a");
    EXPECT_EQ(reloaded.hosts()[1].host, "b");
}

TEST(KnownHosts, UnparsableFileIsMovedAsideNotEmptied) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"bad json", "{\"hosts\": ["},
        {"port out of range",
         R"({"hosts": [{"host": "h", "port": 70000, "key_type": "t", "key_base64": "k"}]})"},
        {"missing key_type", R"({"hosts": [{"host": "h", "port": 22, "key_base64": "k"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.path() / "known_hosts.json", c.text);
        auto store = KnownHosts::load(dir.path());
        EXPECT_TRUE(store.hosts().empty());
        bool kept = false;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            if (e.path().filename().string().rfind("known_hosts.json.corrupt-", 0) == 0)
                kept = read_text(e.path()) == c.text;
        }
        EXPECT_TRUE(kept);
    }
}

}  // namespace
}  // namespace nuvrel_core::ssh
