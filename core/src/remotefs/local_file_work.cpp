#include "remotefs/local_file_work.hpp"

#include <memory>

#include "remotefs/local_files.hpp"
#include "remotefs/save_turns.hpp"

namespace nuvrel_core::remotefs {

namespace command = session::command;
using session::ActorContext;
using session::Placement;

namespace {

runtime::Task<void> list_here(command::ListDirectory& c, ActorContext) {
    auto work = [path = expand_tilde(c.path)] { return list_local_directory(path); };
    auto job = blocking_step(std::move(work), "디렉토리 읽기 실패: {}");
    c.reply.send(co_await std::move(job));
}

runtime::Task<void> read_here(command::ReadFile& c, ActorContext) {
    auto work = [path = expand_tilde(c.path), limit = c.max_size] {
        return read_local_file(path, limit);
    };
    auto job = blocking_step(std::move(work), "파일 읽기 실패: {}");
    c.reply.send(co_await std::move(job));
}

// A save once the saves of its file asked for before it have ended.
runtime::Task<void> write_here(SaveTurns::Turn turn, command::WriteFile& c) {
    auto waiting = turn.wait();
    co_await std::move(waiting);
    auto work = [path = expand_tilde(c.path), content = std::move(c.content),
                 ask = !c.replace_read_only] { return write_local_file(path, content, ask); };
    auto job = blocking_step(std::move(work), "파일 쓰기 실패: {}");
    c.reply.send(co_await std::move(job));
}

}  // namespace

void install_local_file_work(session::LocalSessionWork& work) {
    work.commands.install<command::ListDirectory>(&list_here, Placement::FileWork);
    work.commands.install<command::ReadFile>(&read_here, Placement::FileWork);
    // Not a coroutine: the save takes its turn at once, in the loop, in the order saves came.
    auto turns = std::make_shared<SaveTurns>();
    work.commands.install<command::WriteFile>(
        [turns](command::WriteFile& c, ActorContext context) {
            return write_here(turns->take(context.session_id, c.path), c);
        },
        Placement::FileWork);
}

}  // namespace nuvrel_core::remotefs
