/*
 * Sends page calls through a complete App on a headless backend and checks who answers: the
 * application's command table, a framework command behind the permission table, or a "not found"
 * error. The fixture wires table, workers and backend into a Builder, and call() passes one
 * command in and waits for its reply. Further cases check what the Builder refuses, what the
 * packaged context contains and which version strings parse.
 */
#include "framework/app.hpp"

#include <gtest/gtest.h>

#include "framework/command_table.hpp"
#include "framework/embedded_assets.hpp"
#include "framework/headless_backend.hpp"
#include "framework/permissions.hpp"
#include "test_support.hpp"

namespace nuvrel_app_lib {
namespace {

using testing::make_call;
using testing::ReplyBox;
using testing::Workers;

// Managed state is looked up by type. The fixture stores 7, so a default-made Marker with its 0
// would be noticed.
struct Marker {
    int value = 0;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.add("get_app_info", {}, [](CommandContext& ctx) -> CommandResult {
            return JsonValue::object({{"marker", ctx.state<Marker>()->value}});
        });
        auto backend = std::make_unique<HeadlessBackend>();
        // The plain pointer is taken before the backend is moved into the builder, which owns it
        // from then on.
        headless = backend.get();
        // Joins event name and payload with one space, so a test can compare an emitted event as a
        // single string.
        headless->set_event_sink([this](std::string_view e, std::string_view p) {
            events.emplace_back(std::string(e) + " " + std::string(p));
        });
        Builder builder;
        builder.manage(std::make_shared<Marker>(Marker{7}));
        builder.invoke_handler(
            [this](PageCall& c) { return table.dispatch(c, workers.executor()); });
        builder.window_backend(std::move(backend)).executor(workers.executor());
        auto built = builder.build(build_app_context(embedded_assets()));
        ASSERT_TRUE(built) << built.error();
        app = std::move(*built);
    }

    // Blocks until the reply is there and gives an empty result on a timeout, so callers check the
    // optional before reading it. The box lives on this stack frame.
    std::optional<Reply> call(std::string name, std::string label = "main",
                              JsonValue args = JsonValue::object()) {
        ReplyBox box;
        app->handle_page_call(make_call(std::move(name), std::move(args), box, std::move(label)));
        return box.wait();
    }

    // Members are destroyed in reverse order, so the app goes before the table and the workers its
    // handler refers to.
    Workers workers;
    CommandTable table;
    HeadlessBackend* headless = nullptr;
    std::unique_ptr<App> app;
    std::vector<std::string> events;
};

TEST_F(AppTest, ApplicationCommandsReachTheDispatcherWithManagedState) {
    auto r = call("get_app_info", "mini-0e9a5f3c-8f0e-4c55-a8a2-2f3d1b7c9d10");
    ASSERT_TRUE(r && r->ok()) << (r ? r->error() : "timeout");
    EXPECT_EQ(r->value()["marker"], JsonValue(7));
}

TEST_F(AppTest, UnknownCommandIsRejectedNamingTheTextAsSent) {
    // Near misses in case, trailing space and length: names match exactly and nothing is trimmed,
    // and the error repeats the text unchanged.
    for (std::string name : {"x", "GET_APP_INFO", "get_app_info ", "get_app_inf"}) {
        auto r = call(name);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->ok());
        EXPECT_EQ(r->error(), "Command " + name + " not found");
    }
}

TEST_F(AppTest, FrameworkCommandsAreCheckedAgainstThePermissionTable) {
    const std::string mini = "mini-0e9a5f3c-8f0e-4c55-a8a2-2f3d1b7c9d10";
    // Outside the table: refused in every window.
    for (const std::string& label : {std::string("main"), mini}) {
        // The permission check comes first, so the answer is a refusal and not "not found".
        auto r = call("plugin:window|set_size", label);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->ok());
        EXPECT_EQ(r->error(), permission_refusal("plugin:window|set_size", label));
    }
    // In the table and implemented: allowed in both window patterns, not elsewhere.
    for (const std::string& label : {std::string("main"), mini}) {
        auto r =
            call("plugin:event|listen", label, JsonValue::object({{"event", "session:output"}}));
        ASSERT_TRUE(r && r->ok()) << label;
        EXPECT_TRUE(r->value().is_u64());
    }
    // In the table but not built into this program: there is no such command.
    auto absent = call("plugin:tray|set_tooltip", "main");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->ok());
    EXPECT_EQ(absent->error(), "Command plugin:tray|set_tooltip not found");
    // This label fits neither window pattern, so the listen call that worked above fails here.
    auto other = call("plugin:event|listen", "settings");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->ok());
    // The application's own commands are not limited by window.
    auto app_cmd = call("get_app_info", "settings");
    ASSERT_TRUE(app_cmd && app_cmd->ok());
}

