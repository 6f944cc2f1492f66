// The update pieces: minisign verification against a key pair made here, the release
// manifest, the addresses updates are fetched from, and the program file replacement.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/update/http_get.hpp"
#include "framework/update/minisign.hpp"
#include "framework/update/program_file.hpp"
#include "framework/update/release_manifest.hpp"
#include "update_signer.hpp"

namespace nuvrel_app_lib {
namespace {

const std::string kFile = "#!/bin/sh\necho nuvrel 0.2.14\n";
// As the minisign tool writes it for the file signed.
const std::string kTrusted = "timestamp:1765800000\tfile:" + release_file_name("0.2.14");

// Takes both files through parsing and verification with 0.2.14 as the offered version. A
// signature that cannot be parsed comes back as the same kind of error as a failed verification,
// so callers compare one string in either case.
nuvrel_core::json::Result<void, std::string> check(const testing::UpdateSigner& s,
                                                   const std::string& sig_file,
                                                   std::string_view bytes) {
    auto key = minisign::parse_public_key(s.public_key_file());
    EXPECT_TRUE(key.has_value());
    auto sig = minisign::parse_signature(sig_file);
    if (!sig) return nuvrel_core::json::unexpected(sig.error());
    return minisign::verify(*key, *sig, bytes, "0.2.14", release_file_name("0.2.14"));
}

TEST(Minisign, AcceptsOnlyTheSignedFileUnderTheOfferedVersion) {
    testing::UpdateSigner s;
    EXPECT_TRUE(check(s, s.sign(kFile, kTrusted), kFile).has_value());
    // The older form signs the file's bytes directly instead of their hash, and has to be accepted
    // as well.
    EXPECT_TRUE(check(s, s.sign(kFile, kTrusted, /*prehashed=*/false), kFile).has_value());

    std::string tampered = kFile;
    // Replaces the final newline, so the length stays the same and only the content differs.
    tampered.back() = '!';
    EXPECT_EQ(check(s, s.sign(kFile, kTrusted), tampered).error(),
              "업데이트 서명 검증에 실패했습니다");

    // Another key's id, and a signature from another key pair.
    std::string other_id = "\x09\x09\x09\x09\x09\x09\x09\x09";
    // The signature bytes are genuine here and only the id is foreign, so this message shows that
    // the id is compared separately from the signature.
    EXPECT_EQ(check(s, s.sign(kFile, kTrusted, true, &other_id), kFile).error(),
              "업데이트 서명의 키가 맞지 않습니다");
    // Every signer carries the same fixed key id, so the stranger's signature passes the id
    // comparison and fails on the cryptography instead.
    testing::UpdateSigner stranger;
    EXPECT_EQ(check(s, stranger.sign(kFile, kTrusted), kFile).error(),
              "업데이트 서명 검증에 실패했습니다");
}

// Every file of a release is signed with the same key: only the program file of the offered
// version for this platform passes for it, whatever else is signed.
TEST(Minisign, TheTrustedCommentMustNameThisPlatformsProgramFile) {
    const std::string own = release_file_name("0.2.14");
    // Picks the architecture this build is not, so the case stays a foreign one on amd64 and on
    // arm64 alike.
    const std::string other_arch = own.ends_with("_amd64") ? "arm64" : "amd64";
    const std::string wrong_version = "업데이트 서명이 버전 0.2.14을(를) 가리키지 않습니다";
    const std::string wrong_file =
        "업데이트 서명이 이 플랫폼의 파일 " + own + "을(를) 가리키지 않습니다";
    // The version message also covers a comment without exactly one "file:" field:
    // "version:0.2.14" and the comment with two file fields both contain 0.2.14 and still get it.
    // The file message is for a single named file that carries the right version but is not
    // exactly this platform's program, such as the same name with ".tar.gz" added.
    struct Case {
        std::string comment;
        std::string error;  // empty: accepted
    } cases[] = {
        {"timestamp:1765800000\tfile:" + own, ""},
        {"file:" + own, ""},
        {"timestamp:1765800000\tfile:" + own + "\thashed", ""},
        // Another platform's build, the installer and the notes of the same release.
        {"timestamp:1765800000\tfile:nuvrel_0.2.14_" + other_arch, wrong_file},
        {"timestamp:1765800000\tfile:Nuvrel_0.2.14_x64-setup.exe", wrong_file},
        {"timestamp:1765800000\tfile:CHANGELOG-since-0.2.14.md", wrong_file},
        {"timestamp:1765800000\tfile:" + own + ".tar.gz", wrong_file},
        // An older build offered as newer, and comments that name no one file.
        {"timestamp:1700000000\tfile:nuvrel_0.2.12_amd64", wrong_version},
        {"timestamp:1765800000\tversion:0.2.14", wrong_version},
        {"version 0.2.14 " + own, wrong_version},
        {"file:" + own + "\tfile:CHANGELOG-since-0.2.14.md", wrong_version},
    };
    testing::UpdateSigner s;
    for (const auto& c : cases) {
        // Each comment is signed along with the file, so both signatures are valid in every row
        // and a refusal can come only from what the comment says.
        auto verdict = check(s, s.sign(kFile, c.comment), kFile);
        // An accepted file becomes the empty string, which lets one comparison serve both outcomes
        // and prints the comment when a row fails.
        EXPECT_EQ(verdict ? std::string() : verdict.error(), c.error) << c.comment;
    }
}

TEST(Minisign, AChangedTrustedCommentBreaksTheGlobalSignature) {
    testing::UpdateSigner s;
    auto sig = minisign::parse_signature(s.sign(kFile, "file:nuvrel_0.2.12_amd64"));
    ASSERT_TRUE(sig.has_value());
    // Swapped after parsing, so the global signature still belongs to the 0.2.12 comment. The new
    // comment names the right file and version, which leaves the global signature as the only
    // thing that can refuse it.
    sig->trusted_comment = kTrusted;
    auto key = minisign::parse_public_key(s.public_key_file());
    EXPECT_EQ(minisign::verify(*key, *sig, kFile, "0.2.14", release_file_name("0.2.14")).error(),
              "업데이트 서명 검증에 실패했습니다");
}

TEST(Minisign, RefusesUnreadableKeysAndSignatures) {
    testing::UpdateSigner s;
    // The inputs fail at successive stages: no content, no base64, a file with too few lines, and
    // a second line that decodes to 8 bytes where a key needs 42 (2 + 8 + 32) and a signature 74
    // (2 + 8 + 64).
    for (const std::string& bad : std::vector<std::string>{
             "", "not base64!", testing::b64("just one line\n"),
             testing::b64("untrusted comment: x\n" + testing::b64("Ed short") + "\n")}) {
        EXPECT_FALSE(minisign::parse_public_key(bad).has_value()) << bad;
        EXPECT_FALSE(minisign::parse_signature(bad).has_value()) << bad;
    }
    // A well-formed key file is readable base64 with a proper first line, yet it must not pass for
    // a signature file.
    EXPECT_FALSE(minisign::parse_signature(s.public_key_file()).has_value());
}

TEST(Minisign, VersionNamedAsAWholeWord) {
    // A plain substring search would get several rows wrong: "10.2.14" and "0.2.140" both contain
    // 0.2.14. A dot after the version is fine at the end of a sentence or before "tar", but not
    // before another digit, and a "-rc1" suffix makes it a different version.
    struct Case {
        const char* comment;
        bool named;
    } cases[] = {
        {"file:nuvrel_0.2.14_amd64", true},
        {"version 0.2.14", true},
        {"v0.2.14", true},
        {"release 0.2.14.", true},
        {"10.2.14", false},
        {"0.2.140", false},
        {"0.2.14.1", false},
        {"nuvrel-0.2.14.tar.gz", true},
        {"0.2.14-rc1", false},
        {"0.2.1", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(minisign::names_version(c.comment, "0.2.14"), c.named) << c.comment;
}

// Without the platform the "platforms" object is present but empty, so the document stays valid
// JSON and only the entry for this build is absent.
std::string manifest(const std::string& version, bool with_platform = true) {
    std::string platforms =
        with_platform ? R"({")" + std::string(update_platform()) +
                            R"(": {"url": "http://127.0.0.1:1/nuvrel", "signature": "c2ln"}})"
                      : "{}";
    return R"({"version": ")" + version +
           R"(", "notes": "fixes", "pub_date": "2026-12-01T00:00:00Z", "platforms": )" + platforms +
           "}";
}

