/*
 * Turns page commands into calls on a shared UploadStaging, which keeps files by id between the
 * commands. One command opens an entry, the next fills it by offset, and the upload takes the file
 * out and ties its life to the upload's stop request. Opening, appending and discarding run as
 * blocking jobs that own what they use, so they depend on nothing in the calling coroutine.
 */
#include "commands/upload_staging_commands.hpp"

#include "commands/command_state.hpp"
#include "commands/file_commands.hpp"
#include "remotefs/local_file_work.hpp"
#include "remotefs/remote_path.hpp"
#include "remotefs/upload_path.hpp"
#include "session/transfer_cancel.hpp"

namespace nuvrel_app_lib {

namespace app = nuvrel_core::app;
namespace model = nuvrel_core::model;
namespace remotefs = nuvrel_core::remotefs;
namespace session = nuvrel_core::session;

namespace {

// The stop request of a staged upload owns the staged file: the file goes when the upload's
// command does (after its last piece, or unsent when its session ends).
struct StagedUploadHold {
    explicit StagedUploadHold(remotefs::StagedFile f) : file(std::move(f)) {}
    // upload_staged hands out a pointer to this member, so the struct stays in one place on the
    // heap for its whole life.
    session::TransferCancel cancel;
    remotefs::StagedFile file;
};

// A session whose transport refuses uploads says so before a byte is handed over rather than
// after.
Task<std::optional<std::string>> upload_refusal(const app::SharedSupervisor& supervisor,
                                                std::string_view session_id) {
    // The refusal is turned into an owned string while the guard is still held. nullopt means the
    // upload may go ahead.
    auto guard = co_await supervisor->lock();
    auto refusal = guard->refusal<session::command::UploadFile>(session_id);
    co_return refusal ? std::optional<std::string>(*refusal) : std::nullopt;
}

// The answer of the three commands that can't work without a staging; discard_staged_upload
// answers null instead.
constexpr std::string_view kNoStaging =
    "대용량 업로드를 준비할 수 없습니다: 업로드 준비 폴더가 없습니다";

}  // namespace

Task<json::Result<std::string, std::string>> stage_upload(app::SharedSupervisor supervisor,
                                                          SharedUploadStaging staging,
                                                          std::string session_id,
                                                          std::string filename, std::uint64_t size,
                                                          std::optional<std::string> remote_dir) {
    // Asked before begin, so a refused upload leaves no staged file behind.
    if (auto refusal = co_await upload_refusal(supervisor, session_id))
        co_return json::unexpected(std::move(*refusal));
    // Only the last component of the remote target names the staged file. For a target of
    // /srv/data/a.iso that is a.iso; the directory plays no part until upload_staged.
    auto name =
        remotefs::final_component(remotefs::upload_target(remote_dir, filename, session_id));
    // The job holds its own share of the staging, which therefore stays alive until begin has
    // returned.
    auto job = remotefs::blocking_step(
        [staging, name = std::move(name), size] { return staging->begin(name, size); },
        "업로드 준비 실패: {}");
    co_return co_await std::move(job);
}

Task<json::Result<void, std::string>> stage_upload_data(SharedUploadStaging staging,
                                                        std::string staging_id,
                                                        std::uint64_t offset, Bytes data) {
    // The bytes are moved into the job, not copied, which matters for large pieces. Nothing here
    // puts pieces in order; that is left to how the command is registered.
    auto job = remotefs::blocking_step(
        [staging, id = std::move(staging_id), offset, data = std::move(data)] {
            return staging->append(id, offset, data);
        },
        "업로드 준비 실패: {}");
    co_return co_await std::move(job);
}

Task<json::Result<std::string, std::string>> upload_staged(
    app::SharedSupervisor supervisor, SharedUploadStaging staging, std::string session_id,
    std::string staging_id, std::string filename, std::optional<std::string> remote_dir) {
    // An id the staging has no file to give for ends here with the staging's error, before the
    // session is involved.
    auto taken = staging->take(staging_id);
    if (!taken) co_return json::unexpected(std::move(taken).error());
    // From here the file belongs to this hold, so an early exit also lets go of it.
    auto hold = std::make_shared<StagedUploadHold>(std::move(*taken));
    std::string local_path = hold->file.path().string();
    std::error_code ec;
    // The length on disk, not the size announced to stage_upload.
    const std::uint64_t size = std::filesystem::file_size(hold->file.path(), ec);
    // The command's stop request holds the file from here on.
    session::TransferCancel* stop = &hold->cancel;
    // Shared pointer aliasing: cancel points at the TransferCancel inside the hold but shares
    // ownership of the whole struct, so the file lives until the last copy of cancel is gone. stop
    // has to be read beforehand, since hold is null once moved from.
    session::SharedTransferCancel cancel(std::move(hold), stop);
    // Worked out from this call's own filename and remote_dir; those given to stage_upload are not
    // looked up again.
    std::string remote_path = remotefs::upload_target(remote_dir, filename, session_id);
    // The staging id is passed as the transfer id, so the page can follow the upload's events
    // under the id it already has.
    auto uploading = upload_local_file(std::move(supervisor), session_id, std::move(staging_id),
                                       std::move(local_path), std::move(remote_path),
                                       std::move(filename), size, std::move(cancel));
    co_return co_await std::move(uploading);
}

void register_upload_staging_commands(CommandTable& table) {
    table.add("stage_upload", {"sessionId", "filename", "size", "remoteDirPath"},
              with_app_state([](CommandContext& ctx, app::AppState& state, std::string session_id,
                                std::string filename, std::uint64_t size,
                                std::optional<std::string> remote_dir) -> Task<CommandResult> {
                  // Fetched anew on each call and shared with the job, so the handler keeps no
                  // state of its own. Null means the application has no staging set up.
                  auto staging = ctx.state<remotefs::UploadStaging>();
                  if (!staging) co_return command_error(std::string(kNoStaging));
                  auto r = co_await stage_upload(state.supervisor, std::move(staging),
                                                 std::move(session_id), std::move(filename), size,
                                                 std::move(remote_dir));
                  if (!r) co_return command_error(std::move(r).error());
                  co_return JsonValue(std::move(*r));
              }));
    // The page hands a few pieces over at once; they are written in the order sent.
    table.add_ordered("stage_upload_data", "stagingId", {"stagingId", "offset", "data"},
                      [](CommandContext& ctx, std::string staging_id, std::uint64_t offset,
                         Bytes data) -> Task<CommandResult> {
                          // The order is kept per stagingId, the key named in add_ordered.
                          auto staging = ctx.state<remotefs::UploadStaging>();
                          if (!staging) co_return command_error(std::string(kNoStaging));
                          auto r = co_await stage_upload_data(
                              std::move(staging), std::move(staging_id), offset, std::move(data));
                          if (!r) co_return command_error(std::move(r).error());
                          co_return JsonValue();
                      });
    // Registered outside the ordering of stage_upload_data, so the page needs the answers to all
    // its pieces before it calls this; a piece still on its way would not hold it back.
    table.add("upload_staged", {"sessionId", "stagingId", "filename", "remoteDirPath"},
              with_app_state([](CommandContext& ctx, app::AppState& state, std::string session_id,
                                std::string staging_id, std::string filename,
                                std::optional<std::string> remote_dir) -> Task<CommandResult> {
                  auto staging = ctx.state<remotefs::UploadStaging>();
                  if (!staging) co_return command_error(std::string(kNoStaging));
                  auto r = co_await upload_staged(state.supervisor, std::move(staging),
                                                  std::move(session_id), std::move(staging_id),
                                                  std::move(filename), std::move(remote_dir));
                  if (!r) co_return command_error(std::move(r).error());
                  co_return JsonValue(std::move(*r));
              }));
    // Answers null with or without a staging, as without one there is nothing to discard.
    table.add("discard_staged_upload", {"stagingId"},
              [](CommandContext& ctx, std::string staging_id) -> Task<CommandResult> {
                  if (auto staging = ctx.state<remotefs::UploadStaging>()) {
                      // Awaited, so the discard has been carried out by the time the page gets its
                      // answer.
                      auto job = nuvrel_core::runtime::spawn_blocking(
                          [staging, id = std::move(staging_id)] { staging->discard(id); });
                      co_await std::move(job);
                  }
                  co_return JsonValue();
              });
}

}  // namespace nuvrel_app_lib
