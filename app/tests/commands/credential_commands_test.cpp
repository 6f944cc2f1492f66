/*
 * Checks the credential commands twice: called by name with JSON arguments against real keyring
 * entries, and called as functions on a backend whose operations fail. In the fixture, put and get
 * build the arguments and text turns an answer into one string, while store_ reaches the same
 * keyring without the commands, to prepare or inspect entries. Profiles and gateways share one
 * store, where a gateway's entries go under the id made by gateway_secret_id. The ids must be set
 * before a test stores anything, because TearDown deletes by them.
 */
#include "commands/credential_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "../../../core/tests/app/log_capture.hpp"
#include "../../../core/tests/test_services.hpp"
#include "window_test_support.hpp"

namespace nuvrel_app_lib {
namespace {

namespace fs = std::filesystem;
namespace app = nuvrel_core::app;
using nuvrel_core::testing::LogCapture;
using testing::Answer;
using testing::CommandFixture;

// Lets the JSON writer do the quoting and escaping, so a secret with quotes or backslashes can be
// spliced into an argument object. The same call gives the expected text of an answer that is a
// string.
std::string json_text(const std::string& s) {
    return json::to_string(JsonValue(s));
}

// The five commands through the command table, against the desktop's Secret Service.
class CredentialCommandsTest : public CommandFixture {
protected:
    // The ids are set last, so profile_ is still empty when set-up ends early; TearDown relies on
    // that.
    void SetUp() override {
        NUVREL_NEED_KEYRING();
        LogCapture::instance().take();
        CommandFixture::SetUp();
        // The process id keeps test processes that run at the same time on one keyring away from
        // each other's entries.
        profile_ = "cred-" + std::to_string(::getpid());
        gateway_ = "gw-" + std::to_string(::getpid());
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after SetUp was cut short. With no id there is nothing to
        // delete, and the keyring is left alone.
        if (!profile_.empty()) {
            (void)store_.delete_stored_secrets(profile_);
            (void)store_.delete_stored_secrets(app::gateway_secret_id(gateway_));
        }
        CommandFixture::TearDown();
    }

    // The gateway flag switches the command and the key of the id together; a profile command
    // given gatewayId would fail on its missing argument instead of reaching the keyring.
    Answer get(const std::string& id, const std::string& kind, bool gateway = false) {
        return call(gateway ? "get_gateway_credential" : "get_profile_credential",
                    std::string(gateway ? R"({"gatewayId":)" : R"({"profileId":)") + json_text(id) +
                        R"(,"kind":)" + json_text(kind) + "}");
    }
    // Same choice of command and key as in get. A successful store answers null, so tests compare
    // its text with "null".
    Answer put(const std::string& id, const std::string& kind, const std::string& secret,
               bool gateway = false) {
        return call(gateway ? "store_gateway_credential" : "store_profile_credential",
                    std::string(gateway ? R"({"gatewayId":)" : R"({"profileId":)") + json_text(id) +
                        R"(,"kind":)" + json_text(kind) + R"(,"secret":)" + json_text(secret) +
                        "}");
    }
    // A failure gets the prefix "error: ", so a refused call cannot pass for the "null" of a
    // missing entry or a finished store.
    static std::string text(const Answer& a) { return a.ok ? a.text() : "error: " + a.error; }

