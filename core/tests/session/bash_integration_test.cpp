// A real bash in a pty whose ~/.bashrc does what users' rc files do to PROMPT_COMMAND: the
// working-directory report still comes before every prompt, once, and the rc file's own
// prompt command and the prompt's `$?` still work.
#include "session/bash_integration.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pty_fixture.hpp"
#include "session/local_pty.hpp"

namespace nuvrel_core::session {
namespace {

namespace fs = std::filesystem;
using testing::read_until;

// A home of its own for one shell, HOME pointing at it meanwhile.
class TempHome {
public:
    TempHome() {
        char tmpl[] = "/tmp/nuvrel-bashrc-XXXXXX";
        path_ = ::mkdtemp(tmpl);
        if (const char* old = ::getenv("HOME")) old_ = old;
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (old_)
            ::setenv("HOME", old_->c_str(), 1);
        else
            ::unsetenv("HOME");
        fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    std::optional<std::string> old_;
};

void type(LocalPty& pty, const std::string& text) {
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size());
    while (!rest.empty()) {
        auto r = pty.writer.write_some(rest);
        ASSERT_TRUE(std::holds_alternative<std::size_t>(r));
        rest = rest.subspan(std::get<std::size_t>(r));
    }
}

std::size_t count_of(const std::string& text, const std::string& needle, std::size_t from) {
    std::size_t n = 0;
    for (auto at = text.find(needle, from); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

std::string host_name() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

TEST(BashIntegration, TheReportSurvivesWhatRcFilesDoToPromptCommand) {
    struct Case {
        const char* name;
        const char* bashrc;  // none: the home has no ~/.bashrc
        const char* also;    // what the rc file's own prompt set-up still shows, if anything
    };
    const Case cases[] = {
        {"no rc file", nullptr, nullptr},
        {"replaces it", "PROMPT_COMMAND='echo USER-$((2+3))'\n", "USER-5"},
        {"unsets it", "unset PROMPT_COMMAND\n", nullptr},
        {"makes it an array", "PROMPT_COMMAND=('echo ARRAY-$((3+4))')\n", "ARRAY-7"},
        {"ends it with a semicolon", "PROMPT_COMMAND='echo SEMI-$((1+8));'\n", "SEMI-9"},
        {"adds to ours", "PROMPT_COMMAND=\"$PROMPT_COMMAND; echo ADDED-$((5+5))\"\n", "ADDED-10"},
        {"unsets it under nounset", "set -u; unset PROMPT_COMMAND\n", nullptr},
        {"shows $? in the prompt", "PROMPT_COMMAND='true'; PS1='[status=$?] '\n", "[status=1]"},
        {"returns early when not interactive, as Debian's does",
         "case $- in *i*) ;; *) return;; esac\nPROMPT_COMMAND='echo DEB-$((4+4))'\n", "DEB-8"},
    };
    const std::string report = "\033]7;file://" + host_name() + "/tmp\033\\";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        if (c.bashrc) std::ofstream(home.path() / ".bashrc") << c.bashrc;
        auto r = open_local_pty(80, 24, "/bin/bash", home.path().string(), {});
        ASSERT_TRUE(r) << r.error();
        type(*r, "cd /tmp; echo MARK-$((6*7)); false\n");
        std::string seen;
        ASSERT_TRUE(read_until(*r, seen, "MARK-42")) << seen;
        std::size_t mark = seen.find("MARK-42");
        ASSERT_TRUE(read_until(*r, seen, report, mark)) << seen;
        if (c.also) {
            EXPECT_TRUE(read_until(*r, seen, c.also, mark)) << seen;
        }
        // One report for the one prompt: the next command's output comes after it.
        type(*r, "echo END-$((7*8))\n");
        ASSERT_TRUE(read_until(*r, seen, "END-56", mark)) << seen;
        EXPECT_EQ(count_of(seen.substr(0, seen.find("END-56", mark)), "]7;file://", mark), 1u)
            << seen;
    }
}

TEST(BashIntegration, RcFileIsWrittenUnderTheConfigurationDirectory) {
    TempHome home;
    auto path = ensure_bash_integration_rc();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, home.path() / ".nuvrel" / "shell" / "bash-integration.bash");
    std::ifstream in(*path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, kBashIntegrationRc);
    for (const fs::path& dir : {home.path() / ".nuvrel", home.path() / ".nuvrel" / "shell"}) {
        EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all) << dir;
    }
    // A stale file is replaced whole; nothing is left beside it.
    std::ofstream(*path) << "stale";
    ASSERT_TRUE(ensure_bash_integration_rc());
    std::ifstream again(*path);
    std::string now((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, kBashIntegrationRc);
    EXPECT_EQ(std::distance(fs::directory_iterator(path->parent_path()), fs::directory_iterator()),
              1);
}

TEST(BashIntegration, WithoutAWritableHomeBashStartsAsUsual) {
    TempHome home;
    std::ofstream(home.path() / ".nuvrel") << "a file where the directory would be";
    EXPECT_FALSE(ensure_bash_integration_rc());
    auto r = open_local_pty(80, 24, "/bin/bash", home.path().string(), {});
    ASSERT_TRUE(r) << r.error();
    type(*r, "cd /tmp; echo MARK-$((6*7))\n");
    std::string seen;
    ASSERT_TRUE(read_until(*r, seen, "MARK-42")) << seen;
    // The environment's prompt command still reports, as nothing replaced it.
    EXPECT_TRUE(
        read_until(*r, seen, "\033]7;file://" + host_name() + "/tmp\033\\", seen.find("MARK-42")))
        << seen;
}

}  // namespace
}  // namespace nuvrel_core::session
