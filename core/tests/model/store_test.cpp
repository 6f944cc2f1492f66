#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "model/stores.hpp"

#include "helpers.hpp"

using namespace nuvrel_core::model;
namespace fs = std::filesystem;

namespace {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nuvrel-store-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        dir_ = root_ / "config" / ".nuvrel";
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write_file(const fs::path& p, std::string_view text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read_file(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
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

TEST_F(StoreTest, MissingDirectoryGivesEmptyListsAndFirstSaveCreatesIt) {
    EXPECT_TRUE(load_profiles(dir_)->empty());
    EXPECT_TRUE(load_local_profiles(dir_)->empty());
    EXPECT_TRUE(load_gateways(dir_)->empty());
    EXPECT_FALSE(load_window_layout_file(dir_)->has_value());
    ASSERT_TRUE(save_profiles(dir_, std::vector<SessionProfile>{}));
    EXPECT_EQ(read_file(dir_ / "profiles.json"), "[]");
    EXPECT_TRUE(load_profiles(dir_)->empty());
}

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
        fs::remove_all(dir_);
        write_file(dir_ / "gateways.json", row.content);
        auto r = load_gateways(dir_);
        ASSERT_FALSE(r) << row.content;
        EXPECT_EQ(r.error().display(), row.display);
    }
    fs::remove_all(dir_);
    write_file(dir_ / "window-layout.json", "");
    EXPECT_EQ(load_window_layout_file(dir_).error().display(),
              "Deserialization error: EOF while parsing a value at line 1 column 0");
}

TEST_F(StoreTest, CorruptFileIsKeptAsideBeforeAnySave) {
    write_file(dir_ / "local-profiles.json", "[{\"id\":\"x\"}]");
    auto r = load_local_profiles(dir_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Deserialization);
    EXPECT_EQ(r.error().display(),
              "Deserialization error: missing field `name` at line 1 column 11");
    auto files = entries();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string().rfind("local-profiles.json.corrupt-", 0), 0u);
    EXPECT_EQ(read_file(dir_ / files[0]), "[{\"id\":\"x\"}]");
    // Starting empty and saving later does not touch the preserved copy.
    EXPECT_TRUE(load_local_profiles(dir_)->empty());
    ASSERT_TRUE(save_local_profiles(dir_, std::vector<LocalProfile>{}));
    EXPECT_EQ(read_file(dir_ / files[0]), "[{\"id\":\"x\"}]");
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(StoreTest, FailedSaveLeavesTheOldFileIntact) {
    ASSERT_TRUE(save_profiles(dir_, std::vector<SessionProfile>{profile("old")}));
    const std::string before = read_file(dir_ / "profiles.json");
    // A directory in the place of the target file makes the final step fail.
    fs::create_directories(dir_ / "gateways.json" / "inner");
    auto g = save_gateways(dir_, std::vector<GatewayProfile>{});
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().kind(), StoreError::Kind::Io);
    EXPECT_EQ(g.error().display(), "IO error: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir_ / "gateways.json" / "inner"));
    // Loading it reports the read failure and leaves the directory in place.
    EXPECT_EQ(load_gateways(dir_).error().display(), "IO error: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir_ / "gateways.json"));
    // A directory that cannot be created fails before any file is touched.
    write_file(root_ / "plain-file", "x");
    auto nested = save_profiles(root_ / "plain-file" / "sub", std::vector<SessionProfile>{});
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().display(), "IO error: Not a directory (os error 20)");
    EXPECT_EQ(read_file(dir_ / "profiles.json"), before);
    auto files = entries();
    EXPECT_EQ(files, (std::vector<fs::path>{"gateways.json", "profiles.json"}));
}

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

TEST_F(StoreTest, SecretStoresAreOwnerOnly) {
    ASSERT_TRUE(save_list<SessionProfile>(
        dir_, "secret.json", std::vector<SessionProfile>{profile("s")}, {.secret = true}));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "secret.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto back = load_list<SessionProfile>(dir_, "secret.json");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(0).id, "s");
}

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
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, l);
}
