// Who carries out the commands an actor hands on to its transport (file work, transfers,
// forwards), keyed by the command's type. Each kind of transport has its table, built once at
// start-up by the modules that do the work and handed to every session of that kind; only the
// commands its transport's answers carry (session/command_answers.hpp) can be installed:
//
//   CommandHandlers<ssh::SshAnswers, ssh::SshConnection> table;
//   table.install<command::WriteFile>(
//       [](command::WriteFile& c, ssh::SshConnection& conn, ActorContext ctx) -> Task<void> {
//           ... c.reply.send(...) ...
//       },
//       Placement::FileWork);
//   if (const auto* entry = table.find(command)) co_await entry->run(command, conn, ctx);
//
// `Targets` is what a handler works on besides its command (an SSH connection); a local
// session's handlers have none. A handler answers its command itself: its reply, or its events.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/task.hpp"
#include "runtime/variant_index.hpp"
#include "session/command.hpp"
#include "session/command_answers.hpp"
#include "session/transport.hpp"

namespace nuvrel_core::session {

// Where a transport carries out a command: in the actor's loop (which waits for it), or beside
// it, file work and transfers each in a lane of their own, so keystrokes never wait for them.
enum class Placement {
    InLoop,
    FileWork,  // listing, reading, writing a file
    Transfer,  // uploads and downloads
};

template <answers_every_command Answers, class... Targets>
class CommandHandlers {
public:
    template <class C>
    using Handler = std::function<runtime::Task<void>(C&, Targets&..., ActorContext)>;
    using Run = std::function<runtime::Task<void>(SessionCommand&, Targets&..., ActorContext)>;

    struct Entry {
        Run run;
        Placement placement = Placement::InLoop;
    };

    // Replaces the handler of commands of type C, which the transport carries out.
    template <runtime::alternative_of<SessionCommand> C>
    requires(answer_of<Answers, C>().kind ==
             Answer::Kind::Carried) void install(Handler<C> handler,
                                                 Placement placement = Placement::InLoop) {
        entries_[runtime::variant_index_v<C, SessionCommand>] =
            Entry{[handler = std::move(handler)](SessionCommand& command, Targets&... targets,
                                                 ActorContext context) {
                      return handler(std::get<C>(command), targets..., context);
                  },
                  placement};
    }

    // The entry for the type the command holds; null when none is installed.
    const Entry* find(const SessionCommand& command) const {
        const Entry& entry = entries_[command.index()];
        return entry.run ? &entry : nullptr;
    }

    // The indexes of the commands the transport carries out that have no handler: none once
    // start-up has installed them all.
    std::vector<std::size_t> missing() const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (kAnswerTable<Answers>[i].kind == Answer::Kind::Carried && !entries_[i].run)
                out.push_back(i);
        return out;
    }

private:
    std::array<Entry, std::variant_size_v<SessionCommand>> entries_{};
};

// The actor's context for work that outlives the loop's pass: copies of its own.
struct OwnedContext {
    std::string session_id;
    bus::EventBus events;
    ForwardConnectionSender forward_tx;  // none: work beside the loop starts no listener

    explicit OwnedContext(ActorContext context)
        : session_id(context.session_id), events(context.events) {}
    ActorContext view() { return ActorContext{session_id, events, forward_tx}; }
};

// Answers a command that is not carried out with `text`: its reply, or for a transfer the
// answer to its start. A command without either is only dropped.
void refuse(SessionCommand& command, std::string_view text);
// A transfer taken for work: its start is answered, its outcome follows as events.
void acknowledge(SessionCommand& command);

// Answers the command with its refusal when the transport refuses it; whether it did.
template <answers_every_command Answers>
bool refused_by(SessionCommand& command) {
    const Answer answer = kAnswerTable<Answers>[command.index()];
    if (answer.kind != Answer::Kind::Refused) return false;
    refuse(command, answer.refusal);
    return true;
}

// The answer to a command its transport carries out but start-up installed no handler for (a
// fault of the start-up, which a test of the program's tables rules out).
inline constexpr std::string_view kNotCarriedOut = "이 세션에서는 처리할 수 없는 명령입니다";

}  // namespace nuvrel_core::session
