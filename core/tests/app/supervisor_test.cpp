/*
 * Exercises the supervisor's loading at start-up, its records on disk, its in-memory maps of
 * sessions, forwards and transfers, and a few helpers around them. The fixtures point HOME at a
 * fresh temporary folder, so AppSupervisor::create() reads and writes there, and a second create()
 * acts as a restart that shows what reached the disk. Log lines come from one capture shared by
 * the whole process, which hands out each line once; the fixtures therefore drain it before the
 * test body runs. Failures are provoked with broken JSON, a plain file where the folder belongs,
 * or a full disk.
 */
#include "app/supervisor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include "../support/small_file_system.hpp"
#include "log_capture.hpp"
#include "model/paths.hpp"

namespace nuvrel_core::app {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

// Must equal the target in the log line exactly: select() searches for level, target and ": "
// together, so a longer target that merely starts with this text does not match.
constexpr const char* kTarget = "nuvrel_core::app::supervisor";

// A temporary HOME for one test; the previous HOME comes back afterwards.
class TempHome {
public:
    TempHome() {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/nuvrel-home-XXXXXX";
        path_ = ::mkdtemp(name);
        // Copied before setenv, which may invalidate the pointer from getenv. old_ stays empty
        // when HOME was not set, which is different from HOME being an empty string.
        if (const char* old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", path_.c_str(), 1);
    }
    // HOME belongs to the whole process, so if two of these ever overlap, they must go in the
    // reverse order of their creation to bring back the right value.
    ~TempHome() {
        if (old_)
            ::setenv("HOME", old_->c_str(), 1);
        else
            ::unsetenv("HOME");
        fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }
    // Only names the folder and does not create it, which lets a test see whether the supervisor
    // did.
    fs::path config() const { return path_ / ".nuvrel"; }

    // Puts raw text in place without going through the store, so a test can plant content that
    // does not parse. The folder comes first because ofstream creates files but no directories.
    void write(const std::string& name, const std::string& text) const {
        fs::create_directories(config());
        std::ofstream(config() / name, std::ios::binary) << text;
    }

private:
    fs::path path_;
    std::optional<std::string> old_;
};

std::vector<std::string> file_names(const fs::path& dir) {
    std::vector<std::string> names;
    // directory_iterator throws on a missing directory; here that simply counts as no files.
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Equal arguments give equal profiles, so a test can rebuild the record it expects and compare it
// whole.
SessionProfile profile(std::string id, std::optional<std::uint64_t> last_connected,
                       std::string name = "p") {
    SessionProfile p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.host = "example.org";
    p.port = 22;
    p.username = "u";
    p.auth_type = "password";
    p.last_connected = last_connected;
    return p;
}

GatewayProfile gateway(std::string id, std::string name) {
    GatewayProfile g;
    g.id = std::move(id);
    g.name = std::move(name);
    g.host = "gw";
    g.port = 22;
    g.auth_type = "password";
    return g;
}

// Tests on this fixture create the supervisor themselves, after the drain, so the log lines of
// start-up are still there to be checked.
class SupervisorStartup : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().take(); }
    TempHome home;
};

TEST_F(SupervisorStartup, FirstRunWithoutFilesIsQuiet) {
    AppSupervisor supervisor = AppSupervisor::create();
    EXPECT_EQ(supervisor.config_dir, home.config());
    EXPECT_FALSE(fs::exists(home.config()));  // nothing is created by start-up
    EXPECT_TRUE(supervisor.profiles.empty());
    EXPECT_TRUE(supervisor.local_profiles.empty());
    EXPECT_TRUE(supervisor.gateways.empty());
    EXPECT_EQ(supervisor.relay.port, 9800);
    EXPECT_FALSE(supervisor.relay.running());
    EXPECT_EQ(supervisor.event_bus.receiver_count(), 0u);

    auto lines = LogCapture::instance().take();
    std::vector<std::string> info;
    for (const auto& line : LogCapture::select(lines, "INFO", kTarget))
        info.push_back(LogCapture::message(line, kTarget));
    // Comparing the whole list fixes the order of the four loads as well as their counts, and
    // rules out any further INFO line from the supervisor.
    EXPECT_EQ(info, (std::vector<std::string>{"프로필 0개 로드 완료", "로컬 프로필 0개 로드 완료",
                                              "게이트웨이 0개 로드 완료",
                                              "MCP 서버 설정 0개 로드 완료"}));
    // Looks at lines of every target, not only the supervisor's: absent files must not cause a
    // warning anywhere.
    for (const auto& line : lines)
        EXPECT_EQ(line.find(" WARN "), std::string::npos) << line;
}

TEST_F(SupervisorStartup, CorruptProfilesWarnOnceAndAreKeptAside) {
    // Cut off after the key, so parsing runs into the end of the text where a value is due.
    home.write("profiles.json", "[{\"id\": ");
    AppSupervisor supervisor = AppSupervisor::create();
    EXPECT_TRUE(supervisor.profiles.empty());

    auto lines = LogCapture::instance().take();
    auto warnings = LogCapture::select(lines, "WARN", kTarget);
    ASSERT_EQ(warnings.size(), 1u);
    // Besides it only the store's own notice of where it put the file.
    std::size_t all_warnings = 0;
    // Each comparison adds 0 or 1, which counts the warnings of all targets.
    for (const auto& line : lines)
        all_warnings += line.find(" WARN ") != std::string::npos;
    // One warning from the supervisor plus those of the store must make up the total; a warning
    // from any other target would make the sum too small.
    EXPECT_EQ(all_warnings,
              1u + LogCapture::select(lines, "WARN", "nuvrel_core::model::store").size());
    EXPECT_TRUE(LogCapture::message(warnings[0], kTarget)
                    .starts_with("프로필 로드 실패: Deserialization error: "))
        << warnings[0];

    auto names = file_names(home.config());
    ASSERT_EQ(names.size(), 1u);
    // Only the prefix is compared, because the rest of the name is not fixed. The content read
    // below must still be the planted text, byte for byte.
    EXPECT_TRUE(names[0].starts_with("profiles.json.corrupt-")) << names[0];
    std::ifstream aside(home.config() / names[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "[{\"id\": ");

    // The next save writes a fresh file and leaves the unreadable one alone.
    EXPECT_TRUE(supervisor.save_profile(profile("new", 1)));
    // The file set aside and the new profiles.json.
    EXPECT_EQ(file_names(home.config()).size(), 2u);
    EXPECT_EQ(AppSupervisor::create().profiles.count("new"), 1u);
}

TEST_F(SupervisorStartup, CorruptLocalProfilesAndGatewaysAreOnlyDebug) {
    // Same kind of damage as in the test above, but for these two files the supervisor logs at
    // DEBUG and not at WARN. The entries below come in load order, local profiles before gateways.
    home.write("local-profiles.json", "{");
    home.write("gateways.json", "nope");
    AppSupervisor supervisor = AppSupervisor::create();
    auto lines = LogCapture::instance().take();
    EXPECT_TRUE(LogCapture::select(lines, "WARN", kTarget).empty());
    auto debug = LogCapture::select(lines, "DEBUG", kTarget);
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_TRUE(
        LogCapture::message(debug[0], kTarget).starts_with("로컬 프로필 로드 실패 (신규 설치): "));
    EXPECT_TRUE(
        LogCapture::message(debug[1], kTarget).starts_with("게이트웨이 로드 실패 (신규 설치): "));
}

TEST_F(SupervisorStartup, LaterRecordWithSameIdWins) {
    AppSupervisor first = AppSupervisor::create();
    EXPECT_TRUE(first.save_profile(profile("a", 1, "only")));
    // Two records with one id, written as a store file would hold them.
    std::vector<SessionProfile> twice = {profile("a", 1, "first"), profile("a", 2, "second"),
                                         profile("b", 3)};
    // Written directly by the model layer, since the supervisor keeps profiles in a map by id and
    // could not hold both. This replaces the file from the save above, so the name "only" is gone.
    ASSERT_TRUE(model::save_profiles(home.config(), twice));
    AppSupervisor supervisor = AppSupervisor::create();
    // Three records are read, but "a" takes one slot: the later "second" overwrites "first", which
    // leaves "a" and "b".
    ASSERT_EQ(supervisor.profiles.size(), 2u);
    EXPECT_EQ(supervisor.profiles.at("a").name, "second");
    // The logged count is that of the records read, 3, and not that of the 2 entries left in the
    // map.
    auto info = LogCapture::select(LogCapture::instance().take(), "INFO", kTarget);
    bool counted = false;
    for (const auto& line : info)
        counted |= LogCapture::message(line, kTarget) == "프로필 3개 로드 완료";
    EXPECT_TRUE(counted);
}

// Here the supervisor already exists when SetUp drains the log, so its start-up lines are dropped
// and a test sees only what its own calls log.
class SupervisorRecords : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().take(); }
    TempHome home;
    // Must stay declared after home: members are built in order, and create() has to find HOME
    // already pointing at the temporary folder.
    AppSupervisor supervisor = AppSupervisor::create();
};

