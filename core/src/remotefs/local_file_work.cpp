#include "remotefs/local_file_work.hpp"

#include "remotefs/local_files.hpp"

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

runtime::Task<void> write_here(command::WriteFile& c, ActorContext) {
    auto work = [path = expand_tilde(c.path), content = std::move(c.content)] {
        return write_local_file(path, content);
    };
    auto job = blocking_step(std::move(work), "파일 쓰기 실패: {}");
    c.reply.send(co_await std::move(job));
}

}  // namespace

void install_local_file_work(session::LocalSessionWork& work) {
    work.commands.install<command::ListDirectory>(&list_here, Placement::FileWork);
    work.commands.install<command::ReadFile>(&read_here, Placement::FileWork);
    work.commands.install<command::WriteFile>(&write_here, Placement::FileWork);
}

}  // namespace nuvrel_core::remotefs