TEST(ReleaseManifest, OffersOnlyANewerReleaseForThisPlatform) {
    SemVer current{0, 2, 13};
    // The leading "v" of the manifest's version is dropped in the result, so later comparisons see
    // plain 0.2.14.
    auto r = newer_release(manifest("v0.2.14"), current, update_platform());
    ASSERT_TRUE(r.has_value());
    // There are two layers: the outer result says whether the manifest could be used, the inner
    // optional whether it holds something newer.
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->version, "0.2.14");
    EXPECT_EQ((*r)->notes, "fixes");
    EXPECT_EQ((*r)->url, "http://127.0.0.1:1/nuvrel");
    EXPECT_EQ((*r)->signature, "c2ln");

    // Parts compare as numbers, most significant first: 0.2.9 is older than 0.2.13 although it
    // sorts later as text, and 0.1.99 loses on the minor number whatever its patch.
    for (const char* same_or_older : {"0.2.13", "0.2.9", "0.1.99"}) {
        auto none = newer_release(manifest(same_or_older), current, update_platform());
        ASSERT_TRUE(none.has_value()) << same_or_older;
        EXPECT_FALSE(none->has_value()) << same_or_older;
    }
    EXPECT_TRUE(newer_release(manifest("0.10.0"), current, update_platform())->has_value());
    // A newer release that lacks this platform is an error, not a quiet "nothing newer".
    EXPECT_FALSE(newer_release(manifest("0.3.0", false), current, update_platform()).has_value());
    EXPECT_FALSE(newer_release(manifest("latest"), current, update_platform()).has_value());
    EXPECT_FALSE(newer_release("<html>", current, update_platform()).has_value());
}