TEST_F(SupervisorRecords, ProfilesListNewestFirstWithoutTimeLast) {
    EXPECT_TRUE(supervisor.save_profile(profile("three", 300)));
    EXPECT_TRUE(supervisor.save_profile(profile("none", std::nullopt)));
    EXPECT_TRUE(supervisor.save_profile(profile("five", 500)));
    EXPECT_TRUE(supervisor.save_profile(profile("zero", 0)));
    std::vector<std::string> ids;
    for (const auto& p : supervisor.list_profiles())
        ids.push_back(p.id);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], "five");
    EXPECT_EQ(ids[1], "three");
    // The order between a missing time and a time of 0 is left open, so the last two ids are
    // compared as a set.
    EXPECT_EQ(std::set<std::string>(ids.begin() + 2, ids.end()),
              (std::set<std::string>{"none", "zero"}));

    LocalProfile local;
    local.id = "l1";
    local.last_connected = 5;
    EXPECT_TRUE(supervisor.save_local_profile(local));
    local.id = "l2";
    local.last_connected = 9;
    EXPECT_TRUE(supervisor.save_local_profile(local));
    // 9 is later than 5, so l2 leads although it was saved second.
    EXPECT_EQ(supervisor.list_local_profiles().front().id, "l2");

    // Every change is on disk at once.
    AppSupervisor reloaded = AppSupervisor::create();
    EXPECT_EQ(reloaded.profiles.size(), 4u);
    EXPECT_EQ(reloaded.local_profiles.size(), 2u);
}

