#include "commands/app_info_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <regex>
#include <sstream>

#include "commands/register_all.hpp"
#include "framework/app_version.hpp"

namespace nuvrel_app_lib {
namespace {

// Runs one command of the application's table to its reply.
Reply run_command(const std::string& name) {
    boost::asio::io_context io;
    std::optional<Reply> got;
    PageCall call;
    call.command = name;
    call.reply = Responder([&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(application_commands().dispatch(call, io.get_executor())) << name;
    io.run();
    return got.value_or(Reply::failure("no reply"));
}

TEST(AppInfoCommandsTest, AppInfoIsTheProgramVersion) {
    Reply r = run_command("get_app_info");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), JsonValue::object({{"version", JsonValue(kAppVersion)}}));
    EXPECT_EQ(application_commands().run_mode("get_app_info"), CommandTable::RunMode::task);
}

TEST(AppInfoCommandsTest, LicenseNoticeLayout) {
    Reply first = run_command("get_third_party_licenses");
    Reply second = run_command("get_third_party_licenses");
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(first.value().is_string());
    EXPECT_EQ(first.value(), second.value());
    const std::string text = *first.value().as_string();

    // Every line, the last included, ends with CR LF; no bare LF or CR.
    ASSERT_TRUE(text.ends_with("\r\n"));
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    for (const auto& l : lines) {
        EXPECT_EQ(l.find('\n'), std::string::npos);
        EXPECT_EQ(l.find('\r'), std::string::npos);
    }
    ASSERT_GE(lines.size(), 14u);
    EXPECT_EQ(lines[0], "# Third-Party Licenses");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Nuvrel은 다음 오픈소스 라이브러리를 사용합니다.");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[lines.size() - 2], "이 파일은 직접 의존성의 라이선스를 나열합니다.");
    EXPECT_EQ(
        lines.back(),
        "전이(transitive) 의존성의 라이선스는 각 라이브러리의 저장소에서 확인할 수 있습니다.");
    EXPECT_EQ(lines[lines.size() - 3], "");
    EXPECT_EQ(lines[lines.size() - 4], "---");
    EXPECT_EQ(lines[lines.size() - 5], "");

    // Two level-two sections, each: heading, empty line, header row, separator, rows.
    const std::regex row(R"re(\| [^|]+ \| [A-Za-z0-9.\-]+(/[A-Za-z0-9.\-]+)? \| https://\S+ \|)re");
    int sections = 0;
    for (std::size_t i = 4; i < lines.size() - 5; ++i) {
        if (!lines[i].starts_with("## ")) continue;
        ++sections;
        EXPECT_EQ(lines[i + 1], "");
        EXPECT_EQ(lines[i + 2], "| Library | License | URL |");
        EXPECT_EQ(lines[i + 3], "|---------|---------|-----|");
        std::size_t j = i + 4;
        for (; j < lines.size() && lines[j].starts_with("| "); ++j)
            EXPECT_TRUE(std::regex_match(lines[j], row)) << lines[j];
        EXPECT_GT(j, i + 4) << "empty table";
        EXPECT_EQ(lines[j], "");
    }
    EXPECT_EQ(sections, 2);
}

// The rows come from what the program links and what the page bundles, nothing else.
TEST(AppInfoCommandsTest, LicenseNoticeNamesOnlyWhatIsLinkedOrBundled) {
    Reply reply = run_command("get_third_party_licenses");
    ASSERT_TRUE(reply.ok() && reply.value().is_string());
    const std::string text = *reply.value().as_string();
    for (const char* linked : {"| libssh |", "| WebKitGTK |", "| libxcb |", "| xterm.js |",
                               "| React |", "| Tailwind CSS |", "| libsodium |"})
        EXPECT_NE(text.find(linked), std::string::npos) << linked;
    for (const char* absent : {"| libX11 |"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

}  // namespace
}  // namespace nuvrel_app_lib
