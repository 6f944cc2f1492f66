// Page commands of the file explorer. Each request is handed to the session's actor with a
// one-shot reply, whatever the kind of session: its transport does the work (on this computer or
// on the remote host) or says why it cannot. The supervisor lock is held only to look the session
// up and to offer the command without waiting, never while waiting for room or for the reply.
#include "commands/file_commands.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "commands/command_state.hpp"
#include "commands/session_delivery.hpp"
#include "json/schema.hpp"
#include "remotefs/download_path.hpp"
#include "remotefs/local_file_work.hpp"
#include "remotefs/local_files.hpp"
#include "remotefs/upload_path.hpp"
#include "runtime/ids.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "session/command.hpp"

namespace nuvrel_app_lib {

namespace app = nuvrel_core::app;
namespace model = nuvrel_core::model;
namespace remotefs = nuvrel_core::remotefs;
namespace runtime = nuvrel_core::runtime;
namespace session = nuvrel_core::session;

namespace {

// Sends the command built around a reply sender and waits for the actor's answer.
template <class T, class Make>
Task<json::Result<T, std::string>> ask_actor(const app::SharedSupervisor& supervisor,
                                             const std::string& session_id, Make make,
                                             std::string_view send_failed,
                                             std::string_view no_answer) {
    auto [tx, rx] = runtime::OneShot<json::Result<T, std::string>>::create();
    // The sender travels inside the command and the receiver stays here, so the answer comes back
    // to this call. The command is built as an argument, before the session is looked up, and it
    // is built once: the callers' lambdas rely on that to move their paths and bytes into it.
    // Whatever they moved is gone even when the delivery then fails.
    auto sending = deliver(supervisor, session_id, make(std::move(tx)));
    auto delivered = co_await std::move(sending);
    // These two outcomes end the call without waiting; after any other the command is with the
    // actor and the receiver is awaited.
    if (delivered == Delivery::NotFound)
        co_return json::unexpected(fmt::format("세션을 찾을 수 없습니다: {}", session_id));
    // The format is a parameter, not a literal, so it has to go through fmt::runtime. With the
    // upload text "업로드 명령 전송 실패: {}" the page gets "업로드 명령 전송 실패: channel closed".
    if (delivered == Delivery::ActorGone)
        co_return json::unexpected(fmt::format(fmt::runtime(send_failed), "channel closed"));
    // There are two layers to the answer. An empty optional means that no reply came and gives the
    // caller's own text; a present one is the actor's Result, whose success or error is passed on
    // unchanged.
    auto reply = co_await rx.receive();
    if (!reply) co_return json::unexpected(std::string(no_answer));
    co_return std::move(*reply);
}

// Records the upload (and its stop request), then hands the command built around its start
// answer to the session's actor and waits until the session has taken the work.
template <class Make>
Task<json::Result<std::string, std::string>> start_transfer(
    const app::SharedSupervisor& supervisor, const std::string& session_id,
    std::optional<app::TransferRecord> record, const std::string& transfer_id,
    const session::SharedTransferCancel& cancel, Make make, std::string_view send_failed) {
    {
        // Both entries are made under one lock and before the command is sent, so a cancel that
        // arrives as soon as the work starts already finds the id. The guard must be gone before
        // ask_actor runs, because the delivery needs the same supervisor lock to look the session
        // up.
        auto guard = co_await supervisor->lock();
        if (record) guard->insert_transfer(std::move(*record));
        // Registered for every transfer, with or without a record. It is the same shared object
        // that goes into the command, which is how a later stop request by id reaches the running
        // work.
        guard->watch_transfer(transfer_id, cancel);
    }
    auto asked = ask_actor<void>(supervisor, session_id, std::move(make), send_failed,
                                 fmt::format(fmt::runtime(send_failed), "channel closed"));
    auto started = co_await std::move(asked);
    // The start answer carries no value, only success or the reason for a refusal. Success means
    // that the work was taken, not that it is finished.
    if (!started) co_return json::unexpected(std::move(started).error());
    co_return transfer_id;
}

// Shared by both kinds of upload. It needs its single placeholder, which is filled with the reason
// when the command cannot be delivered.
constexpr std::string_view kUploadSendFailed = "업로드 명령 전송 실패: {}";

}  // namespace

Task<json::Result<model::DirectoryListing, std::string>> list_directory(
    app::SharedSupervisor supervisor, std::string session_id, std::string path) {
    // The lambda holds references to this coroutine's parameters, which live in its frame. The
    // task is therefore awaited here to its end; handing it out unawaited would leave the
    // references dangling. The other commands below build their tasks in the same way.
    auto asked = ask_actor<model::DirectoryListing>(
        supervisor, session_id,
        [&](auto reply) {
            return session::SessionCommand(
                session::command::ListDirectory{std::move(path), std::move(reply)});
        },
        "디렉토리 조회 명령 전송 실패: {}", "디렉토리 조회 응답 수신 실패");
    co_return co_await std::move(asked);
}

Task<json::Result<model::FileContent, std::string>> read_file_of_session(
    app::SharedSupervisor supervisor, std::string session_id, std::string path,
    std::optional<std::uint64_t> max_size) {
    // Only an absent limit is replaced, by 10 * 1024 * 1024 = 10485760 bytes. An explicit 0 is a
    // present value and goes to the actor as 0.
    const std::uint64_t limit = max_size.value_or(kDefaultReadLimit);
    auto asked = ask_actor<model::FileContent>(
        supervisor, session_id,
        [&](auto reply) {
            return session::SessionCommand(
                session::command::ReadFile{std::move(path), limit, std::move(reply)});
        },
        "파일 읽기 명령 전송 실패: {}", "파일 읽기 응답 수신 실패");
    co_return co_await std::move(asked);
}

Task<json::Result<void, std::string>> write_file_of_session(app::SharedSupervisor supervisor,
                                                            std::string session_id,
                                                            std::string path, Bytes content) {
    auto asked = ask_actor<void>(
        supervisor, session_id,
        [&](auto reply) {
            // The content is moved all the way into the command, so a large file is not copied on
            // this path. The reply carries no value: an empty success or the error text.
            return session::SessionCommand(
                session::command::WriteFile{std::move(path), std::move(content), std::move(reply)});
        },
        "파일 쓰기 명령 전송 실패: {}", "파일 쓰기 응답 수신 실패");
    co_return co_await std::move(asked);
}

Task<json::Result<std::string, std::string>> upload_file(app::SharedSupervisor supervisor,
                                                         std::string session_id,
                                                         std::string local_path,
                                                         std::string filename) {
    std::string transfer_id = runtime::new_uuid_v4();
    // Computed while the file name and session id are still whole, since both are moved away at
    // the end. This command has no target directory to choose, unlike upload_data.
    std::string remote_path = remotefs::default_upload_path(session_id, filename);
    // The error text is built inside the callable because errno belongs to the thread that made
    // the call; read after the await, it could be the value of another thread or of a later call.
    auto metadata = [&]() -> json::Result<std::uint64_t, std::string> {
        struct stat st {};
        if (::stat(local_path.c_str(), &st) != 0)
            return json::unexpected(
                fmt::format("파일을 찾을 수 없습니다: {}", remotefs::os_error_text(errno)));
        return static_cast<std::uint64_t>(st.st_size);
    };
    // The size is needed before anything is recorded: it becomes the record's total. A file that
    // cannot be examined ends the command here, with no record, no stop request and nothing sent
    // to the session.
    auto sizing = remotefs::blocking_step(std::move(metadata), "파일을 찾을 수 없습니다: {}");
    auto size = co_await std::move(sizing);
    if (!size) co_return json::unexpected(std::move(size).error());

    // The transfer gets a fresh stop request of its own. Everything but the size is handed over by
    // move, so none of these locals may be used after this statement.
    auto uploading =
        upload_local_file(std::move(supervisor), std::move(session_id), std::move(transfer_id),
                          std::move(local_path), std::move(remote_path), std::move(filename), *size,
                          std::make_shared<session::TransferCancel>());
    co_return co_await std::move(uploading);
}

Task<json::Result<std::string, std::string>> upload_local_file(
    app::SharedSupervisor supervisor, std::string session_id, std::string transfer_id,
    std::string local_path, std::string remote_path, std::string filename, std::uint64_t size,
    session::SharedTransferCancel cancel) {
    // The record takes copies of the id and of both paths, because the command needs them as well;
    // only the file name can be moved, as the command does not carry it. Filling the record has to
    // come before the command is built, which empties the paths.
    app::TransferRecord record;
    record.transfer_id = transfer_id;
    record.session_id = session_id;
    record.filename = std::move(filename);
    record.local_path = local_path;
    record.remote_path = remote_path;
    record.total_bytes = size;
    // The id and the stop request are copied, not moved: start_transfer still reads both, to
    // register the stop request and to answer the id. The paths have no further use and are moved.
    auto make = [&](auto started) {
        return session::SessionCommand(
            session::command::UploadFile{transfer_id, std::move(local_path), std::move(remote_path),
                                         cancel, std::move(started)});
    };
    auto starting = start_transfer(supervisor, session_id, std::move(record), transfer_id, cancel,
                                   std::move(make), kUploadSendFailed);
    co_return co_await std::move(starting);
}

Task<json::Result<std::string, std::string>> upload_data(app::SharedSupervisor supervisor,
                                                         std::string session_id, Bytes data,
                                                         std::string filename,
                                                         std::optional<std::string> remote_dir) {
    std::string transfer_id = runtime::new_uuid_v4();
    // The directory is optional and is passed on as it came, so the choice of a target without one
    // is left to upload_target. The file name is read here and must not be moved into the record
    // earlier.
    std::string remote_path = remotefs::upload_target(remote_dir, filename, session_id);

    app::TransferRecord record;
    record.transfer_id = transfer_id;
    record.session_id = session_id;
    record.filename = std::move(filename);
    record.remote_path = remote_path;
    // Taken before the lambda moves the bytes into the command; afterwards the buffer could no
    // longer tell its size. For 3 bytes of data the record's total is 3. The local path stays
    // unset, since the bytes came from the page and not from a file.
    record.total_bytes = data.size();
    auto cancel = std::make_shared<session::TransferCancel>();
    // The bytes move straight into the command and are held there until the session takes them.
    // The lambda can be called only once for that reason.
    auto make = [&](auto started) {
        return session::SessionCommand(session::command::UploadData{
            transfer_id, std::move(data), std::move(remote_path), cancel, std::move(started)});
    };
    auto starting = start_transfer(supervisor, session_id, std::move(record), transfer_id, cancel,
                                   std::move(make), kUploadSendFailed);
    co_return co_await std::move(starting);
}

Task<json::Result<std::string, std::string>> download_file(app::SharedSupervisor supervisor,
                                                           std::string session_id,
                                                           std::string remote_path,
                                                           std::string local_path) {
    // A destination that cannot be resolved is refused before an id exists, so the session is not
    // asked and nothing has to be undone.
    auto resolved = remotefs::resolve_download_path(local_path);
    if (!resolved) co_return json::unexpected(std::move(resolved).error());
    // The prefix is tested on the text as the page sent it, not on the resolved path. The folder
    // is prepared only for destinations given in that form and before the session can begin to
    // write; for other paths no folder is made here.
    if (local_path.starts_with(remotefs::kDownloadsPrefix)) remotefs::ensure_download_folder();
    std::string transfer_id = runtime::new_uuid_v4();
    // Downloads keep no transfer record; only their stop request is known.
    auto cancel = std::make_shared<session::TransferCancel>();
    // The command gets the resolved path, never the page's text. Moving out of the result is sound
    // because its error case has already returned.
    auto make = [&](auto started) {
        return session::SessionCommand(session::command::DownloadFile{
            transfer_id, std::move(remote_path), std::move(*resolved), cancel, std::move(started)});
    };
    // With no record to insert, start_transfer only registers the stop request. The id is still
    // answered and still works for a cancel.
    auto starting = start_transfer(supervisor, session_id, std::nullopt, transfer_id, cancel,
                                   std::move(make), "다운로드 명령 전송 실패: {}");
    co_return co_await std::move(starting);
}

// Both steps run under one lock and without asking the actor. An upload has a record to mark and a
// stop request to raise; a download has only the latter, so the second call is the one that ends
// it. The answer does not wait for the transfer to stop.
Task<void> cancel_transfer(app::SharedSupervisor supervisor, std::string transfer_id) {
    auto guard = co_await supervisor->lock();
    guard->cancel_transfer_record(transfer_id);
    guard->stop_transfer(transfer_id);
}

// The key names of each command stand in the same order as the lambda's parameters after the
// state, so the two lists must be changed together. Each handler turns the error text into a
// command error and the value into the page's form; the work itself stays in the functions above.
void register_file_commands(CommandTable& table) {
    table.add("list_directory", {"sessionId", "path"},
              with_app_state([](CommandContext&, app::AppState& state, std::string session_id,
                                std::string path) -> Task<CommandResult> {
                  auto r = co_await list_directory(state.supervisor, std::move(session_id),
                                                   std::move(path));
                  if (!r) co_return command_error(std::move(r).error());
                  co_return json::to_value(*r);
              }));
    // "maxSize" may be left out, which arrives as an empty optional and selects the default limit.
    table.add("read_remote_file", {"sessionId", "remotePath", "maxSize"},
              with_app_state([](CommandContext&, app::AppState& state, std::string session_id,
                                std::string path,
                                std::optional<std::uint64_t> max_size) -> Task<CommandResult> {
                  auto r = co_await read_file_of_session(state.supervisor, std::move(session_id),
                                                         std::move(path), max_size);
                  if (!r) co_return command_error(std::move(r).error());
                  // Written straight from the record: the bytes never become a value each.
                  co_return record_result(*r);
              }));
    table.add("write_remote_file", {"sessionId", "remotePath", "content"},
              with_app_state([](CommandContext&, app::AppState& state, std::string session_id,
                                std::string path, Bytes content) -> Task<CommandResult> {
                  auto r = co_await write_file_of_session(state.supervisor, std::move(session_id),
                                                          std::move(path), std::move(content));
                  if (!r) co_return command_error(std::move(r).error());
                  co_return JsonValue();
              }));
    table.add(
        "upload_file", {"sessionId", "localPath", "filename"},
        with_app_state([](CommandContext&, app::AppState& state, std::string session_id,
                          std::string local_path, std::string filename) -> Task<CommandResult> {
            auto r = co_await upload_file(state.supervisor, std::move(session_id),
                                          std::move(local_path), std::move(filename));
            if (!r) co_return command_error(std::move(r).error());
            co_return JsonValue(std::move(*r));
        }));
    // "remoteDirPath" is optional as well. The answer is the new transfer's id as a string, the
    // same as for the other two commands that start a transfer.
    table.add("upload_data", {"sessionId", "data", "filename", "remoteDirPath"},
              with_app_state([](CommandContext&, app::AppState& state, std::string session_id,
                                Bytes data, std::string filename,
                                std::optional<std::string> remote_dir) -> Task<CommandResult> {
                  auto r =
                      co_await upload_data(state.supervisor, std::move(session_id), std::move(data),
                                           std::move(filename), std::move(remote_dir));
                  if (!r) co_return command_error(std::move(r).error());
                  co_return JsonValue(std::move(*r));
              }));
    table.add(
        "download_file", {"sessionId", "remotePath", "localPath"},
        with_app_state([](CommandContext&, app::AppState& state, std::string session_id,
                          std::string remote_path, std::string local_path) -> Task<CommandResult> {
            auto r = co_await download_file(state.supervisor, std::move(session_id),
                                            std::move(remote_path), std::move(local_path));
            if (!r) co_return command_error(std::move(r).error());
            co_return JsonValue(std::move(*r));
        }));
    // The answer is null whether or not the id was known, so the page cannot tell from it that
    // something was stopped.
    table.add("cancel_transfer", {"transferId"},
              with_app_state([](CommandContext&, app::AppState& state,
                                std::string transfer_id) -> Task<CommandResult> {
                  co_await cancel_transfer(state.supervisor, std::move(transfer_id));
                  co_return JsonValue();
              }));
}

}  // namespace nuvrel_app_lib