TEST_F(SupervisorRecords, GatewaysListByNameInByteOrder) {
    for (auto [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"1", "b"}, {"2", "a"}, {"3", "B"}, {"4", "ab"}}) {
        EXPECT_TRUE(supervisor.save_gateway(gateway(id, name)));
    }
    std::vector<std::string> names;
    for (const auto& g : supervisor.list_gateways())
        names.push_back(g.name);
    // Upper case sorts before lower case by byte value ('B' is 0x42, 'a' is 0x61), and "a" comes
    // before "ab" because it is a prefix of it.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b"}));
    EXPECT_EQ(supervisor.gateway("4")->name, "ab");
    EXPECT_EQ(supervisor.gateway("missing"), std::nullopt);
    EXPECT_TRUE(supervisor.delete_gateway("4"));
    EXPECT_EQ(supervisor.gateway("4"), std::nullopt);
    // Four were saved and one deleted; a fresh supervisor finds the remaining three, so the delete
    // reached the disk too.
    EXPECT_EQ(AppSupervisor::create().gateways.size(), 3u);
}

TEST_F(SupervisorRecords, DeleteOfMissingIdStillRewritesTheFile) {
    EXPECT_FALSE(fs::exists(home.config() / "profiles.json"));
    // There is nothing to remove and no file yet, but the list is still written out, which yields
    // an empty JSON array.
    EXPECT_TRUE(supervisor.delete_profile("missing"));
    std::ifstream file(home.config() / "profiles.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "[]");
}

TEST_F(SupervisorRecords, FailedSaveReturnsAndWarnsItsReasonAndChangesNothing) {
    // The configuration directory cannot be made: a plain file is in its place.
    std::ofstream(home.config()) << "x";
    // The fixture's supervisor was created before the plain file took the folder's place, so its
    // start-up was normal and only these saves fail.
    auto gateway_saved = supervisor.save_gateway(gateway("g", "gw"));
    auto profile_saved = supervisor.save_profile(profile("p", 1));
    EXPECT_TRUE(supervisor.list_gateways().empty());
    EXPECT_TRUE(supervisor.list_profiles().empty());
    // Both warnings are taken at once and stand in call order: the gateway's first, then the
    // profile's.
    auto warnings = LogCapture::select(LogCapture::instance().take(), "WARN", kTarget);
    ASSERT_EQ(warnings.size(), 2u);
    ASSERT_FALSE(gateway_saved);
    ASSERT_FALSE(profile_saved);
    EXPECT_TRUE(gateway_saved.error().starts_with("게이트웨이 디스크 저장 실패: IO error: "))
        << gateway_saved.error();
    EXPECT_TRUE(profile_saved.error().starts_with("프로필 디스크 저장 실패: IO error: "));
    // The caller and the log must get the same text, so a reason shown to the user can be found in
    // the log.
    EXPECT_EQ(LogCapture::message(warnings[0], kTarget), gateway_saved.error());
    EXPECT_EQ(LogCapture::message(warnings[1], kTarget), profile_saved.error());
}

// On a full disk every change of a record fails with the store's error and leaves the maps as
// they were before it; a supervisor started again from the same folder holds what was answered.
TEST(SupervisorOnAFullDisk, AFailedChangeLeavesWhatIsOnDisk) {
    nuvrel_test::SmallFileSystem disk;
    NUVREL_NEED_SMALL_DISK(disk);
    const fs::path dir = disk.path() / ".nuvrel";
    // create_in is given the folder directly, so this test needs no HOME of its own.
    AppSupervisor supervisor = AppSupervisor::create_in(dir);
    LocalProfile local;
    local.id = "l";
    local.name = "shell";
    ASSERT_TRUE(supervisor.save_profile(profile("kept", 1, "old")));
    ASSERT_TRUE(supervisor.save_local_profile(local));
    ASSERT_TRUE(supervisor.save_gateway(gateway("g", "old")));
    // Filled only after the three saves above, so one record of each sort is on disk before the
    // failures begin.
    disk.fill();

    // With a name of 8 KiB the new content is far longer than the saved one. The delete cases
    // write less than before and have to fail just the same.
    const std::string big(8 * 1024, 'n');
    LocalProfile bigger = local;
    bigger.name = big;
    LocalProfile added = local;
    added.id = "added";
    // Three changes for each of three record types, with one error prefix per type. The functions
    // capture by reference and run later in the loop, so the supervisor and the records above must
    // stay alive and unchanged until then.
    const struct {
        const char* name;
        std::function<json::Result<void, std::string>()> change;
        const char* error;
    } cases[] = {
        {"new profile", [&] { return supervisor.save_profile(profile("new", 2, big)); },
         "프로필 디스크 저장 실패: IO error: "},
        {"replaced profile", [&] { return supervisor.save_profile(profile("kept", 3, big)); },
         "프로필 디스크 저장 실패: IO error: "},
        {"deleted profile", [&] { return supervisor.delete_profile("kept"); },
         "프로필 디스크 저장 실패: IO error: "},
        {"new local profile", [&] { return supervisor.save_local_profile(added); },
         "로컬 프로필 디스크 저장 실패: IO error: "},
        {"replaced local profile", [&] { return supervisor.save_local_profile(bigger); },
         "로컬 프로필 디스크 저장 실패: IO error: "},
        {"deleted local profile", [&] { return supervisor.delete_local_profile("l"); },
         "로컬 프로필 디스크 저장 실패: IO error: "},
        {"new gateway", [&] { return supervisor.save_gateway(gateway("new", big)); },
         "게이트웨이 디스크 저장 실패: IO error: "},
        {"replaced gateway", [&] { return supervisor.save_gateway(gateway("g", big)); },
         "게이트웨이 디스크 저장 실패: IO error: "},
        {"deleted gateway", [&] { return supervisor.delete_gateway("g"); },
         "게이트웨이 디스크 저장 실패: IO error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = c.change();
        ASSERT_FALSE(changed);
        EXPECT_TRUE(changed.error().starts_with(c.error)) << changed.error();
        // Error 28 is ENOSPC on Linux, no space left on the device. The prefix alone would also
        // accept some other IO error.
        EXPECT_NE(changed.error().find("(os error 28)"), std::string::npos) << changed.error();
        // All three lists are compared after each case, so a change that leaked into a map is
        // reported under its own case name. After the replacement, for example, "kept" must still
        // have time 1 and the name "old", not time 3 and the long name.
        EXPECT_EQ(supervisor.list_profiles(),
                  std::vector<SessionProfile>{profile("kept", 1, "old")});
        EXPECT_EQ(supervisor.list_local_profiles(), std::vector<LocalProfile>{local});
        EXPECT_EQ(supervisor.list_gateways(), std::vector<GatewayProfile>{gateway("g", "old")});
    }

    // Reads the same folder again while the disk is still full: the files must hold the old
    // records complete, not cut short by the failed writes.
    AppSupervisor restarted = AppSupervisor::create_in(dir);
    EXPECT_EQ(restarted.list_profiles(), supervisor.list_profiles());
    EXPECT_EQ(restarted.list_local_profiles(), supervisor.list_local_profiles());
    EXPECT_EQ(restarted.list_gateways(), supervisor.list_gateways());
}

TEST_F(SupervisorRecords, McpServerConfigsAreSavedWithAWarningOnFailure) {
    mcp::McpServerConfig config;
    config.id = "fetch-builtin";
    config.name = "HTTP Fetch";
    config.transport = mcp::TransportType::builtin("fetch");
    std::vector<mcp::McpServerConfig> configs = {config};
    ASSERT_TRUE(supervisor.save_mcp_servers(configs));
    // Read back through the loader instead of the supervisor, so the comparison covers what the
    // file really holds.
    auto loaded = mcp::load_mcp_servers(home.config());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, configs);

    // The successful save made this folder, so it has to go before a plain file can take its name.
    fs::remove_all(home.config());
    std::ofstream(home.config()) << "x";
    auto failed = supervisor.save_mcp_servers(configs);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("MCP 서버 설정 디스크 저장 실패: IO error: "))
        << failed.error();
    auto warnings = LogCapture::select(LogCapture::instance().take(), "WARN", kTarget);
    // Just one warning: the first save succeeded and logged none.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(LogCapture::message(warnings[0], kTarget), failed.error());
}

