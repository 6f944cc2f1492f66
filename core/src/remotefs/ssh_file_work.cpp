#include "remotefs/ssh_file_work.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "remotefs/remote_files.hpp"
#include "remotefs/transfers.hpp"
#include "runtime/async_mutex.hpp"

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

// Saves of one file on one connection go one after another in the order they were asked for
// (the file lane runs several operations at once): the last save asked for is the one that
// lands last. Each path's turn is held while its save runs on the network, which is the point.
class SaveTurns {
public:
    std::shared_ptr<runtime::AsyncMutex<>> of(const SshConnection& conn, const std::string& path) {
        std::lock_guard lock(mutex_);
        std::erase_if(turns_, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = turns_[{&conn, path}];
        auto turn = slot.lock();
        if (!turn) {
            turn = std::make_shared<runtime::AsyncMutex<>>();
            slot = turn;
        }
        return turn;
    }

private:
    std::mutex mutex_;
    std::map<std::pair<const SshConnection*, std::string>, std::weak_ptr<runtime::AsyncMutex<>>>
        turns_;
};

SaveTurns& save_turns() {
    static SaveTurns turns;
    return turns;
}

runtime::Task<void> write_remote(command::WriteFile& c, SshConnection& conn, ActorContext) {
    const auto turn = save_turns().of(conn, c.path);
    auto locking = turn->lock();
    auto held = co_await std::move(locking);
    auto job =
        write_remote_file(conn, std::move(c.path), std::move(c.content), !c.replace_read_only);
    c.reply.send(co_await std::move(job));
}

runtime::Task<void> send_data_remote(command::UploadData& c, SshConnection& conn,
                                     ActorContext ctx) {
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
    work.commands.install<command::WriteFile>(&write_remote, Placement::FileWork);
    work.commands.install<command::UploadData>(&send_data_remote, Placement::Transfer);
    work.commands.install<command::UploadFile>(&send_file_remote, Placement::Transfer);
    work.commands.install<command::DownloadFile>(&fetch_remote, Placement::Transfer);
}

}  // namespace nuvrel_core::remotefs
