/*
 * Runs the profile, local profile and gateway commands and checks three things against each other:
 * the answer, the records held in memory and the JSON files in a temporary config folder. The
 * fixture tests send commands as JSON text to one shared AppState that prepare() builds over that
 * folder. To see what really reached the disk they read the files back or build a second
 * AppSupervisor on the same folder. Deletion also has to clear keyring entries, so it is tried
 * against the desktop keyring, a backend that refuses, and one in memory. The last two call the
 * command functions directly on a Runtime, without the fixture.
 */
#include "commands/profile_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include "../../../core/tests/app/log_capture.hpp"
#include "../../../core/tests/support/small_file_system.hpp"
#include "../../../core/tests/test_services.hpp"
#include "app/secret_store.hpp"
#include "window_test_support.hpp"

namespace nuvrel_app_lib {
namespace {

namespace fs = std::filesystem;
namespace app = nuvrel_core::app;
using nuvrel_core::testing::LogCapture;
using testing::Answer;
using testing::CommandFixture;

// Log target by which the supervisor's warnings are picked out of the capture. If it differs from
// the one the supervisor logs under, the selection comes back empty and the count of three
// warnings fails.
constexpr const char* kSupervisorTarget = "nuvrel_core::app::supervisor";

// Binary mode keeps the comparison byte for byte. A file that cannot be opened reads as an empty
// string, the same as an empty file.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// last_connected is pasted in as raw JSON, so "5" becomes a number and "null" a null. Id and name
// are not escaped and must hold no quotes or backslashes. credential_stored and gateway_id are
// left out on purpose of the record: the listing is expected to fill them with false and null.
std::string profile_json(const std::string& id, const std::string& last_connected,
                         const std::string& name = "p") {
    return R"({"id":")" + id + R"(","name":")" + name +
           R"(","host":"example.org","port":22,"username":"u","auth_type":"password",)"
           R"("key_path":null,"auto_forwards":[],"last_connected":)" +
           last_connected + "}";
}

// Takes last_connected as raw JSON, like profile_json; the id is not escaped either.
std::string local_json(const std::string& id, const std::string& last_connected) {
    return R"({"id":")" + id + R"(","name":"sh","shell_path":null,"working_directory":null,)" +
           R"("env_overrides":{},"last_connected":)" + last_connected + "}";
}

std::string gateway_json(const std::string& id, const std::string& name) {
    return R"({"id":")" + id + R"(","name":")" + name +
           R"(","host":"gw","port":22,"username":null,"auth_type":"password","key_path":null,)"
           R"("connection_type":"proxy_jump","created_at":null})";
}

// Keeps the order of the answer, so callers can check sorting with it. An answer that is no array
// gives an empty vector, which shows up as a wrong size in the caller. Each record must hold the
// key as a string, since the result is dereferenced unchecked.
std::vector<std::string> member_of_each(const Answer& a, const char* key) {
    std::vector<std::string> out;
    if (!a.value.as_array()) return out;
    for (const auto& record : *a.value.as_array())
        out.push_back(*record[key].as_string());
    return out;
}

// Fixture whose commands work on a supervisor kept in this test's own config folder, with helpers
// for the two things nearly all tests do: send a record and expect null back.
class ProfileCommandsTest : public CommandFixture {
protected:
    // take() empties the log capture, so lines logged before this point are not counted later. The
    // state handed to the builder is the one the commands then change.
    void prepare(Builder& builder) override {
        LogCapture::instance().take();
        builder.manage(std::make_shared<app::AppState>(
            app::AppState::from(app::AppSupervisor::create_in(config_dir()))));
    }
    fs::path config_dir() const { return root_ / "config"; }