TEST_F(SupervisorRecords, SessionMaps) {
    SessionInfo info{"s1",        model::SessionKind::Local,
                     "localhost", 0,
                     "me",        SessionState(SessionState::Kind::Running)};
    supervisor.insert_session_info(info);
    supervisor.set_session_status("s1", SessionState::failed("boom"));
    // A status for an unknown id is ignored and adds no entry, which the lookup and the count of 1
    // below confirm.
    supervisor.set_session_status("nobody", SessionState(SessionState::Kind::Closed));
    EXPECT_EQ(supervisor.session_info("s1")->status, SessionState::failed("boom"));
    EXPECT_EQ(supervisor.session_info("nobody"), std::nullopt);
    EXPECT_EQ(supervisor.list_sessions().size(), 1u);
    // Removing hands back the record it took out, so a second call for the same id has nothing to
    // return.
    EXPECT_EQ(supervisor.remove_session_info("s1")->id, "s1");
    EXPECT_EQ(supervisor.remove_session_info("s1"), std::nullopt);

    // Replacing a handle drops the old one: its actor's channel closes.
    auto [old_tx, old_rx] =
        session::SessionCommandChannel::create(session::kSessionCommandCapacity);
    auto [new_tx, new_rx] =
        session::SessionCommandChannel::create(session::kSessionCommandCapacity);
    // The sender moves into the supervisor, so from here on the receiver's closed state shows
    // whether the supervisor still holds it.
    supervisor.insert_session("s1", std::move(old_tx));
    EXPECT_FALSE(old_rx.is_closed());
    supervisor.insert_session("s1", std::move(new_tx));
    EXPECT_TRUE(old_rx.is_closed());
    ASSERT_TRUE(supervisor.get_session("s1").has_value());
    supervisor.remove_session("s1");
    // A repeated removal must do nothing, as a session may be taken out by more than one path.
    supervisor.remove_session("s1");
    EXPECT_FALSE(supervisor.get_session("s1").has_value());
    EXPECT_TRUE(new_rx.is_closed());
}

