// Handlers are found by their command's type: a table over the same alternatives in another
// order dispatches each command to the same handler, and a type the commands do not hold cannot
// be installed at all.
#include "session/command_handlers.hpp"

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace nuvrel_core::session {
namespace {

struct Read {
    std::string path;
};
struct Write {
    std::string path;
    std::string text;
};

using ReadFirst = std::variant<Read, Write>;
using WriteFirst = std::variant<Write, Read>;

template <class T, class Commands>
concept installable = requires(HandlerTable<Commands>& table,
                               typename HandlerTable<Commands>::template Handler<T> handler) {
    table.template install<T>(handler);
};

static_assert(runtime::variant_index_v<Read, ReadFirst> == 0);
static_assert(runtime::variant_index_v<Read, WriteFirst> == 1);
static_assert(installable<Write, WriteFirst>);
static_assert(!installable<int, WriteFirst>);
static_assert(installable<command::WriteFile, SessionCommand>);
static_assert(!installable<Read, SessionCommand>);

template <class Commands>
std::vector<std::string> dispatch_both() {
    std::vector<std::string> seen;
    HandlerTable<Commands> table;
    table.template install<Read>([&](Read& r, ActorContext) -> runtime::Task<void> {
        seen.push_back("read " + r.path);
        co_return;
    });
    table.template install<Write>(
        [&](Write& w, ActorContext) -> runtime::Task<void> {
            seen.push_back("write " + w.path + " " + w.text);
            co_return;
        },
        Placement::FileWork);

    runtime::Runtime rt{1};
    std::string id = "s";
    bus::EventBus bus;
    ForwardConnectionSender no_forwards;
    for (Commands command : {Commands(Write{"/a", "x"}), Commands(Read{"/b"})}) {
        const auto* entry = table.find(command);
        EXPECT_NE(entry, nullptr);
        if (!entry) continue;
        EXPECT_EQ(entry->placement,
                  std::holds_alternative<Write>(command) ? Placement::FileWork : Placement::InLoop);
        rt.block_on(entry->run(command, ActorContext{id, bus, no_forwards}));
    }
    return seen;
}

TEST(CommandHandlers, FollowTheCommandsTypeInEveryOrderOfTheAlternatives) {
    const std::vector<std::string> expected = {"write /a x", "read /b"};
    EXPECT_EQ(dispatch_both<ReadFirst>(), expected);
    EXPECT_EQ(dispatch_both<WriteFirst>(), expected);
}

TEST(CommandHandlers, ACommandWithoutAHandlerIsRefusedThroughItsReply) {
    CommandHandlers<> table;
    auto [tx, rx] = runtime::OneShot<json::Result<void, std::string>>::create();
    SessionCommand command = command::WriteFile{"/x", {}, std::move(tx)};
    EXPECT_EQ(table.find(command), nullptr);
    refuse(command, "no");
    auto answer = rx.try_receive();
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), "no");
}

}  // namespace
}  // namespace nuvrel_core::session