TEST(UpdateUrl, HttpsOnlyUnlessTheBuildsEndpointIsLoopbackHttp) {
    struct Case {
        const char* url;
        bool https_only_build;  // allowed in a build with an https endpoint
        bool loopback_build;    // allowed in a build with a loopback http endpoint
    } cases[] = {
        {"https://updates.example/nuvrel/latest.json", true, true},
        {"HTTPS://updates.example/nuvrel/latest.json", true, true},
        {"http://updates.example/nuvrel/latest.json", false, false},
        {"http://127.0.0.1:8080/nuvrel/latest.json", false, true},
        {"http://[::1]:8080/nuvrel/latest.json", false, true},
        {"http://localhost:8080/nuvrel/latest.json", false, false},
        {"http://127.0.0.1.updates.example/nuvrel/latest.json", false, false},
        {"http://127.0.0.1@updates.example/nuvrel/latest.json", false, false},
        {"ftp://127.0.0.1/nuvrel/latest.json", false, false},
        {"file:///usr/bin/nuvrel", false, false},
        {"updates.example/nuvrel/latest.json", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_update_url(c.url, false).has_value(), c.https_only_build) << c.url;
        EXPECT_EQ(check_update_url(c.url, true).has_value(), c.loopback_build) << c.url;
    }
    // The message keeps scheme and host only, leaving out the path and the query "?k=1".
    EXPECT_EQ(check_update_url("http://updates.example/nuvrel/x?k=1", false).error(),
              "https가 아닌 주소에서는 업데이트를 받지 않습니다: http://updates.example");
    EXPECT_TRUE(is_loopback_http("http://127.0.0.1:1/nuvrel/latest.json"));
    // False for https even on loopback, since the answer is about plain http alone.
    EXPECT_FALSE(is_loopback_http("https://127.0.0.1:1/nuvrel/latest.json"));
    EXPECT_FALSE(is_loopback_http("http://updates.example/nuvrel/latest.json"));
}

TEST(ProgramFile, ReplacedWholeAndExecutableWithNothingLeftBeside) {
    // The process id keeps test runs that go on side by side out of each other's directory.
    auto dir =
        std::filesystem::temp_directory_path() / ("nuvrel-update-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto target = dir / "nuvrel";
    std::ofstream(target) << "old program";
    ASSERT_TRUE(replace_program_file(target, kFile).has_value());
    std::stringstream content;
    content << std::ifstream(target).rdbuf();
    EXPECT_EQ(content.str(), kFile);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // A stream creates files without execute bits, so 0755 can only come from the replacement.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // One entry means that just the target is there and no temporary file stayed behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    // A directory that cannot take the new file leaves the old one as it was.
    auto missing = dir / "gone" / "nuvrel";
    // The parent directory does not exist, so there is nowhere to write the new file.
    EXPECT_FALSE(replace_program_file(missing, kFile).has_value());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nuvrel_app_lib
