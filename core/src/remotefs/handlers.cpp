/*
 * Connects six session commands to the coroutines that carry them out over an SSH connection. Each
 * handler takes its own command type out of the shared SessionCommand, starts the job and awaits
 * it. The handlers fall into two groups: transfers receive the whole command and the actor's
 * context, while the listing, reading and writing handlers pass on just the fields needed and send
 * the result through the command's reply themselves.
 */
#include "remotefs/handlers.hpp"

#include "remotefs/remote_files.hpp"
#include "remotefs/transfers.hpp"
#include "session/command.hpp"
#include "ssh/transport.hpp"

namespace nuvrel_core::remotefs {

void install_remote_file_handlers() {
    ssh::install_ssh_command_handler(
        3,
        [](session::SessionCommand& c, ssh::SshConnection& conn,
           session::ActorContext ctx) -> runtime::Task<void> {
            // std::get throws when the command holds another type, so the number a handler is
            // installed under and the type named here must be changed together.
            auto& cmd = std::get<session::command::UploadData>(c);
            // The command is moved away whole, reply included, so nothing here may touch cmd
            // afterwards.
            auto job = upload_data(conn, ctx, std::move(cmd));
            co_await std::move(job);
        },
        ssh::Placement::Transfer);
    ssh::install_ssh_command_handler(
        4,
        [](session::SessionCommand& c, ssh::SshConnection& conn,
           session::ActorContext ctx) -> runtime::Task<void> {
            auto& cmd = std::get<session::command::UploadFile>(c);
            auto job = upload_file(conn, ctx, std::move(cmd));
            co_await std::move(job);
        },
        ssh::Placement::Transfer);
    ssh::install_ssh_command_handler(
        6,
        [](session::SessionCommand& c, ssh::SshConnection& conn,
           session::ActorContext ctx) -> runtime::Task<void> {
            auto& cmd = std::get<session::command::DownloadFile>(c);
            auto job = download_file(conn, ctx, std::move(cmd));
            co_await std::move(job);
        },
        ssh::Placement::Transfer);
    ssh::install_ssh_command_handler(
        9,
        [](session::SessionCommand& c, ssh::SshConnection& conn,
           session::ActorContext) -> runtime::Task<void> {
            auto& cmd = std::get<session::command::ListDirectory>(c);
            auto job = list_remote_directory(conn, std::move(cmd.path));
            // cmd refers into the caller's command and is used again after the await, so that
            // command must outlive this task. Only its path was moved out; the reply is still
            // intact.
            cmd.reply.send(co_await std::move(job));
        },
        ssh::Placement::FileWork);
    ssh::install_ssh_command_handler(
        10,
        [](session::SessionCommand& c, ssh::SshConnection& conn,
           session::ActorContext) -> runtime::Task<void> {
            auto& cmd = std::get<session::command::ReadFile>(c);
            auto job = read_remote_file(conn, std::move(cmd.path), cmd.max_size);
            cmd.reply.send(co_await std::move(job));
        },
        ssh::Placement::FileWork);
    ssh::install_ssh_command_handler(
        11,
        [](session::SessionCommand& c, ssh::SshConnection& conn,
           session::ActorContext) -> runtime::Task<void> {
            auto& cmd = std::get<session::command::WriteFile>(c);
            // Path and content are moved to spare a copy of the file's bytes; the reply stays
            // behind for the line below.
            auto job = write_remote_file(conn, std::move(cmd.path), std::move(cmd.content));
            cmd.reply.send(co_await std::move(job));
        },
        ssh::Placement::FileWork);
}

}  // namespace nuvrel_core::remotefs
