// The token dialog's commands through the application's command table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "commands/register_all.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace nuvrel_app_lib {
namespace {

namespace fs = std::filesystem;

// g++ 12 reports a false maybe-uninitialized when the parsed JsonValue is moved into the
// call's arguments (as in framework/command_table.cpp); the value is always initialized here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::string run(const std::string& name, std::string_view args) {
    boost::asio::io_context io;
    std::optional<Reply> got;
    PageCall call;
    call.command = name;
    auto parsed = json::parse(args);
    if (!parsed) {
        // ASSERT macros need a void function, so a bad argument string is recorded as a failure
        // here and run returns a text that matches no expected reply.
        ADD_FAILURE() << "unreadable arguments: " << args;
        return "unreadable arguments";
    }
    call.args = std::move(*parsed);
    call.reply = Responder([&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(application_commands().dispatch(call, io.get_executor())) << name;
    // Work the command queued on this executor runs here, on the test thread, until none is left;
    // got can be read only after that.
    io.run();
    if (!got) return "no reply";
    // Both outcomes become one string, so a success without a value compares as "null".
    return got->ok() ? json::to_string(got->value()) : "rejected: " + got->error();
}
#pragma GCC diagnostic pop

TEST(ServiceTokenCommandsTest, SaveLoadDeleteThroughTheTable) {
    const char* old = std::getenv("HOME");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    std::string saved_home = old ? old : "";
    // The process id keeps runs at the same time out of each other's folder.
    fs::path home = fs::temp_directory_path() / ("nuvrel-token-cmd-" + std::to_string(::getpid()));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);

    EXPECT_EQ(run("save_service_token",
                  R"({"serviceId":"github","fields":{"token":"ghp_abcdefgh1234"}})"),
              "null");
    // Of the 16 characters the first four and last four remain; the eight between them shrink to
    // three stars.
    EXPECT_EQ(run("load_service_token", R"({"serviceId":"github"})"),
              R"({"exists":true,"token_masked":"ghp_***1234"})");
    EXPECT_EQ(run("delete_service_token", R"({"serviceId":"github"})"), "null");
    EXPECT_EQ(run("load_service_token", R"({"serviceId":"github"})"), R"({"exists":false})");
    // Service ids are case-sensitive: "github" worked above, "GitHub" is unknown.
    EXPECT_EQ(run("load_service_token", R"({"serviceId":"GitHub"})"),
              "rejected: 알 수 없는 서비스: GitHub");
    // Arguments are checked by the table before the command runs.
    EXPECT_TRUE(
        run("save_service_token", R"({"serviceId":"slack","fields":{"token":5}})")
            .starts_with("rejected: invalid args `fields` for command `save_service_token`"));
    EXPECT_TRUE(
        run("verify_service_token", R"({"serviceId":"slack"})")
            .starts_with("rejected: invalid args `fields` for command `verify_service_token`"));
    // An empty object satisfies the table's check, so this refusal comes from the command itself.
    EXPECT_EQ(run("verify_service_token", R"({"serviceId":"slack","fields":{}})"),
              "rejected: token 필드가 필요합니다");
    // The save with the numeric token must have left no file behind.
    EXPECT_FALSE(fs::exists(home / ".nuvrel" / "slack-token.txt"));

    setenv("HOME", saved_home.c_str(), 1);
    fs::remove_all(home);
}

}  // namespace
}  // namespace nuvrel_app_lib