TEST_F(SupervisorRecords, PortDetectorIsKeptPerSession) {
    // A detector reports a port once and then remembers it, so the same text gives 1 result and
    // then none. For "s2" the port is new again, because each id has its own detector. No session
    // with these ids has to exist first.
    EXPECT_EQ(supervisor.port_detector("s1").detect("http://localhost:3000\n").size(), 1u);
    EXPECT_TRUE(supervisor.port_detector("s1").detect("http://localhost:3000\n").empty());
    EXPECT_EQ(supervisor.port_detector("s2").detect("http://localhost:3000\n").size(), 1u);
}

TEST_F(SupervisorRecords, ClosingSessionForwards) {
    PortForward active;
    active.id = "f1";
    active.session_id = "s1";
    active.status = model::ForwardStatus(model::ForwardStatus::Kind::Active);
    // Copies of the first forward, changed only where they differ: f1 active and f2 failed belong
    // to s1, f3 active belongs to s2.
    PortForward failed = active;
    failed.id = "f2";
    failed.status = model::ForwardStatus::error("bind failed");
    PortForward other = active;
    other.id = "f3";
    other.session_id = "s2";
    for (auto f : {active, failed, other})
        supervisor.insert_forward(f);

    auto closed = supervisor.close_session_forwards("s1");
    // Compared as a set because the order of the returned ids is left open. The failed f2 is among
    // them, so closing is not limited to active forwards.
    EXPECT_EQ(std::set<std::string>(closed.begin(), closed.end()),
              (std::set<std::string>{"f1", "f2"}));
    for (const auto& f : supervisor.forwards_of_session("s1")) {
        EXPECT_EQ(f.status, model::ForwardStatus(model::ForwardStatus::Kind::Closed));
        // Closing also clears the text of an earlier failure; otherwise f2 would stand as closed
        // with "bind failed" still attached.
        EXPECT_EQ(f.status.message, "");
    }
    EXPECT_EQ(supervisor.forwards.at("f3").status.kind, model::ForwardStatus::Kind::Active);
    supervisor.close_forward("missing");
    EXPECT_EQ(supervisor.all_forwards().size(), 3u);  // closed forwards stay listed
}