TEST_F(AppTest, PageEmitTellsAMissingEventFromAWrongTypedOne) {
    struct Row {
        JsonValue args;
        std::string error;
    };
    // Both errors share this prefix; only the rest tells a missing key from a value of the wrong
    // type.
    const std::string prefix = "invalid args `event` for command `emit`: ";
    const Row rows[] = {
        {JsonValue::object(), prefix + "command emit missing required key event"},
        {JsonValue::object({{"event", 5}}),
         prefix + "invalid type: integer `5`, expected a string"},
    };
    for (const auto& row : rows) {
        auto r = call("plugin:event|emit", "main", row.args);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->ok());
        EXPECT_EQ(r->error(), row.error);
    }
    // A rejected emit must not reach the backend either.
    EXPECT_TRUE(events.empty());
}

TEST_F(AppTest, EmitReachesThePagesOfTheBackend) {
    ASSERT_TRUE(app->emit("tab:removed",
                          JsonValue::object({{"tabId", "t1"}, {"targetWindowId", "mini-1"}})));
    // Checked without waiting: the sink has run by the time emit returns. The exact text also
    // fixes the order of the payload's members.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], R"(tab:removed {"tabId":"t1","targetWindowId":"mini-1"})");
}

TEST(BuilderTest, SecondManagedValueOfOneTypeIsRefusedNamingTheType) {
    Builder builder;
    builder.manage(std::make_shared<Marker>());
    // The refusal is an exception, unlike a failed build, which is reported in the returned value.
    // The two markers are separate objects, so it is the type that clashes.
    try {
        builder.manage(std::make_shared<Marker>());
        FAIL() << "no refusal";
    } catch (const FrameworkError& e) {
        EXPECT_NE(std::string(e.what()).find("Marker"), std::string::npos) << e.what();
    }
}

TEST(BuilderTest, BuildWithoutBackendFails) {
    Builder builder;
    Workers workers;
    // With the executor set, its absence cannot be what makes the build fail.
    builder.executor(workers.executor());
    auto built = builder.build(build_app_context(embedded_assets()));
    EXPECT_FALSE(built);
}

TEST(PackagedContextTest, IdentityAndMainWindow) {
    AppContext ctx = build_app_context(embedded_assets());
    EXPECT_EQ(ctx.identifier, "com.kolvane.nuvrel");
    // All three forms of the version must agree with the one constant, the parsed one included.
    EXPECT_EQ(ctx.version, kAppVersion);
    EXPECT_EQ(ctx.package.version, kAppVersion);
    EXPECT_EQ(ctx.semver, parse_semver(kAppVersion));
    ASSERT_EQ(ctx.windows.size(), 1u);
    const WindowConfig& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Nuvrel");
    EXPECT_EQ(w.width, 1200);
    EXPECT_EQ(w.height, 800);
    EXPECT_FALSE(w.x || w.y);
    EXPECT_FALSE(w.center);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable && w.shadow && w.visible && w.focus);
    EXPECT_FALSE(w.min_width || w.min_height);
    const JsonValue& updater = ctx.plugins["updater"];
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(updater["endpoints"].get(std::size_t{0})->as_string()->rfind("https://", 0), 0u);
    EXPECT_TRUE(updater["pubkey"].is_string());
}

TEST(PackagedContextTest, SemverParsing) {
    EXPECT_EQ(parse_semver("0.2.13"), (SemVer{0, 2, 13}));
    // Exactly three numeric parts are accepted, without leading zeros, signs or surrounding space:
    // "01.2.3" and "0.2.13 " both fail.
    for (const char* bad : {"", "0.2", "0.2.13.1", "01.2.3", "a.b.c", "0.2.-1", "0.2.13 "}) {
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
}

}  // namespace
}  // namespace nuvrel_app_lib