    // Wraps the record under the argument name the command expects: save("save_gateway",
    // "gateway", r) sends {"gateway":r}. Local profiles go under "profile" too, not under a name
    // of their own.
    Answer save(const char* command, const char* key, const std::string& record) {
        return call(command, std::string(R"({")") + key + R"(":)" + record + "}");
    }
    // Checks success and value separately, so a failed command shows its error text rather than
    // just a value that is not null.
    void expect_null(const Answer& a) {
        EXPECT_TRUE(a.ok) << a.error;
        EXPECT_TRUE(a.value.is_null()) << a.text();
    }
};

TEST_F(ProfileCommandsTest, ListsAreOrderedByLastConnectionOrByNameBytes) {
    // With nothing saved, a list must be an empty array, not null and not an error.
    for (const char* list : {"list_profiles", "list_local_profiles", "list_gateways"}) {
        auto empty = call(list);
        ASSERT_TRUE(empty.ok) << empty.error;
        EXPECT_EQ(empty.text(), "[]") << list;
    }

    // Saved in an order that is neither ascending nor descending, so insertion order cannot pass
    // for the sorted one.
    for (auto [id, t] : std::vector<std::pair<std::string, std::string>>{
             {"five", "5"}, {"none", "null"}, {"seven", "7"}, {"zero", "0"}}) {
        expect_null(save("save_profile", "profile", profile_json(id, t)));
        expect_null(save("save_local_profile", "profile", local_json("l-" + id, t)));
    }
    // The ids run against the expected order of names, so sorting by id would give b, B, a, ab and
    // fail.
    for (auto [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"1", "b"}, {"2", "B"}, {"3", "a"}, {"4", "ab"}}) {
        expect_null(save("save_gateway", "gateway", gateway_json(id, name)));
    }

    auto profiles = member_of_each(call("list_profiles"), "id");
    ASSERT_EQ(profiles.size(), 4u);
    // Newest first: 7, then 5. A null counts the same as 0, so "none" and "zero" tie and may come
    // in either order; that is why the last two are compared as a set.
    EXPECT_EQ(std::vector<std::string>(profiles.begin(), profiles.begin() + 2),
              (std::vector<std::string>{"seven", "five"}));
    EXPECT_EQ(std::set<std::string>(profiles.begin() + 2, profiles.end()),
              (std::set<std::string>{"none", "zero"}));

    auto locals = member_of_each(call("list_local_profiles"), "id");
    ASSERT_EQ(locals.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(locals.begin(), locals.begin() + 2),
              (std::vector<std::string>{"l-seven", "l-five"}));

    // Bytes decide, not the alphabet: "B" (0x42) sorts before "a" (0x61), and "a" before "ab"
    // because it is a prefix of it.
    EXPECT_EQ(member_of_each(call("list_gateways"), "name"),
              (std::vector<std::string>{"B", "a", "ab", "b"}));
}

// The third save reuses the id p1, so three saves must leave two records, with p1 showing the new
// name and time.
TEST_F(ProfileCommandsTest, RecordsComeBackWholeAndSavesReplaceById) {
    expect_null(save("save_profile", "profile", profile_json("p1", "10", "first")));
    expect_null(save("save_profile", "profile", profile_json("p2", "5", "first")));
    expect_null(save("save_profile", "profile", profile_json("p1", "20", "renamed")));

    auto listed = call("list_profiles");
    ASSERT_TRUE(listed.ok);
    // The text check cuts the first record out at "},{", which is there only when a second record
    // follows. With one record find() gives npos, npos + 1 wraps to 0 and the cut would be empty,
    // so the size has to be asserted first.
    ASSERT_EQ(listed.value.as_array()->size(), 2u);
    // Members in declaration order, every member written, absent ones as null, the page's
    // flag kept as sent.
    EXPECT_EQ(listed.text().substr(0, listed.text().find("},{") + 1),
              R"([{"id":"p1","name":"renamed","host":"example.org","port":22,"username":"u",)"
              R"("auth_type":"password","key_path":null,"credential_stored":false,)"
              R"("auto_forwards":[],"gateway_id":null,"last_connected":20})");
    // The renamed record leads because its 20 is later than the 5 of p2.
    EXPECT_EQ(member_of_each(listed, "name"), (std::vector<std::string>{"renamed", "first"}));

    // The files hold what the maps hold: a fresh start lists the same.
    auto reloaded = app::AppSupervisor::create_in(config_dir());
    EXPECT_EQ(reloaded.profiles.size(), 2u);
    EXPECT_EQ(reloaded.profiles.at("p1").name, "renamed");

    expect_null(save("save_gateway", "gateway", gateway_json("g1", "jump")));
    expect_null(save("save_gateway", "gateway", gateway_json("g2", "jump")));
    EXPECT_EQ(member_of_each(call("list_gateways"), "id").size(), 2u);  // same name, both kept
}

