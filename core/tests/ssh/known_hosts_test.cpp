/*
 * Checks how host keys are remembered in known_hosts.json and how an offered key is judged against
 * them. Most store tests write the file by hand in a fresh temporary folder, load it, and look at
 * which alternative verify returns: Match, Mismatch, Unknown or Unreadable. Entries added with
 * insert reach the disk only through save, so the tests that write go on to read the file or load
 * it again. Damage to the whole file refuses every host, while a damaged element refuses only the
 * host it names, if it names one.
 */
#include "ssh/known_hosts.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ssh/error.hpp"
#include "ssh_fixture.hpp"

namespace nuvrel_core::ssh {
namespace {

using testing::read_text;
using testing::TempDir;

void write_file(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // test loads it. Binary mode keeps the bytes as given, which the later comparisons with
    // read_text rely on.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ShortenKey, KeepsUpTo32Characters) {
    const std::string k32(32, 'A');
    EXPECT_EQ(shorten_key(k32), k32);
    // The cut comes at the 33rd character: 32 are kept and the dots are added after them, so the
    // result is 35 long.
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
    // BBBB is stored for this host and port too, but only as a second entry. The first one, AAAA,
    // decides, so a duplicate further down cannot make a key match.
    EXPECT_TRUE(std::holds_alternative<host_key_check::Mismatch>(
        store.verify("h", 22, "ssh-ed25519", "BBBB")));
    // Another type for the same host and port is a mismatch even with the same blob, but the
    // signature forms of one RSA key are the same key.
    EXPECT_TRUE(std::holds_alternative<host_key_check::Mismatch>(
        store.verify("h", 2222, "ssh-ed25519", "CCCC")));
    // The stored entry says ssh-rsa, and each of the three names must find it. The DDDD check
    // shows that the key itself is still compared.
    for (const char* rsa : {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"}) {
        EXPECT_TRUE(
            std::holds_alternative<host_key_check::Match>(store.verify("h", 2222, rsa, "CCCC")))
            << rsa;
        EXPECT_TRUE(
            std::holds_alternative<host_key_check::Mismatch>(store.verify("h", 2222, rsa, "DDDD")))
            << rsa;
    }
    // Host names are compared with their case, so H is not the stored h. The result carries the
    // offered key type. The ASSERT comes first because std::get throws when another alternative is
    // held.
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
    // The exact text pins the member order, the two-space indent and the absence of a final
    // newline.
    EXPECT_EQ(
        read_text(folder / "known_hosts.json"),
        "{\n  \"hosts\": [\n    {\n      \"host\": \"127.0.0.1\",\n      \"port\": 22,\n"
        "      \"key_type\": \"ssh-ed25519\",\n      \"key_base64\": \"AAAA\"\n    }\n  ]\n}");
}

TEST(KnownHosts, SavesOfConcurrentAttemptsKeepEachOthersEntries) {
    TempDir dir;
    // Both stores load before either saves, so second knows nothing of a. Its save has to take in
    // what the file holds by then; writing only its own list would lose a.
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

// A file that cannot be read trusts nobody (so a changed key is never trusted anew) and stays
// exactly as it was for the user to mend.
TEST(KnownHosts, UnreadableFileRefusesEveryHostAndIsNeverWritten) {
    struct Case {
        const char* name;
        const char* text;  // null: known_hosts.json is a folder
        const char* problem;
    };
    // The byte ff occurs nowhere in UTF-8, so that case is shaped like JSON and still fails. Error
    // 21 is EISDIR, what Linux reports for reading a folder as a file.
    const Case cases[] = {
        {"bad json", "{\"hosts\": [", "EOF"},
        {"no hosts list", R"({"host": []})", "no \"hosts\" list"},
        {"hosts not a list", R"({"hosts": {}})", "no \"hosts\" list"},
        {"not utf-8", "{\"hosts\": [\"\xff\"]}", ""},
        {"a folder", nullptr, "폴더입니다 (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.path() / "known_hosts.json";
        if (c.text != nullptr)
            write_file(path, c.text);
        else
            std::filesystem::create_directory(path);
        auto store = KnownHosts::load(dir.path());
        // The next line dereferences the problem, so this must be an ASSERT. It ends the whole
        // test, leaving the remaining cases unrun.
        ASSERT_TRUE(store.problem());
        EXPECT_NE(store.problem()->find(c.problem), std::string::npos) << *store.problem();
        for (const char* host : {"h", "127.0.0.1"}) {
            auto check = store.verify(host, 22, "ssh-ed25519", "AAAA");
            auto* unreadable = std::get_if<host_key_check::Unreadable>(&check);
            ASSERT_NE(unreadable, nullptr) << host;
            // Searching backwards from position 0 can only match at the start, so this asks
            // whether the message begins with the file's path.
            EXPECT_EQ(unreadable->problem.rfind(path.string() + ": ", 0), 0u)
                << unreadable->problem;
        }
        store.insert("h", 22, "ssh-ed25519", "AAAA");
        EXPECT_FALSE(store.save());
        if (c.text != nullptr) {
            EXPECT_EQ(read_text(path), c.text);
        }
        // One item in the folder means the refused save left no temporary or backup file beside
        // the original.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// An element that is no entry stands for its host on every port: that host is refused while
// the others keep their keys, and a save writes the element back as it was.
TEST(KnownHosts, AnEntryThatCannotBeReadRefusesItsHostAndIsKept) {
    TempDir dir;
    const auto path = dir.path() / "known_hosts.json";
    // Two elements are bad: the port of h is above 65535, and g has no key_type. They sit between
    // good ones, so b also shows that reading goes on after them.
    write_file(path, R"({"hosts": [
        {"host": "a", "port": 22, "key_type": "ssh-ed25519", "key_base64": "AAAA"},
        {"host": "h", "port": 70000, "key_type": "ssh-ed25519", "key_base64": "HHHH"},
        {"host": "g", "port": 22, "key_base64": "GGGG"},
        {"host": "b", "port": 22, "key_type": "ssh-ed25519", "key_base64": "BBBB"}]})");
    auto store = KnownHosts::load(dir.path());
    EXPECT_FALSE(store.problem());
    ASSERT_EQ(store.hosts().size(), 2u);
    ASSERT_EQ(store.unreadable().size(), 2u);
    EXPECT_TRUE(std::holds_alternative<host_key_check::Match>(
        store.verify("a", 22, "ssh-ed25519", "AAAA")));
    EXPECT_TRUE(std::holds_alternative<host_key_check::Mismatch>(
        store.verify("b", 22, "ssh-ed25519", "XXXX")));
    struct Refused {
        const char* host;
        std::uint16_t port;
        const char* problem;
    };
    // 4464 is what 70000 becomes when cut to 16 bits (70000 - 65536), so a wrapped port would show
    // up here as a match on HHHH. The number in hosts[1] is the place in the file's list, counted
    // from zero with bad elements included.
    for (const Refused& r : {Refused{"h", 22, "hosts[1]: "}, Refused{"h", 4464, "hosts[1]: "},
                             Refused{"g", 22, "hosts[2]: "}}) {
        auto check = store.verify(r.host, r.port, "ssh-ed25519", "HHHH");
        auto* unreadable = std::get_if<host_key_check::Unreadable>(&check);
        ASSERT_NE(unreadable, nullptr) << r.host;
        EXPECT_NE(unreadable->problem.find(r.problem), std::string::npos) << unreadable->problem;
    }
    EXPECT_NE(SshError::known_hosts_unreadable("x").display().find("known_hosts.json을 읽을 수 "
                                                                   "없습니다: x"),
              std::string::npos);

    store.insert("c", 22, "ssh-ed25519", "CCCC");
    ASSERT_TRUE(store.save());
    auto reloaded = KnownHosts::load(dir.path());
    ASSERT_EQ(reloaded.hosts().size(), 3u);
    // This index counts readable entries only, so c follows a and b at 2 even though the file
    // holds five elements.
    EXPECT_EQ(reloaded.hosts()[2].host, "c");
    ASSERT_EQ(reloaded.unreadable().size(), 2u);
    EXPECT_EQ(reloaded.unreadable()[0].raw, store.unreadable()[0].raw);
    EXPECT_EQ(reloaded.unreadable()[1].raw, store.unreadable()[1].raw);
    // Looks at the file's own text, to show that the port was written back neither wrapped nor
    // clamped.
    EXPECT_NE(read_text(path).find("\"port\": 70000"), std::string::npos);
}

// An element whose host cannot be told could be anyone's: every host is refused.
TEST(KnownHosts, AnElementWithoutAHostRefusesEveryHost) {
    TempDir dir;
    write_file(dir.path() / "known_hosts.json", R"({"hosts": [
        {"host": "a", "port": 22, "key_type": "ssh-ed25519", "key_base64": "AAAA"}, 7]})");
    auto store = KnownHosts::load(dir.path());
    // The offered key equals the one stored for a, so the refusal has to win over a match.
    EXPECT_TRUE(std::holds_alternative<host_key_check::Unreadable>(
        store.verify("a", 22, "ssh-ed25519", "AAAA")));
}

}  // namespace
}  // namespace nuvrel_core::ssh
