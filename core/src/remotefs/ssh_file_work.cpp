/*
 * Connects the file commands of an SSH session to the coroutines that carry them out. Listing,
 * reading and writing answer through the command's own reply, while the three transfers take over
 * the whole command and report by events. Writes of one path are put in order when their handler
 * is called, not when its coroutine gets to run.
 */
#include "remotefs/ssh_file_work.hpp"

#include <memory>
#include <utility>

#include "remotefs/remote_files.hpp"
#include "remotefs/save_turns.hpp"
#include "remotefs/transfers.hpp"

namespace nuvrel_core::remotefs {

namespace command = session::command;
using session::ActorContext;
using session::Placement;
using ssh::SshConnection;

namespace {

runtime::Task<void> list_remote(command::ListDirectory& c, SshConnection& conn, ActorContext) {
    auto job = list_remote_directory(conn, std::move(c.path));
    c.reply.send(co_await std::move(job));
}

runtime::Task<void> read_remote(command::ReadFile& c, SshConnection& conn, ActorContext) {
    auto job = read_remote_file(conn, std::move(c.path), c.max_size);
    c.reply.send(co_await std::move(job));
}

// A save once the saves of its file asked for before it have ended.
runtime::Task<void> write_remote(SaveTurns::Turn turn, command::WriteFile& c, SshConnection& conn) {
    // The turn is a parameter taken by value, so it lives in this coroutine's frame: the next save
    // of the file starts after this one has replied, or when the frame is destroyed early.
    auto waiting = turn.wait();
    co_await std::move(waiting);
    // The flag is turned round here: a command without leave to replace a read-only file makes the
    // save ask first.
    auto job =
        write_remote_file(conn, std::move(c.path), std::move(c.content), !c.replace_read_only);
    c.reply.send(co_await std::move(job));
}

runtime::Task<void> send_data_remote(command::UploadData& c, SshConnection& conn,
                                     ActorContext ctx) {
    // The command is moved into the callee's frame, which keeps its bytes and ids for the whole
    // transfer; `c` must not be read afterwards.
    auto job = upload_data(conn, ctx, std::move(c));
    co_await std::move(job);
}

runtime::Task<void> send_file_remote(command::UploadFile& c, SshConnection& conn,
                                     ActorContext ctx) {
    auto job = upload_file(conn, ctx, std::move(c));
    co_await std::move(job);
}

runtime::Task<void> fetch_remote(command::DownloadFile& c, SshConnection& conn, ActorContext ctx) {
    auto job = download_file(conn, ctx, std::move(c));
    co_await std::move(job);
}

}  // namespace

void install_ssh_file_work(ssh::SshSessionWork& work) {
    work.commands.install<command::ListDirectory>(&list_remote, Placement::FileWork);
    work.commands.install<command::ReadFile>(&read_remote, Placement::FileWork);
    // Not a coroutine: the save takes its turn at once, in the loop, in the order saves came.
    auto turns = std::make_shared<SaveTurns>();
    // The handler shares ownership of the turns, so they last as long as it does. The path is read
    // for the turn before write_remote() starts and moves it into the save.
    work.commands.install<command::WriteFile>(
        [turns](command::WriteFile& c, SshConnection& conn, ActorContext context) {
            return write_remote(turns->take(context.session_id, c.path), c, conn);
        },
        Placement::FileWork);
    work.commands.install<command::UploadData>(&send_data_remote, Placement::Transfer);
    work.commands.install<command::UploadFile>(&send_file_remote, Placement::Transfer);
    work.commands.install<command::DownloadFile>(&fetch_remote, Placement::Transfer);
}

}  // namespace nuvrel_core::remotefs
