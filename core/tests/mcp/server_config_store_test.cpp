/*
 * Checks how the list of MCP server configurations is kept on disk: saved into a directory, then
 * loaded back and compared. Each test works in its own temporary directory and looks at the file
 * directly as well as through the loader, so the exact bytes, the permission bits and the file
 * names count too. A missing file loads as an empty list, while one that does not parse gives an
 * error and is moved aside.
 */
#include "mcp/protocol/server_config_store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace nuvrel_core::mcp;
using nuvrel_core::model::StoreError;

namespace {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random numbers in the name keep tests that run at the same time out of each other's
        // directories.
        path_ = fs::temp_directory_path() /
                ("nuvrel-mcp-store-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // Owner rights come back first, since a directory without them could not be emptied. The
        // error_code overloads keep the destructor from throwing.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A file that cannot be opened gives an empty string, which is why the golden text is checked for
// being non-empty before use.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, so the text is on file before the caller loads it.
void spit(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits, so the result compares directly with values such as 0600.
    return st.st_mode & 07777;
}

McpServerConfig gmail_default() {
    McpServerConfig c;
    c.id = "gmail-builtin";
    c.name = "Gmail";
    c.transport = TransportType::builtin("gmail");
    return c;
}

}  // namespace

TEST(McpServersStore, GmailDefaultFileByteForByte) {
    const std::string golden =
        slurp(fs::path(NUVREL_SOURCE_DIR) / "core/tests/mcp/data/mcp-servers-gmail.json");
    ASSERT_FALSE(golden.empty());
    TempDir tmp;
    const std::vector<McpServerConfig> list{gmail_default()};
    ASSERT_TRUE(save_mcp_server_configs(tmp.path(), list));
    EXPECT_EQ(slurp(tmp.path() / "mcp-servers.json"), golden);

    auto loaded = load_mcp_servers(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, list);
}

TEST(McpServersStore, AbsentEmptyAndSecretFileModes) {
    TempDir tmp;
    // Neither home nor .nuvrel exists yet, so the save has to create both levels.
    const fs::path dir = tmp.path() / "home" / ".nuvrel";
    auto none = load_mcp_servers(dir);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    ASSERT_TRUE(save_mcp_server_configs(dir, std::vector<McpServerConfig>{}));
    EXPECT_EQ(slurp(dir / "mcp-servers.json"), "[]");
    // env values may be tokens: owner-only file, and an owner-only directory when we create it.
    EXPECT_EQ(mode_of(dir / "mcp-servers.json"), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);

    // A file left readable by others is tightened on the next save.
    ::chmod((dir / "mcp-servers.json").c_str(), 0644);
    McpServerConfig with_env;
    with_env.id = "s";
    with_env.name = "S";
    with_env.command = "npx";
    with_env.env = {{"API_TOKEN", "secret"}};
    ASSERT_TRUE(
        save_mcp_server_configs(dir, std::vector<McpServerConfig>{with_env, gmail_default()}));
    EXPECT_EQ(mode_of(dir / "mcp-servers.json"), 0600u);
    auto back = load_mcp_servers(dir);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (std::vector<McpServerConfig>{with_env, gmail_default()}));
}

TEST(McpServersStore, OneBadRecordFailsTheWholeFileWhichIsKeptAside) {
    TempDir tmp;
    // The first record is valid; only the upper-case HTTP in the second breaks the file.
    const std::string bad =
        "[\n  {\"id\": \"a\", \"name\": \"A\", \"transport\": {\"type\": \"stdio\"}},\n"
        "  {\"id\": \"b\", \"name\": \"B\", \"transport\": {\"type\": \"HTTP\", \"url\": "
        "\"u\"}}\n]";
    spit(tmp.path() / "mcp-servers.json", bad);
    auto r = load_mcp_servers(tmp.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Deserialization);
    EXPECT_EQ(r.error().display(),
              "Deserialization error: unknown variant `HTTP`, expected one of `stdio`, `http`, "
              "`builtin` at line 3 column 55");

    // The unreadable file is moved aside, so a later save cannot replace its records.
    EXPECT_FALSE(fs::exists(tmp.path() / "mcp-servers.json"));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(tmp.path()))
        if (e.path().filename().string().starts_with("mcp-servers.json.corrupt-"))
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), bad);

    // An empty file is an error, unlike an absent one.
    spit(tmp.path() / "mcp-servers.json", "");
    auto empty = load_mcp_servers(tmp.path());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(),
              "Deserialization error: EOF while parsing a value at line 1 column 0");
}
