/*
 * Tests the JSON files that hold profiles, gateways and the window layout, using real files in a
 * temporary directory. Most tests prepare a file or directory, call a load or save function, then
 * check both the result and what is left on disk. Three outcomes are kept apart: a missing file
 * loads as empty, a file with bad content is reported and moved aside, and a file that cannot be
 * read is reported and left in place. Directory listings are compared in many tests, so a stray
 * temporary file or an unexpected copy makes them fail.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "model/stores.hpp"

#include "helpers.hpp"

using namespace nuvrel_core::model;
namespace fs = std::filesystem;

namespace {

// Gives each test its own root directory and removes it afterwards. The store directory dir_ is
// only a path at first; tests that need it to exist create it through write_file, a save or
// create_directories.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/nuvrel-store-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Two levels below the root are missing, so a first save has to create both "config" and
        // ".nuvrel".
        dir_ = root_ / "config" / ".nuvrel";
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write_file(const fs::path& p, std::string_view text) {
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the text has been flushed
        // before the function returns.
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read_file(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Lists bare file names in sorted order, because directory iteration has no fixed order. A
    // missing directory gives an empty list instead of an exception.
    std::vector<fs::path> entries() const {
        std::vector<fs::path> out;
        if (fs::exists(dir_))
            for (const auto& e : fs::directory_iterator(dir_))
                out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root_;
    fs::path dir_;
};

// Leaves key_path, gateway_id and last_connected unset, so the exact-text test can show them
// written as null.
SessionProfile profile(std::string id) {
    SessionProfile p;
    p.id = std::move(id);
    p.name = "n";
    p.host = "h";
    p.port = 22;
    p.username = "u";
    p.auth_type = "password";
    p.auto_forwards = {{3000, "127.0.0.1", 3000}};
    return p;
}

}  // namespace

// The loads run before anything exists, so a missing directory has to count as an empty store and
// not as an error.
TEST_F(StoreTest, MissingDirectoryGivesEmptyListsAndFirstSaveCreatesIt) {
    EXPECT_TRUE(load_profiles(dir_)->empty());
    EXPECT_TRUE(load_local_profiles(dir_)->empty());
    EXPECT_TRUE(load_gateways(dir_)->empty());
    // For the layout, "no file" is a successful result holding no value, which callers can tell
    // from a failed load.
    EXPECT_FALSE(load_window_layout_file(dir_)->has_value());
    ASSERT_TRUE(save_profiles(dir_, std::vector<SessionProfile>{}));
    // Saving an empty list still writes a file, with "[]" as its content.
    EXPECT_EQ(read_file(dir_ / "profiles.json"), "[]");
    EXPECT_TRUE(load_profiles(dir_)->empty());
}

// Fixes the file format byte for byte: key order, two-space indent, nulls written out and no
// newline at the end. Loading and saving again must give the same bytes, so an unchanged store
// does not produce a different file.
TEST_F(StoreTest, ExactPrettyTextAndStableRewrite) {
    std::vector<SessionProfile> list{profile("a")};
    ASSERT_TRUE(save_profiles(dir_, list));
    const std::string text = read_file(dir_ / "profiles.json");
    EXPECT_EQ(text,
              "[\n"
              "  {\n"
              "    \"id\": \"a\",\n"
              "    \"name\": \"n\",\n"
              "    \"host\": \"h\",\n"
              "    \"port\": 22,\n"
              "    \"username\": \"u\",\n"
              "    \"auth_type\": \"password\",\n"
              "    \"key_path\": null,\n"
              "    \"credential_stored\": false,\n"
              "    \"auto_forwards\": [\n"
              "      {\n"
              "        \"local_port\": 3000,\n"
              "        \"remote_host\": \"127.0.0.1\",\n"
              "        \"remote_port\": 3000\n"
              "      }\n"
              "    ],\n"
              "    \"gateway_id\": null,\n"
              "    \"last_connected\": null\n"
              "  }\n"
              "]");
    auto loaded = load_profiles(dir_);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, list);
    ASSERT_TRUE(save_profiles(dir_, *loaded));
    EXPECT_EQ(read_file(dir_ / "profiles.json"), text);
    // No temporary file is left behind.
    EXPECT_EQ(entries(), std::vector<fs::path>{"profiles.json"});
}

// Each row is a file content and the full error text expected from loading it. A byte order mark
// is not skipped, and bytes that are not UTF-8 count as an IO error, not a deserialization error.
// In "[] []" the second bracket is the fourth character, hence column 4.
TEST_F(StoreTest, LoadErrors) {
    struct Row {
        const char* content;
        const char* display;
    } rows[] = {
        {"", "Deserialization error: EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF[]", "Deserialization error: expected value at line 1 column 1"},
        {"{}", "Deserialization error: invalid type: map, expected a sequence at line 1 column 0"},
        {"[] []", "Deserialization error: trailing characters at line 1 column 4"},
        {"[\"caf\xE9\"]", "IO error: stream did not contain valid UTF-8"},
    };
    for (const auto& row : rows) {
        // Starts each row with an empty directory, since a file that fails to parse is moved aside
        // and would otherwise stay there for the next row.
        fs::remove_all(dir_);
        write_file(dir_ / "gateways.json", row.content);
        auto r = load_gateways(dir_);
        ASSERT_FALSE(r) << row.content;
        EXPECT_EQ(r.error().display(), row.display);
    }
    // An existing but empty layout file is an error, unlike a missing one, which loads as no
    // value.
    fs::remove_all(dir_);
    write_file(dir_ / "window-layout.json", "");
    EXPECT_EQ(load_window_layout_file(dir_).error().display(),
              "Deserialization error: EOF while parsing a value at line 1 column 0");
}

TEST_F(StoreTest, CorruptFileIsKeptAsideBeforeAnySave) {
    // The text is valid JSON but lacks a required field. The error is placed at column 11, the
    // closing brace of the object, where the field is known to be absent.
    write_file(dir_ / "local-profiles.json", "[{\"id\":\"x\"}]");
    auto r = load_local_profiles(dir_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Deserialization);
    EXPECT_EQ(r.error().display(),
              "Deserialization error: missing field `name` at line 1 column 11");
    // One entry with the new prefix means the file was renamed, not copied. Only the prefix is
    // compared because the rest of the name varies.
    auto files = entries();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string().rfind("local-profiles.json.corrupt-", 0), 0u);
    EXPECT_EQ(read_file(dir_ / files[0]), "[{\"id\":\"x\"}]");
    // Starting empty and saving later does not touch the preserved copy.
    EXPECT_TRUE(load_local_profiles(dir_)->empty());
    ASSERT_TRUE(save_local_profiles(dir_, std::vector<LocalProfile>{}));
    EXPECT_EQ(read_file(dir_ / files[0]), "[{\"id\":\"x\"}]");
    // The two entries are the preserved copy and the newly saved store.
    EXPECT_EQ(entries().size(), 2u);
}

// Makes saves fail in two ways and checks that neither disturbs the profiles saved beforehand.
TEST_F(StoreTest, FailedSaveLeavesTheOldFileIntact) {
    ASSERT_TRUE(save_profiles(dir_, std::vector<SessionProfile>{profile("old")}));
    const std::string before = read_file(dir_ / "profiles.json");
    // A directory in the place of the target file makes the final step fail.
    fs::create_directories(dir_ / "gateways.json" / "inner");
    // The target name is taken by a non-empty directory, which a file cannot be renamed over.
    auto g = save_gateways(dir_, std::vector<GatewayProfile>{});
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().kind(), StoreError::Kind::Io);
    // The text is the platform's message in Korean followed by the Linux error number; 21 is
    // EISDIR.
    EXPECT_EQ(g.error().display(), "IO error: 폴더입니다 (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir_ / "gateways.json" / "inner"));
    // Loading it reports the read failure and leaves the directory in place.
    EXPECT_EQ(load_gateways(dir_).error().display(), "IO error: 폴더입니다 (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir_ / "gateways.json"));
    // A directory that cannot be created fails before any file is touched.
    write_file(root_ / "plain-file", "x");
    // The parent of the requested directory is a regular file, so creating the directory fails
    // with ENOTDIR, which is 20.
    auto nested = save_profiles(root_ / "plain-file" / "sub", std::vector<SessionProfile>{});
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().display(), "IO error: 폴더가 아닙니다 (os error 20)");
    EXPECT_EQ(read_file(dir_ / "profiles.json"), before);
    auto files = entries();
    // The list holds just the obstructing directory and the earlier store, so the failed save also
    // removed any temporary file it made here.
    EXPECT_EQ(files, (std::vector<fs::path>{"gateways.json", "profiles.json"}));
}

// A store file may be a link into another directory. The save has to update the file behind the
// link; renaming a new file over the link itself would cut the connection and leave the linked
// file with its old content.
TEST_F(StoreTest, SaveWritesThroughASymbolicLink) {
    write_file(root_ / "dotfiles" / "gateways.json", "[]");
    fs::create_directories(dir_);
    fs::create_symlink(root_ / "dotfiles" / "gateways.json", dir_ / "gateways.json");
    GatewayProfile g;
    g.id = "g";
    ASSERT_TRUE(save_gateways(dir_, std::vector<GatewayProfile>{g}));
    EXPECT_TRUE(fs::is_symlink(dir_ / "gateways.json"));
    EXPECT_EQ(load_gateways(dir_)->at(0).id, "g");
    EXPECT_EQ(entries(), std::vector<fs::path>{"gateways.json"});
}

// Calls the generic save_list with the secret option. The file must end up 0600 and the directory
// 0700, so neither gives group or others any access.
TEST_F(StoreTest, SecretStoresAreOwnerOnly) {
    ASSERT_TRUE(save_list<SessionProfile>(
        dir_, "secret.json", std::vector<SessionProfile>{profile("s")}, {.secret = true}));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "secret.json").c_str(), &st), 0);
    // The mask removes the file type bits, leaving only the permission bits to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Loading takes no secret flag; the option changes how a file is written, not its format.
    auto back = load_list<SessionProfile>(dir_, "secret.json");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(0).id, "s");
}

// Whole-number coordinates are written with a decimal point, as 0.0, and a missing active tab as
// null.
TEST_F(StoreTest, WindowLayoutFile) {
    WindowLayout l{{{"main", WindowType::Main, {0, 0}, {0, 0}, {"t1"}, std::nullopt}},
                   "main",
                   "2024-05-01T10:00:00.000Z"};
    ASSERT_TRUE(save_window_layout_file(dir_, l));
    EXPECT_EQ(
        read_file(dir_ / "window-layout.json"),
        "{\n  \"windows\": [\n    {\n      \"id\": \"main\",\n      \"window_type\": \"Main\",\n"
        "      \"position\": {\n        \"x\": 0.0,\n        \"y\": 0.0\n      },\n"
        "      \"size\": {\n        \"width\": 0.0,\n        \"height\": 0.0\n      },\n"
        "      \"tabs\": [\n        \"t1\"\n      ],\n      \"active_tab_id\": null\n    }\n  ],\n"
        "  \"active_window_id\": \"main\",\n  \"saved_at\": \"2024-05-01T10:00:00.000Z\"\n}");
    auto back = load_window_layout_file(dir_);
    ASSERT_TRUE(back);
    // Two layers are checked in turn: first that the load succeeded, then that a layout was found.
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, l);
}

// Runs the check through an ordinary, non-secret save: the directories it creates are private even
// when the file is not marked secret.
TEST_F(StoreTest, ConfigurationDirectoryIsPrivateWhicheverStoreSavesFirst) {
    ASSERT_TRUE(save_profiles(dir_, std::vector<SessionProfile>{}));
    EXPECT_EQ(fs::status(dir_).permissions(), fs::perms::owner_all);
    // The parent was created by the same save, so it has to be private as well, not just the last
    // level.
    EXPECT_EQ(fs::status(dir_.parent_path()).permissions(), fs::perms::owner_all);
    // A directory that already exists keeps the mode its owner gave it.
    fs::create_directories(root_ / "shared");
    fs::permissions(root_ / "shared",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    WindowLayout l{{}, "main", "t"};
    ASSERT_TRUE(save_window_layout_file(root_ / "shared", l));
    EXPECT_EQ(fs::status(root_ / "shared").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Stores that a load cannot read are reported and left exactly where they are (never set
// aside like a file whose content is corrupt), and no save replaces them.
TEST_F(StoreTest, StoresThatCannotBeReadAreLeftInPlace) {
    struct Row {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* display;  // empty: the platform's text
    };
    // Neither a FIFO nor an endless device may be read, since the load would block or never
    // finish. /proc/self/mem looks like a regular file but reading it at offset 0 fails, which
    // reaches the error path of the read itself.
    const Row rows[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "IO error: not a regular file"},
        {"a link to a device that never ends",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "IO error: not a regular file"},
        {"a file over the size cap",
         [](const fs::path& p) {
             write_file(p, "[");
             // Grows the file to one byte over the limit without writing the data, so the test
             // stays quick.
             fs::resize_file(p, kMaxStoreFileBytes + 1);
         },
         "IO error: 파일이 너무 큽니다 (os error 27)"},
        {"a read that fails", [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); },
         "IO error: 입출력 오류가 났습니다 (os error 5)"},
    };
    for (const auto& row : rows) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path store = dir_ / "profiles.json";
        row.make(store);
        struct stat before {};
        // lstat describes the link itself. With stat, the rows that use links would compare the
        // target and miss a replaced link.
        ASSERT_EQ(::lstat(store.c_str(), &before), 0) << row.what;
        // The second attempt must give the same error. Had the first one moved the entry aside,
        // the second would find no file and succeed with an empty list.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto r = load_profiles(dir_);
            ASSERT_FALSE(r) << row.what;
            EXPECT_EQ(r.error().display(), row.display) << row.what;
        }
        auto saved = save_profiles(dir_, std::vector<SessionProfile>{profile("new")});
        ASSERT_FALSE(saved) << row.what;
        EXPECT_EQ(saved.error().kind(), StoreError::Kind::Io) << row.what;
        struct stat after {};
        ASSERT_EQ(::lstat(store.c_str(), &after), 0) << row.what;
        // An equal mode and inode number show that the entry is still the same one, not a new file
        // under the old name.
        EXPECT_EQ(after.st_mode, before.st_mode) << row.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << row.what;
        EXPECT_EQ(entries(), std::vector<fs::path>{"profiles.json"}) << row.what;
    }
}

namespace {

// Runs `check` with the rights of an ordinary user: as root, in a child that gives up its
// privileges (root reads and writes whatever the mode says). Returns false when it fails.
bool as_ordinary_user(const std::function<bool()>& check) {
    // An ordinary user is already bound by the file modes, so the check runs directly in this
    // process.
    if (::geteuid() != 0) return check();
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. The child exits with 2 if it keeps its rights, 0 if the check holds and 1 if not. It
        // uses _exit so that the exit handlers and buffered output inherited from the test program
        // do not run twice.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only a normal exit with code 0 counts as success, so a child killed by a signal gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Covers a store that can be read but not written, then one that can be written but not read. In
// both cases the save must fail and the content must stay the same.
TEST_F(StoreTest, PermissionProblemsAreReportedAndNothingIsReplaced) {
    GatewayProfile g;
    g.id = "kept";
    ASSERT_TRUE(save_gateways(dir_, std::vector<GatewayProfile>{g}));
    const fs::path store = dir_ / "gateways.json";
    const std::string kept = read_file(store);

    // Read-only: it still loads, and a save fails as it would when writing it in place.
    fs::permissions(store, fs::perms::owner_read | fs::perms::group_read);
    auto loaded = load_gateways(dir_);
    ASSERT_TRUE(loaded) << loaded.error().display();
    ASSERT_EQ(loaded->size(), 1u);
    auto saved = save_gateways(dir_, std::vector<GatewayProfile>{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "IO error: 권한이 없습니다 (os error 13)");
    EXPECT_EQ(read_file(store), kept);

    // Unreadable: the load reports the error and the file stays where it is, unsaved over.
    fs::permissions(root_, fs::perms::all);
    // Opens the directories to everyone so that the ordinary user can reach the store. The
    // directory is then writable too, so a refusal has to come from the mode of the file and not
    // from its surroundings.
    fs::permissions(root_ / "config", fs::perms::all);
    fs::permissions(dir_, fs::perms::all);
    // Writing is allowed but reading is not. The save must still refuse, since it would replace
    // content that could not be loaded.
    fs::permissions(store, fs::perms::owner_write | fs::perms::others_write);
    const fs::path dir = dir_;
    // The outcome is gathered into one bool because the check may run in a child process, where a
    // failed EXPECT would not reach the parent's test result.
    EXPECT_TRUE(as_ordinary_user([&] {
        auto r = load_gateways(dir);
        bool ok = !r && r.error().display() == "IO error: 권한이 없습니다 (os error 13)";
        auto s = save_gateways(dir, std::vector<GatewayProfile>{});
        ok = ok && !s && s.error().display() == "IO error: 권한이 없습니다 (os error 13)";
        return ok;
    }));
    EXPECT_EQ(entries(), std::vector<fs::path>{"gateways.json"});
    // Gives the owner read access again; without it read_file would return an empty string for a
    // non-root user.
    fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(store), kept);
}

// A link whose target does not exist yet counts as a missing store when loading, and the first
// save creates the target.
TEST_F(StoreTest, DanglingSymbolicLinkCreatesItsTarget) {
    fs::create_directories(root_ / "dotfiles");
    fs::create_directories(dir_);
    // The link is relative, so it must be resolved from the directory that holds it: two levels up
    // from config/.nuvrel is the root. Resolving it from the working directory would put the file
    // elsewhere.
    fs::create_symlink("../../dotfiles/gateways.json", dir_ / "gateways.json");
    EXPECT_TRUE(load_gateways(dir_)->empty());
    GatewayProfile g;
    g.id = "g";
    ASSERT_TRUE(save_gateways(dir_, std::vector<GatewayProfile>{g}));
    EXPECT_TRUE(fs::is_symlink(dir_ / "gateways.json"));
    EXPECT_TRUE(fs::is_regular_file(root_ / "dotfiles" / "gateways.json"));
    EXPECT_EQ(load_gateways(dir_)->at(0).id, "g");
    EXPECT_EQ(entries(), std::vector<fs::path>{"gateways.json"});
}

// A temporary name has the form ".<store>.tmp-<pid>-<number>". A load removes such a file only if
// it belongs to the store being loaded and its process no longer runs. The names in the second
// list each break one of these conditions and must survive.
TEST_F(StoreTest, LeftoverTemporaryFilesOfInterruptedSavesAreRemovedAtLoad) {
    const std::string mine = std::to_string(::getpid());
    const std::string gone = "999999999";  // above any pid_max: no such process
    const char* leftovers[] = {".profiles.json.tmp-999999999-0", ".profiles.json.tmp-999999999-17"};
    const std::string others[] = {
        ".profiles.json.tmp-" + mine + "-3",  // a save of this process in progress
        ".profiles.json.tmp-1-0",             // a running process (init)
        ".gateways.json.tmp-" + gone + "-0",  // another store's
        "profiles.json.tmp-" + gone + "-0",   // not a name a save makes
        ".profiles.json.tmp-" + gone,
        ".profiles.json.tmp-" + gone + "-0x",
        "notes.txt",
    };
    for (const char* name : leftovers)
        write_file(dir_ / name, "[");
    for (const auto& name : others)
        write_file(dir_ / name, "[");
    write_file(dir_ / "profiles.json", "[]");
    // The clean-up is a side effect of a successful load; the stored list itself is empty.
    ASSERT_TRUE(load_profiles(dir_));
    for (const char* name : leftovers)
        EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    for (const auto& name : others)
        EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    // Also when the interrupted save was the store's first one.
    fs::remove(dir_ / "profiles.json");
    // The store file is gone at this point, so the load has to clean up before or despite finding
    // nothing to read.
    write_file(dir_ / leftovers[0], "[");
    EXPECT_TRUE(load_profiles(dir_)->empty());
    EXPECT_FALSE(fs::exists(dir_ / leftovers[0]));
}