TEST_F(SupervisorRecords, TransferRecords) {
    supervisor.insert_transfer(TransferRecord{"t1", "s1", "a.txt", std::nullopt, "/tmp/a.txt"});
    supervisor.cancel_transfer_record("t1");
    // An unknown id must not create a record, hence the size of 1 below. The cancelled transfer
    // itself stays in the map with its new status.
    supervisor.cancel_transfer_record("missing");
    EXPECT_EQ(supervisor.transfers.at("t1").status, TransferStatus::Cancelled);
    EXPECT_EQ(supervisor.transfers.size(), 1u);
}

// Start-up installs a handler for every command a transport says it carries out, so none of
// them meets the "not carried out" answer at run time.
TEST(SessionWork, EveryCommandATransportCarriesOutHasItsHandler) {
    // Checked at compile time for the SSH side; the handlers that are actually installed can only
    // be checked on the object built below.
    static_assert(session::answers_every_command<ssh::SshAnswers>);
    const SessionWork work = SessionWork::create();
    // Compared with an empty list instead of asking for empty(), so a failure prints the indexes
    // of the commands without a handler.
    EXPECT_EQ(work.local->commands.missing(), std::vector<std::size_t>{});
    EXPECT_EQ(work.ssh->commands.missing(), std::vector<std::size_t>{});
    // A refusal is the text given when a kind of session cannot do the command: local sessions
    // have one for uploads, SSH sessions have none.
    EXPECT_EQ(SessionWork::refusal<session::command::UploadFile>(model::SessionKind::Local),
              session::kLocalUploadRefusal);
    EXPECT_EQ(SessionWork::refusal<session::command::UploadFile>(model::SessionKind::Ssh),
              std::nullopt);
}

TEST(RelayToken, FortyThreeAlphanumerics) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string token = generate_relay_token();
        ASSERT_EQ(token.size(), 43u);
        // isalnum is undefined for negative values, which a plain char can have, so each character
        // is cast first.
        for (char c : token)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
        seen.insert(token);
    }
    // Fifty tokens of 43 characters must all differ; with that many possible strings, a repeat
    // would point to a generator that starts over from the same state.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(ConfigDir, HomeThenPasswdEntry) {
    const char* old = std::getenv("HOME");
    // Copied into a string because the setenv calls below may invalidate the pointer from getenv.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("HOME", "/some/home", 1);
    EXPECT_EQ(model::config_dir(), fs::path("/some/home/.nuvrel"));
    ::setenv("HOME", "", 1);  // empty counts as unset
    // With no usable HOME the directory comes from the user's passwd entry, so the expected value
    // is looked up the same way.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(model::home_dir(), fs::path(entry->pw_dir));
    if (saved)
        ::setenv("HOME", saved->c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace
}  // namespace nuvrel_core::app
