// Every transport answers every session command, checked when it builds: a transport whose
// answers leave one command out has no handler table, a command it refuses cannot get a handler,
// and one it carries out does. At run time a handler is found by its command's type, and a
// refused command is answered with its transport's own text through its reply or its start.
#include "session/command_handlers.hpp"

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "session/local_transport.hpp"

namespace nuvrel_core::session {
namespace {

static_assert(answers_every_command<LocalAnswers>);

// The local answers with one command left out, as a new command would be before it is answered.
struct WithoutWriteFile : LocalAnswers {
    using LocalAnswers::answer;
    static Answer answer(For<command::WriteFile>) = delete;
};
static_assert(!answers_every_command<WithoutWriteFile>);

template <class Answers>
concept has_handler_table = requires {
    typename CommandHandlers<Answers>;
};
static_assert(has_handler_table<LocalAnswers>);
static_assert(!has_handler_table<WithoutWriteFile>);

template <class Answers, class C>
concept installable = requires(CommandHandlers<Answers>& table,
                               typename CommandHandlers<Answers>::template Handler<C> handler) {
    table.template install<C>(handler);
};
static_assert(installable<LocalAnswers, command::WriteFile>);
static_assert(!installable<LocalAnswers, command::ReverseForward>);  // refused
static_assert(!installable<LocalAnswers, command::Write>);           // the actor's own
static_assert(!installable<LocalAnswers, int>);                      // no command

static_assert(kAnswerTable<LocalAnswers>.size() == std::variant_size_v<SessionCommand>);
static_assert(
    kAnswerTable<LocalAnswers>[runtime::variant_index_v<command::UploadFile, SessionCommand>]
        .refusal == kLocalUploadRefusal);

TEST(CommandHandlers, AreFoundByTheCommandsTypeWithTheirPlacement) {
    std::vector<std::string> seen;
    CommandHandlers<LocalAnswers> table;
    table.install<command::ListDirectory>(
        [&](command::ListDirectory& c, ActorContext) -> runtime::Task<void> {
            seen.push_back("list " + c.path);
            co_return;
        });
    table.install<command::WriteFile>(
        [&](command::WriteFile& c, ActorContext) -> runtime::Task<void> {
            seen.push_back("write " + c.path);
            co_return;
        },
        Placement::FileWork);

    runtime::Runtime rt{1};
    std::string id = "s";
    bus::EventBus bus;
    ForwardConnectionSender no_forwards;
    std::vector<SessionCommand> commands;
    commands.emplace_back(command::WriteFile{"/a", {}, {}});
    commands.emplace_back(command::ListDirectory{"/b", {}});
    for (auto& command : commands) {
        const auto* entry = table.find(command);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->placement, std::holds_alternative<command::WriteFile>(command)
                                        ? Placement::FileWork
                                        : Placement::InLoop);
        rt.block_on(entry->run(command, ActorContext{id, bus, no_forwards}));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"write /a", "list /b"}));

    // What the transport carries out but has no handler yet is named, for start-up's check.
    SessionCommand read = command::ReadFile{"/c", 1, {}};
    EXPECT_EQ(table.find(read), nullptr);
    const std::vector<std::size_t> missing = {
        runtime::variant_index_v<command::StartForward, SessionCommand>,
        runtime::variant_index_v<command::ReadFile, SessionCommand>};
    EXPECT_EQ(table.missing(), missing);
}

template <class T>
std::string refusal_of(SessionCommand command,
                       typename runtime::OneShot<json::Result<T, std::string>>::Receiver& answer) {
    if (!refused_by<LocalAnswers>(command)) return "carried out";
    auto got = answer.try_receive();
    if (!got) return "no answer";
    return *got ? "no error" : got->error();
}

TEST(CommandHandlers, ARefusedCommandIsAnsweredWithItsTransportsText) {
    {
        auto [tx, rx] = runtime::OneShot<json::Result<void, std::string>>::create();
        EXPECT_EQ(refusal_of<void>(command::UploadFile{"t", "/l", "/r", {}, std::move(tx)}, rx),
                  kLocalUploadRefusal);
    }
    {
        auto [tx, rx] = runtime::OneShot<json::Result<void, std::string>>::create();
        EXPECT_EQ(refusal_of<void>(command::DownloadFile{"t", "/r", "/l", {}, std::move(tx)}, rx),
                  kLocalDownloadRefusal);
    }
    {
        auto [tx, rx] = runtime::OneShot<json::Result<std::uint32_t, std::string>>::create();
        EXPECT_EQ(refusal_of<std::uint32_t>(
                      command::ReverseForward{4000, 9800, std::nullopt, std::move(tx)}, rx),
                  kLocalRemoteAccessRefusal);
    }
    {
        auto [tx, rx] = runtime::OneShot<json::Result<void, std::string>>::create();
        EXPECT_EQ(refusal_of<void>(command::WriteFile{"/x", {}, std::move(tx)}, rx), "carried out");
    }
}

}  // namespace
}  // namespace nuvrel_core::session