// One good record is saved first, so that a refused command has something it could damage, both in
// memory and on disk.
TEST_F(ProfileCommandsTest, BadArgumentsChangeNothing) {
    expect_null(save("save_profile", "profile", profile_json("keep", "1")));
    const std::string before = read_text(config_dir() / "profiles.json");

    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    // Two kinds of failure are told apart: the argument's key is absent, or its value does not fit
    // the type. A port sent as "22" is refused, not converted, and a record sent under another
    // command's key counts as missing.
    const Case cases[] = {
        {"save_profile", "{}",
         "invalid args `profile` for command `save_profile`: command save_profile missing "
         "required key profile"},
        {"save_profile",
         R"({"profile":{"id":"x","name":"n","port":22,"username":"u",)"
         R"("auth_type":"password","key_path":null,"auto_forwards":[],)"
         R"("last_connected":null}})",
         "invalid args `profile` for command `save_profile`: missing field `host`"},
        {"save_profile",
         R"({"profile":{"id":"x","name":"n","host":"h","port":"22",)"
         R"("username":"u","auth_type":"password","key_path":null,)"
         R"("auto_forwards":[],"last_connected":null}})",
         "invalid args `profile` for command `save_profile`: invalid type: string \"22\", "
         "expected u16"},
        {"save_gateway", R"({"profile":{}})",
         "invalid args `gateway` for command `save_gateway`: command save_gateway missing "
         "required key gateway"},
        {"delete_profile", R"({"profileId":5})",
         "invalid args `profileId` for command `delete_profile`: invalid type: integer `5`, "
         "expected a string"},
        {"delete_local_profile", R"({"id":"keep"})",
         "invalid args `profileId` for command `delete_local_profile`: command "
         "delete_local_profile missing required key profileId"},
        {"delete_gateway", R"({"gatewayId":null})",
         "invalid args `gatewayId` for command `delete_gateway`: invalid type: null, expected a "
         "string"},
    };
    for (const auto& c : cases) {
        auto a = call(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command << " " << c.args;
        EXPECT_EQ(a.error, c.error) << c.args;
    }
    // The list covers the records in memory, the file comparison the disk; either could change
    // without the other.
    EXPECT_EQ(member_of_each(call("list_profiles"), "id"), std::vector<std::string>{"keep"});
    EXPECT_EQ(read_text(config_dir() / "profiles.json"), before);
}

// A gateway's secrets are filed under "gateway_" plus its id, so a profile called gateway_g7 would
// share keyring entries with the gateway g7. The prefix is therefore refused for profiles.
TEST_F(ProfileCommandsTest, ProfileIdsOfGatewayEntriesAreRefused) {
    auto refused = save("save_profile", "profile", profile_json("gateway_g7", "1"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "프로필 id는 gateway_로 시작할 수 없습니다: gateway_g7");
    EXPECT_EQ(call("list_profiles").text(), "[]");
    // The refusal comes before any write: the store file, which the first successful save creates,
    // must not exist yet.
    EXPECT_FALSE(fs::exists(config_dir() / "profiles.json"));
    // Only the prefix is reserved.
    expect_null(save("save_profile", "profile", profile_json("my_gateway_g7", "1")));
    // A gateway's own id is free.
    expect_null(save("save_gateway", "gateway", gateway_json("gateway_g7", "x")));
}

TEST_F(ProfileCommandsTest, DeletingAMissingIdRewritesTheFileUnchanged) {
    expect_null(save("save_profile", "profile", profile_json("a", "1")));
    expect_null(save("save_local_profile", "profile", local_json("l", "1")));
    expect_null(save("save_gateway", "gateway", gateway_json("g", "gw")));
    // The order of this list ties each file to its saved text: before[i] is filled in the same
    // order in which it is compared below.
    const auto files = {"profiles.json", "local-profiles.json", "gateways.json"};
    std::vector<std::string> before;
    for (const char* f : files)
        before.push_back(read_text(config_dir() / f));
    // Rewritten: an edit made behind the program's back is replaced by the map.
    for (const char* f : files)
        std::ofstream(config_dir() / f) << "[]";

    // A missing id is no error. Each delete still writes out its whole map, which brings back the
    // text that "[]" has just replaced.
    expect_null(call("delete_profile", R"({"profileId":"missing"})"));
    expect_null(call("delete_local_profile", R"({"profileId":"missing"})"));
    expect_null(call("delete_gateway", R"({"gatewayId":"missing"})"));
    std::size_t i = 0;
    for (const char* f : files)
        EXPECT_EQ(read_text(config_dir() / f), before[i++]) << f;
    EXPECT_EQ(member_of_each(call("list_profiles"), "id"), std::vector<std::string>{"a"});
}

// A store that cannot be written fails its save with the reason, which is logged as well, and
// the record is not kept; saved again once the store can be written, it is on disk.
TEST_F(ProfileCommandsTest, AStoreThatCannotBeWrittenFailsItsSave) {
    const char* files[] = {"profiles.json", "gateways.json", "local-profiles.json"};
    // One way to make a store unwritable and the way to undo it. spoil and mend get the config
    // folder once if whole_folder is set, otherwise each store file in turn. The link loop is a
    // symlink to its own name, so opening it never reaches a file.
    struct Case {
        const char* name;
        bool whole_folder;  // else each store file
        std::function<void(const fs::path&)> spoil;
        std::function<void(const fs::path&)> mend;
    } cases[] = {
        {"the folder is a plain file", true,
         [](const fs::path& dir) {
             // The folder must go before a plain file can take its name; after that no path below
             // it can be opened or created.
             fs::remove_all(dir);
             std::ofstream(dir) << "x";
         },
         [](const fs::path& dir) { fs::remove(dir); }},
        {"read-only store", false,
         [](const fs::path& file) {
             // The file has to exist before its permissions can be narrowed. Mending can still
             // remove it, since removal needs write permission on the folder, not on the file.
             std::ofstream(file) << "[]";
             fs::permissions(file, fs::perms::owner_read);
         },
         [](const fs::path& file) { fs::remove(file); }},
        {"a folder in its place", false, [](const fs::path& file) { fs::create_directory(file); },
         [](const fs::path& file) { fs::remove(file); }},
        {"a link loop", false,
         [](const fs::path& file) { fs::create_symlink(file.filename(), file); },
         [](const fs::path& file) { fs::remove(file); }},
    };
    // Also the number of records of each kind that should be stored once a round is over, as each
    // round adds one of each.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::instance().take();
        // Needed from the second round on if the folder is absent, since the single files are
        // spoiled inside it.
        fs::create_directories(config_dir());
        std::vector<fs::path> targets;
        if (c.whole_folder) {
            targets.push_back(config_dir());
        } else {
            for (const char* f : files)
                targets.push_back(config_dir() / f);
        }
        for (const auto& t : targets) {
            // Creating a folder or a symlink fails where a file already exists, so the place is
            // cleared first.
            if (!c.whole_folder) fs::remove(t);  // written by the round before
            c.spoil(t);
        }
        const std::string n = std::to_string(++round);
        // A braced list is evaluated left to right, so the saves run in this order and warnings[i]
        // belongs to answers[i].
        const Answer answers[] = {
            save("save_profile", "profile", profile_json("p" + n, n)),
            save("save_gateway", "gateway", gateway_json("g" + n, "gw" + n)),
            save("save_local_profile", "profile", local_json("l" + n, n)),
        };
        const char* texts[] = {"프로필 디스크 저장 실패: ", "게이트웨이 디스크 저장 실패: ",
                               "로컬 프로필 디스크 저장 실패: "};
        std::vector<std::string> warnings;
        for (const auto& line :
             LogCapture::select(LogCapture::instance().take(), "WARN", kSupervisorTarget))
            warnings.push_back(LogCapture::message(line, kSupervisorTarget));
        ASSERT_EQ(warnings.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(answers[i].ok);
            EXPECT_TRUE(answers[i].error.starts_with(texts[i])) << answers[i].error;
            // There must be more than the fixed prefix, namely the reason for the failure.
            EXPECT_GT(answers[i].error.size(), std::string_view(texts[i]).size());
            EXPECT_EQ(warnings[i], answers[i].error);
        }
        // Only the earlier rounds' gateways may be listed: in round 3 that is 2. The failed record
        // must not linger in memory.
        EXPECT_EQ(member_of_each(call("list_gateways"), "id").size(),
                  static_cast<size_t>(round - 1));

        // After the first round's mend there is no config folder at all, so the saves that follow
        // have to create it again.
        for (const auto& t : targets)
            c.mend(t);
        expect_null(save("save_profile", "profile", profile_json("p" + n, n)));
        expect_null(save("save_gateway", "gateway", gateway_json("g" + n, "gw" + n)));
        expect_null(save("save_local_profile", "profile", local_json("l" + n, n)));
        // The store files were removed during the round, yet all earlier records must be back:
        // each save writes the whole map, not just the new record. After round 3 every kind counts
        // 3.
        auto stored = app::AppSupervisor::create_in(config_dir());
        EXPECT_EQ(stored.profiles.size(), static_cast<size_t>(round));
        EXPECT_EQ(stored.gateways.size(), static_cast<size_t>(round));
        EXPECT_EQ(stored.local_profiles.size(), static_cast<size_t>(round));
    }
}

// Against the desktop's Secret Service (gnome-keyring under scripts/with-test-services).
class ProfileSecretsTest : public ProfileCommandsTest {
protected:
    // The id is set last, so it stays empty if the keyring check leaves this method early. The
    // process id keeps runs that share one keyring apart.
    void SetUp() override {
        NUVREL_NEED_KEYRING();
        ProfileCommandsTest::SetUp();
        id_ = "del-" + std::to_string(::getpid());
    }
    // Runs after a skipped SetUp as well, hence the test for an empty id. Results are dropped
    // because the test may have deleted the entries already.
    void TearDown() override {
        if (!id_.empty()) {
            (void)store_.delete_stored_secrets(id_);
            (void)store_.delete_stored_secrets(app::gateway_secret_id(id_));
        }
        ProfileCommandsTest::TearDown();
    }
    // Keeps "no entry" apart from "could not read": both return nullopt, but a read error also
    // fails the test, so an expected nullopt cannot pass because of one.
    std::optional<std::string> secret(const std::string& record, app::SecretKind kind) {
        auto got = store_.get_stored_secret(record, kind);
        EXPECT_TRUE(got) << got.error();
        return got ? *got : std::nullopt;
    }
    void store_both(const std::string& record, const std::string& prefix) {
        ASSERT_TRUE(store_.store_secret(record, app::SecretKind::Password, prefix + "-pw"));
        ASSERT_TRUE(store_.store_secret(record, app::SecretKind::Passphrase, prefix + "-phrase"));
    }

    app::SecretStore store_ = app::SecretStore::system();
    std::string id_;
};

// All three records share one id, so a delete that clears the wrong kind's entries is caught.
TEST_F(ProfileSecretsTest, DeletesRemoveTheirOwnEntriesOnly) {
    const std::string gw = app::gateway_secret_id(id_);
    store_both(id_, "profile");
    store_both(gw, "gateway");
    expect_null(save("save_profile", "profile", profile_json(id_, "1")));
    expect_null(save("save_local_profile", "profile", local_json(id_, "1")));
    expect_null(save("save_gateway", "gateway", gateway_json(id_, "gw")));

    // A local profile has no secrets: the entries of the same id stay.
    expect_null(call("delete_local_profile", R"({"profileId":")" + id_ + R"("})"));
    EXPECT_EQ(secret(id_, app::SecretKind::Password), "profile-pw");

    expect_null(call("delete_profile", R"({"profileId":")" + id_ + R"("})"));
    EXPECT_EQ(secret(id_, app::SecretKind::Password), std::nullopt);
    EXPECT_EQ(secret(id_, app::SecretKind::Passphrase), std::nullopt);
    EXPECT_EQ(secret(gw, app::SecretKind::Password), "gateway-pw");  // the gateway's are kept
    EXPECT_EQ(read_text(config_dir() / "profiles.json"), "[]");

    // Puts the profile's entries back although its record is gone, so that the gateway's delete
    // has something it must leave alone.
    store_both(id_, "again");
    expect_null(call("delete_gateway", R"({"gatewayId":")" + id_ + R"("})"));
    EXPECT_EQ(secret(gw, app::SecretKind::Password), std::nullopt);
    EXPECT_EQ(secret(gw, app::SecretKind::Passphrase), std::nullopt);
    EXPECT_EQ(secret(id_, app::SecretKind::Password), "again-pw");  // a profile's are kept
    EXPECT_EQ(read_text(config_dir() / "gateways.json"), "[]");

    // Deleting what has no entries, or a record that never existed, answers null too.
    expect_null(call("delete_gateway", R"({"gatewayId":")" + id_ + R"("})"));
    expect_null(call("delete_profile", R"({"profileId":"never-)" + id_ + R"("})"));
}

// Such an id can no longer be saved, but a delete for it may still arrive. It is the very name the
// gateway's secrets are filed under, so the command must succeed and leave them in place.
TEST_F(ProfileSecretsTest, ALegacyReservedProfileIdIsDeletedWithoutTouchingTheGateway) {
    const std::string gw = app::gateway_secret_id(id_);
    store_both(gw, "gateway");
    expect_null(call("delete_profile", R"({"profileId":")" + gw + R"("})"));
    EXPECT_EQ(secret(gw, app::SecretKind::Password), "gateway-pw");
    EXPECT_EQ(secret(gw, app::SecretKind::Passphrase), "gateway-phrase");
}

// The record goes even when the keyring refuses; the command still answers null.
class RefusingBackend final : public app::SecretBackend {
public:
    json::Result<std::unique_ptr<app::SecretEntry>, std::string> open_entry(
        std::string_view, std::string_view account) override {
        // The account is noted before refusing, so the test can see which entries were tried and
        // in what order.
        opened.emplace_back(account);
        return json::unexpected(std::string("no bus"));
    }
    std::vector<std::string> opened;
};

TEST(ProfileDeletion, KeyringFailuresDoNotStopTheDelete) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/nuvrel-profdel-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    auto state = app::AppState::from(app::AppSupervisor::create_in(root / "config"));
    nuvrel_core::runtime::Runtime rt(2);
    {
        // The supervisor is passed as a parameter, not captured, so the coroutine holds its own
        // copy while suspended. The lock is released when the coroutine ends, before the commands
        // below need the supervisor.
        auto guard = rt.block_on([](app::SharedSupervisor s) -> Task<bool> {
            auto g = co_await s->lock();
            app::SessionProfile p;
            p.id = "p";
            EXPECT_TRUE(g->save_profile(p));
            app::GatewayProfile gw;
            gw.id = "p";
            EXPECT_TRUE(g->save_gateway(gw));
            co_return true;
        }(state.supervisor));
        ASSERT_TRUE(guard);
    }
    // Shared by both stores below, so opened gathers the attempts of the two deletes in one list.
    auto backend = std::make_shared<RefusingBackend>();
    EXPECT_TRUE(rt.block_on(delete_profile(state.supervisor, app::SecretStore(backend), "p")));
    EXPECT_TRUE(rt.block_on(delete_gateway(state.supervisor, app::SecretStore(backend), "p")));
    EXPECT_TRUE(rt.block_on(list_profiles(state.supervisor)).empty());
    EXPECT_TRUE(rt.block_on(list_gateways(state.supervisor)).empty());
    // Password first; the passphrase is not tried after a failure.
    EXPECT_EQ(backend->opened, (std::vector<std::string>{"p:password", "gateway_p:password"}));
    fs::remove_all(root);
}

