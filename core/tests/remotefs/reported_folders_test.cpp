// A program's output in a session reports a folder (OSC 7) and the explorer follows it and lists
// it, no click needed: so any name another user of the host plants becomes a listing's path.
// Here a session of the account whose login shell is fish (which reads \' in single quotes as a
// quote) reports folders whose names other shells would run, and each is listed as the page
// lists a reported folder: the report's path, percent-decoded, in a ListDirectory through the
// session. The folders list as they are and nothing a name holds ever runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_file_work_fixture.hpp"

namespace nuvrel_core::remotefs {
namespace {

using namespace testing;

constexpr const char* kReportStart = "\x1b]7;file://";

// Folder names that a login shell would read as code: \' closes a single-quoted word in fish,
// "!" is history and a line break ends a command in csh, the rest is code or an option anywhere.
const std::vector<std::string> kHostileFolders = {
    "-rf dir\\'; touch PWNED #",
    "it's'; touch PWNED; ' $(touch PWNED) `touch PWNED` !touch !! 100% %s $HOME",
    "line\ntouch PWNED",
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a report "file://host/path", percent-decoded as the page reads it.
std::string reported_path(std::string_view report) {
    const auto slash = report.find('/');
    std::string path;
    for (std::size_t i = slash; i != std::string_view::npos && i < report.size(); ++i) {
        if (report[i] == '%' && i + 2 < report.size() && hex_digit(report[i + 1]) >= 0 &&
            hex_digit(report[i + 2]) >= 0) {
            path += static_cast<char>(hex_digit(report[i + 1]) * 16 + hex_digit(report[i + 2]));
            i += 2;
        } else {
            path += report[i];
        }
    }
    return path;
}

using ReportedFoldersTest = SessionFileWorkTest;

TEST_F(ReportedFoldersTest, AFishSessionsReportOfAHostileFolderListsItAndRunsNothing) {
    NUVREL_REQUIRE_SSHD(server);
    const std::string user = env("NUVREL_TEST_SSH_FISH_USER");
    NUVREL_NEED_SERVICE(!user.empty(), "the fish user");
    const auto port = static_cast<std::uint16_t>(std::stoi(env("NUVREL_TEST_SSH_SHELLS_PORT")));
    ASSERT_TRUE(open_as(server, port, user));
    for (std::size_t i = 0; i < kHostileFolders.size(); ++i) {
        auto made = rt_.block_on(
            run_script(conn(), R"(mkdir -p -- "$1/$2" && printf inside > "$1/$2/$3")",
                       {path(std::to_string(i)), kHostileFolders[i], "inside.txt"}, 1 << 10));
        ASSERT_TRUE(made) << made.error().display();
    }
    start_as(server, port, user, 30s);

    for (std::size_t i = 0; i < kHostileFolders.size(); ++i) {
        const std::string folder = path(std::to_string(i)) + "/" + kHostileFolders[i];
        SCOPED_TRACE(folder);
        const std::size_t from = published_.output().size();
        // The glob gives the name as it is; fish reports its folder as terminals ask of it.
        type(
            fmt::format("cd {}/*/; and printf '\\e]7;file://%s%s\\a' localhost "
                        "(string escape --style=url $PWD)\r",
                        path(std::to_string(i))));
        auto report = nuvrel_test_support::eventually_value(
            [&]() -> std::optional<std::string> {
                const std::string out = published_.output();
                const auto at = out.find(kReportStart, from);
                if (at == std::string::npos) return std::nullopt;
                const auto end = out.find('\a', at);
                if (end == std::string::npos) return std::nullopt;
                const auto start = at + std::string_view(kReportStart).size();
                return out.substr(start, end - start);
            },
            20s);
        ASSERT_TRUE(report) << published_.output().substr(from);
        const std::string reported = reported_path(*report);
        EXPECT_EQ(reported, folder) << *report;

        auto listed = list(reported);
        auto listing = answer<Listing>(listed);
        ASSERT_TRUE(listing);
        ASSERT_TRUE(*listing) << listing->error();
        EXPECT_EQ(listing->value().resolved_path, folder);
        ASSERT_EQ(listing->value().entries.size(), 1u);
        EXPECT_EQ(listing->value().entries[0].name, "inside.txt");
    }
    // Nothing ran: no marker file in the folders, the home or where the shell stood.
    auto found = rt_.block_on(
        run_script(conn(), R"(find "$1" -name PWNED; find "$HOME" -maxdepth 1 -name PWNED; true)",
                   {folder_}, 1 << 16));
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(std::string(found->bytes.begin(), found->bytes.end()), "");
}

}  // namespace
}  // namespace nuvrel_core::remotefs