    app::SecretStore store_ = app::SecretStore::system();
    std::string profile_, gateway_;
};

TEST_F(CredentialCommandsTest, StoreGetReplaceAndDelete) {
    EXPECT_EQ(text(get(profile_, "password")), "null");
    EXPECT_EQ(text(get(gateway_, "passphrase", true)), "null");

    // Non-ASCII letters, quotes and a backslash in one secret: it has to survive the JSON
    // arguments, the keyring and the JSON answer unchanged.
    const std::string korean = "비밀 \"pass\" \\ word";
    EXPECT_EQ(text(put(profile_, "password", "first")), "null");
    EXPECT_EQ(text(put(profile_, "password", korean)), "null");  // replaces
    EXPECT_EQ(text(get(profile_, "password")), json_text(korean));
    EXPECT_EQ(text(get(profile_, "passphrase")), "null");  // the other kind is its own entry

    EXPECT_EQ(text(put(gateway_, "passphrase", "gw phrase", true)), "null");
    EXPECT_EQ(text(get(gateway_, "passphrase", true)), json_text("gw phrase"));
    // The star unwraps the store's result; the optional inside it is empty when there is no entry.
    // This read shows that the gateway command wrote under gateway_secret_id.
    EXPECT_EQ(
        *store_.get_stored_secret(app::gateway_secret_id(gateway_), app::SecretKind::Passphrase),
        std::optional<std::string>("gw phrase"));
    EXPECT_EQ(text(get(gateway_, "passphrase")), "null");  // a profile of the same id: apart

    // Only a passphrase stored: deleting still succeeds and removes it; nothing left: null.
    ASSERT_TRUE(store_.delete_stored_secret(profile_, app::SecretKind::Password));
    EXPECT_EQ(text(put(profile_, "passphrase", "p")), "null");
    EXPECT_EQ(
        text(call("delete_profile_credential", R"({"profileId":)" + json_text(profile_) + "}")),
        "null");
    EXPECT_EQ(text(get(profile_, "passphrase")), "null");
    EXPECT_EQ(
        text(call("delete_profile_credential", R"({"profileId":)" + json_text(profile_) + "}")),
        "null");
    // No command writes a store file.
    EXPECT_FALSE(fs::exists(root_ / ".nuvrel"));
}

// A kind has to match "password" or "passphrase" to the letter: no trimming, no case folding, no
// prefixes. The stored "kept" is there to show that a refused put changes nothing.
TEST_F(CredentialCommandsTest, KindsAreExactAndCheckedAfterEveryArgument) {
    ASSERT_TRUE(store_.store_secret(profile_, app::SecretKind::Password, "kept"));
    for (const char* kind : {"Password", "password ", " passphrase", "pass", ""}) {
        EXPECT_EQ(text(get(profile_, kind)),
                  "error: 알 수 없는 자격증명 종류: " + std::string(kind));
        EXPECT_EQ(text(put(profile_, kind, "new")),
                  "error: 알 수 없는 자격증명 종류: " + std::string(kind));
        EXPECT_EQ(text(put(gateway_, kind, "new", true)),
                  "error: 알 수 없는 자격증명 종류: " + std::string(kind));
    }
    EXPECT_EQ(text(get(profile_, "password")), json_text("kept"));

    struct Case {
        const char* command;
        std::string args;
        std::string error;
    };
    // The first case has both a bad kind and no secret, and the missing secret is what gets
    // reported: arguments are decoded before the kind is looked at. In the third, profileId and
    // kind are both numbers and profileId is named, being decoded first.
    const Case cases[] = {
        {"store_profile_credential", R"({"profileId":"a","kind":"nope"})",
         "invalid args `secret` for command `store_profile_credential`: command "
         "store_profile_credential missing required key secret"},
        {"get_gateway_credential", R"({"kind":"password"})",
         "invalid args `gatewayId` for command `get_gateway_credential`: command "
         "get_gateway_credential missing required key gatewayId"},
        {"get_profile_credential", R"({"profileId":1,"kind":2})",
         "invalid args `profileId` for command `get_profile_credential`: invalid type: integer "
         "`1`, expected a string"},
        {"store_gateway_credential", R"({"gatewayId":"g","kind":"password","secret":null})",
         "invalid args `secret` for command `store_gateway_credential`: invalid type: null, "
         "expected a string"},
        {"delete_profile_credential", "{}",
         "invalid args `profileId` for command `delete_profile_credential`: command "
         "delete_profile_credential missing required key profileId"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(call(c.command, c.args)), "error: " + c.error) << c.args;
}

// Since both sorts of entry live in one store, a profile id spelled like a gateway's entry id
// would address that gateway's secret. For gateway gw-12 that id is gateway_gw-12, so the profile
// commands refuse the prefix, and the gateway's secret must still be readable at the end.
TEST_F(CredentialCommandsTest, ProfileIdsOfGatewayEntriesCannotReachThem) {
    const std::string as_profile = app::gateway_secret_id(gateway_);
    EXPECT_EQ(text(put(gateway_, "password", "gateway secret", true)), "null");
    const std::string refused = "error: 프로필 id는 gateway_로 시작할 수 없습니다: " + as_profile;
    EXPECT_EQ(text(get(as_profile, "password")), refused);
    EXPECT_EQ(text(put(as_profile, "password", "overwrite")), refused);
    EXPECT_EQ(
        text(call("delete_profile_credential", R"({"profileId":)" + json_text(as_profile) + "}")),
        refused);
    EXPECT_EQ(text(get(gateway_, "password", true)), json_text("gateway secret"));
}

TEST_F(CredentialCommandsTest, SecretsReachNeitherFilesNorLogs) {
    // The process id and the marker make the text unlikely to turn up in a log line or file by
    // chance.
    const std::string secret = "s3cr3t-" + std::to_string(::getpid()) + "-marker";
    EXPECT_EQ(text(put(profile_, "password", secret)), "null");
    EXPECT_EQ(text(put(gateway_, "passphrase", secret, true)), "null");
    EXPECT_EQ(text(get(profile_, "password")), json_text(secret));
    EXPECT_EQ(
        text(call("delete_profile_credential", R"({"profileId":)" + json_text(profile_) + "}")),
        "null");
    // Covers what was logged by the store, get and delete calls above, so a new call belongs
    // before this loop.
    for (const auto& line : LogCapture::instance().take())
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Reads the whole file as raw bytes, so the search also works in files that are not text.
        std::string content(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(content.find(secret), std::string::npos) << entry.path();
    }
}

// Keyring failures reach the page as the secret store words them.
class BrokenBackend final : public app::SecretBackend {
public:
    // True makes opening an entry fail; false lets it open, and the entry's own operations fail
    // instead.
    explicit BrokenBackend(bool unopenable) : unopenable_(unopenable) {}
    json::Result<std::unique_ptr<app::SecretEntry>, std::string> open_entry(
        std::string_view, std::string_view account) override {
        // Noted before the failure is returned, so opened also lists attempts that did not get an
        // entry.
        opened.emplace_back(account);
        if (unopenable_) return json::unexpected(std::string("no bus"));
        return std::unique_ptr<app::SecretEntry>(std::make_unique<Entry>());
    }
    std::vector<std::string> opened;

private:
    // Each operation fails with a different word, which lets a test see from the text which of
    // them was called.
    struct Entry final : app::SecretEntry {
        json::Result<std::string, app::SecretFailure> get_password() override {
            return json::unexpected(app::SecretFailure{false, "locked"});
        }
        json::Result<void, app::SecretFailure> set_password(std::string_view) override {
            return json::unexpected(app::SecretFailure{false, "refused"});
        }
        json::Result<void, app::SecretFailure> delete_password() override {
            return json::unexpected(app::SecretFailure{false, "denied"});
        }
    };
    bool unopenable_;
};

TEST(CredentialFailures, TextsPassUnchanged) {
    nuvrel_core::runtime::Runtime rt(1);
    // The test keeps its own pointer to the backend beside the store's, to read and clear the
    // opened accounts between calls.
    auto broken = std::make_shared<BrokenBackend>(false);
    app::SecretStore store(broken);
    // The error text, or "ok".
    auto error_of = [&](auto task) -> std::string {
        // The task comes in as a parameter, not a capture: a coroutine keeps its parameters in its
        // own frame, while captures stay in the lambda object. decltype lets one helper take
        // commands with different result types.
        auto text = [](decltype(task) t) -> Task<std::string> {
            auto r = co_await std::move(t);
            co_return r ? std::string("ok") : r.error();
        };
        return rt.block_on(text(std::move(task)));
    };
    EXPECT_EQ(error_of(get_profile_credential(store, "p", "password")),
              "자격증명 조회 실패: locked");
    EXPECT_EQ(error_of(get_gateway_credential(store, "g", "passphrase")),
              "자격증명 조회 실패: locked");
    EXPECT_EQ(error_of(store_profile_credential(store, "p", "password", "x")),
              "자격증명 저장 실패: refused");
    EXPECT_EQ(error_of(store_gateway_credential(store, "g", "password", "x")),
              "자격증명 저장 실패: refused");
    // Drops the accounts of the four calls above, so the next check sees the deletion alone.
    broken->opened.clear();
    EXPECT_EQ(error_of(delete_profile_credential(store, "p")), "자격증명 삭제 실패: denied");
    // The password entry goes first and its failure ends the command, so p:passphrase is not even
    // opened.
    EXPECT_EQ(broken->opened, std::vector<std::string>{"p:password"});  // passphrase untouched
    EXPECT_EQ(broken->opened.size(), 1u);

    // Gateway entries are addressed as gateway_{id}.
    broken->opened.clear();
    (void)error_of(get_gateway_credential(store, "g7", "password"));
    EXPECT_EQ(broken->opened, std::vector<std::string>{"gateway_g7:password"});

    // Here the entry cannot be opened at all, which is worded as a keyring initialisation failure
    // and not as a failed store.
    app::SecretStore unopenable(std::make_shared<BrokenBackend>(true));
    EXPECT_EQ(error_of(store_gateway_credential(unopenable, "g", "passphrase", "x")),
              "keyring 초기화 실패: no bus");
    // An unknown kind never opens an entry.
    broken->opened.clear();
    EXPECT_EQ(error_of(store_profile_credential(store, "p", "PASSWORD", "x")),
              "알 수 없는 자격증명 종류: PASSWORD");
    EXPECT_TRUE(broken->opened.empty());
}

}  // namespace
}  // namespace nuvrel_app_lib