// On a full disk a delete fails with the store's error: the record stays, and so do its keyring
// entries (gone while the record came back, its login would break). A restart lists the same.
TEST(ProfileDeletion, OnAFullDiskTheRecordAndItsSecretsStay) {
    // Declared before the state and the runtime, so it is destroyed after them.
    nuvrel_test::SmallFileSystem disk;
    NUVREL_NEED_SMALL_DISK(disk);
    const fs::path dir = disk.path() / "config";
    auto state = app::AppState::from(app::AppSupervisor::create_in(dir));
    nuvrel_core::runtime::Runtime rt(2);
    app::SessionProfile profile;
    profile.id = "p";
    app::LocalProfile local;
    local.id = "l";
    app::GatewayProfile gateway;
    gateway.id = "g";
    // The records must be saved before the disk is filled; afterwards no store file can be
    // written.
    ASSERT_TRUE(rt.block_on(save_profile(state.supervisor, profile)));
    ASSERT_TRUE(rt.block_on(save_local_profile(state.supervisor, local)));
    ASSERT_TRUE(rt.block_on(save_gateway(state.supervisor, gateway)));
    // The secrets live in memory, so the full disk cannot affect them: if one is missing later, a
    // delete removed it.
    const app::SecretStore secrets(app::make_memory_secret_backend());
    ASSERT_TRUE(secrets.store_secret("p", app::SecretKind::Password, "pw"));
    ASSERT_TRUE(secrets.store_secret("gateway_g", app::SecretKind::Password, "gw-pw"));
    disk.fill();

    // The three deletes run here, in order, while the array is being filled; the loop below only
    // looks at their answers.
    const struct {
        const char* name;
        json::Result<void, std::string> answer;
        const char* error;
    } cases[] = {
        {"profile", rt.block_on(delete_profile(state.supervisor, secrets, "p")),
         "프로필 디스크 저장 실패: IO error: "},
        {"local profile", rt.block_on(delete_local_profile(state.supervisor, "l")),
         "로컬 프로필 디스크 저장 실패: IO error: "},
        {"gateway", rt.block_on(delete_gateway(state.supervisor, secrets, "g")),
         "게이트웨이 디스크 저장 실패: IO error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.answer);
        EXPECT_TRUE(c.answer.error().starts_with(c.error)) << c.answer.error();
    }
    // Whole records are compared, not just ids, so one that was put back incomplete would fail
    // too.
    EXPECT_EQ(rt.block_on(list_profiles(state.supervisor)),
              std::vector<app::SessionProfile>{profile});
    EXPECT_EQ(rt.block_on(list_local_profiles(state.supervisor)),
              std::vector<app::LocalProfile>{local});
    EXPECT_EQ(rt.block_on(list_gateways(state.supervisor)),
              std::vector<app::GatewayProfile>{gateway});
    EXPECT_EQ(secrets.get_stored_secret("p", app::SecretKind::Password).value(), "pw");
    EXPECT_EQ(secrets.get_stored_secret("gateway_g", app::SecretKind::Password).value(), "gw-pw");

    // Reads the files again from the full disk: the failed writes must have left the old contents
    // whole, not cut short or emptied.
    auto restarted = app::AppSupervisor::create_in(dir);
    EXPECT_EQ(restarted.list_profiles(), std::vector<app::SessionProfile>{profile});
    EXPECT_EQ(restarted.list_local_profiles(), std::vector<app::LocalProfile>{local});
    EXPECT_EQ(restarted.list_gateways(), std::vector<app::GatewayProfile>{gateway});
}

}  // namespace
}  // namespace nuvrel_app_lib
