/*
 * Moves files between this computer and the remote host and reports each transfer by events:
 * progress along the way, then one that says completed or failed. An upload pulls blocks from an
 * UploadSource and pushes them into the remote save script. A download asks for the size first,
 * then streams the remote file into a PartialDownload, which is committed at the end. The cancel
 * flag is polled between pieces, so a cancel takes effect at the next one. Once a channel has
 * started, its end is awaited before the outcome is decided, after a stop as well.
 */
#include "remotefs/transfers.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <variant>

#include "log/log.hpp"
#include "remotefs/file_scripts.hpp"
#include "remotefs/local_transfer_files.hpp"
#include "remotefs/remote_exec.hpp"
#include "remotefs/remote_path.hpp"
#include "remotefs/remote_save.hpp"
#include "remotefs/upload_path.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "ssh/exec.hpp"
#include "ssh/sh_script.hpp"

namespace nuvrel_core::remotefs {

namespace {

constexpr const char* kTransfersLog = "nuvrel_core::session::actor";

// Local reads and writes go to the blocking pool a block at a time; the channel's buffers hold
// about as much again, so a transfer keeps a few MiB in memory whatever the file's size.
constexpr std::size_t kLocalBlock = 1024 * 1024;
constexpr std::size_t kChannelBuffer = 2 * 1024 * 1024;

using session::ActorContext;
using session::SharedTransferCancel;

// A command may come without a cancel handle; it then counts as not cancelled.
bool cancelled(const SharedTransferCancel& cancel) {
    return cancel && cancel->requested();
}

// A total of 0 means an empty file or an unknown size. It gives 0.0 instead of a division by zero,
// so a source of unknown length stays at 0 percent to its end; 512 of 2048 gives 25.0.
double percentage(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0.0;
    return static_cast<double>(done) / static_cast<double>(total) * 100.0;
}

// Progress events wait for room on the bus like terminal output does, so a flood of them never
// pushes a session's page-facing receiver past events it has not read yet.
class ProgressEvents {
public:
    ProgressEvents(ActorContext context, const std::string& transfer_id)
        : context_(context), transfer_id_(transfer_id) {
        // The members are built before this body runs, so wake_ already exists here. The
        // destructor takes the same object off the list again.
        context_.events.watch_output_room(wake_);
    }
    ~ProgressEvents() { context_.events.unwatch_output_room(wake_); }
    // A copy would share wake_, and the end of either one would unregister it while the other may
    // still wait.
    ProgressEvents(const ProgressEvents&) = delete;
    ProgressEvents& operator=(const ProgressEvents&) = delete;

    runtime::Task<void> publish(std::uint64_t done, std::uint64_t total) {
        // Room is looked at again after each wake-up, since being woken does not by itself mean
        // that there is room now.
        while (!context_.events.output_room())
            co_await wake_->notified();
        context_.events.publish(bus::event::TransferProgress{transfer_id_, context_.session_id,
                                                             done, total, percentage(done, total)});
    }

private:
    ActorContext context_;
    // A reference, not a copy: the string belongs to the command in the frame of upload_data(),
    // upload_file() or download_file(), which outlives this object.
    const std::string& transfer_id_;
    std::shared_ptr<runtime::Notify> wake_ = std::make_shared<runtime::Notify>();
};

// What ended a transfer early: an SSH error, or a cancel.
struct Cancelled {};
using Stop = std::variant<ssh::SshError, Cancelled>;

// Where an upload's bytes come from: the command's own bytes, or a file read block by block. A
// regular file is read up to the size it had when opened, which the remote side then expects.
class UploadSource {
public:
    explicit UploadSource(session::Bytes bytes)
        : exact_size_(bytes.size()), bytes_(std::move(bytes)) {}
    // A source that is not a regular file, such as a FIFO, has no size to promise. The remote
    // script is then given none and takes whatever arrives.
    explicit UploadSource(LocalSource file)
        : exact_size_(file.is_regular() ? std::optional<std::uint64_t>(file.size()) : std::nullopt),
          file_(std::move(file)) {}

    // Serves the progress events only; 0 stands for an unknown size too. What the remote side
    // checks is exact_size().
    std::uint64_t total() const { return exact_size_.value_or(0); }
    // The byte count sent, when known before the first block.
    std::optional<std::uint64_t> exact_size() const { return exact_size_; }

    // The next block (empty at the end), or the read error.
    runtime::Task<json::Result<session::Bytes, std::string>> next_block() {
        if (!file_) {
            // The command's bytes go out whole as one block, and the second call reports the end.
            // The flag is needed because the moved-from bytes say nothing reliable about whether
            // they were handed out.
            if (handed_out_) co_return session::Bytes();
            handed_out_ = true;
            co_return std::move(bytes_);
        }
        std::size_t block = kLocalBlock;
        // With 2.5 MiB in the file the blocks asked for are 1 MiB, 1 MiB and 0.5 MiB, then 0,
        // which is the end. The inner min keeps the subtraction from wrapping below zero. A file
        // that grows meanwhile is cut at its opening size; one that shrinks sends fewer bytes than
        // promised, and the remote count check refuses it.
        if (exact_size_)
            block = static_cast<std::size_t>(
                std::min<std::uint64_t>(block, *exact_size_ - std::min(read_, *exact_size_)));
        if (block == 0) co_return session::Bytes();
        // The job uses `block` and this object by reference; both stay in place because the
        // coroutine waits for the job before it goes on.
        auto job = [&] { return file_->read(block); };
        auto reading = runtime::spawn_blocking(std::move(job));
        auto read = co_await std::move(reading);
        if (read) read_ += read->size();
        co_return read;
    }

private:
    // Must stay declared above bytes_ and file_: members are initialised in the order of
    // declaration, and both constructors read the size before they move the source away.
    std::optional<std::uint64_t> exact_size_;
    session::Bytes bytes_;
    bool handed_out_ = false;
    std::optional<LocalSource> file_;
    std::uint64_t read_ = 0;
};

// Runs the remote save, feeding it piece by piece with a progress event after each; the path
// the file landed at, or what stopped it.
runtime::Task<json::Result<std::string, Stop>> send_upload(
    ssh::SshConnection& connection, ActorContext context, const std::string& transfer_id,
    const std::string& remote_path, const SharedTransferCancel& cancel, UploadSource& source) {
    // A target in the upload folder may land in another folder than the one asked for, so its
    // final path is read from the script's output below. Other targets land where they were asked
    // to, with missing parent folders made.
    const bool staged = in_upload_folder(remote_path);
    RemoteSave save{remote_path, source.exact_size(),
                    staged ? SaveFolder::Staged : SaveFolder::Made};
    const ssh::ShScript script(remote_save_script(), remote_save_arguments(save));
    auto input = std::make_shared<ssh::ExecInput>(kChannelBuffer);
    // The output limit adds the marker, one more byte and the banner allowance to kSmallOutput, so
    // that these do not use up the room for the script's own output.
    ssh::RunningExec running =
        ssh::start_exec(connection, script.command(), input, nullptr,
                        kSmallOutput + script.marker().size() + 1 + ssh::kBannerAllowance);
    ProgressEvents progress(context, transfer_id);
    const std::uint64_t total = source.total();
    std::uint64_t sent = 0;
    std::optional<Stop> stop;
    // The head must be written first: the file's bytes follow it on the same standard input.
    auto heading = input->write(script.input_head());
    bool channel_gone = !co_await std::move(heading);
    while (!stop && !channel_gone) {
        auto reading = source.next_block();
        auto block = co_await std::move(reading);
        if (!block) {
            // Stop has no case of its own for a failed local read, so the error's text travels
            // inside an SshError.
            stop = Stop(ssh::SshError::key_load(std::move(block).error()));
            break;
        }
        if (block->empty()) break;
        // Cancel is checked and progress sent once per piece, not once per block. A break in here
        // leaves just this loop; `stop` or `channel_gone` then ends the outer one.
        for (std::size_t at = 0; at < block->size(); at += kUploadPiece) {
            if (cancelled(cancel)) {
                stop = Stop(Cancelled{});
                break;
            }
            const std::size_t n = std::min(kUploadPiece, block->size() - at);
            session::Bytes piece(block->begin() + static_cast<std::ptrdiff_t>(at),
                                 block->begin() + static_cast<std::ptrdiff_t>(at + n));
            auto writing = input->write(std::move(piece));
            if (!co_await std::move(writing)) {
                channel_gone = true;  // its error comes with the end below
                break;
            }
            // Counts what the channel's buffer has accepted, which can be ahead of what the host
            // has stored.
            sent += n;
            auto publishing = progress.publish(sent, total);
            co_await std::move(publishing);
        }
    }
    // Closed without end of file, the remote side sees too few bytes and removes its temporary
    // file: nothing lands under the target's name.
    if (stop) {
        input->cancel();
    } else {
        input->finish();
    }
    auto finishing = running.finish();
    auto ended = co_await std::move(finishing);
    // The stop goes before the channel's own result: after the input was cancelled, an error from
    // the channel is a consequence and not the cause.
    if (stop) co_return json::unexpected(std::move(*stop));
    if (!ended) co_return json::unexpected(Stop(std::move(ended).error()));
    // Only the script's own end says the file is in place: one killed on its way did not.
    auto outcome = script_outcome(script, std::move(*ended), kSmallOutput, ExitStatus::Required);
    if (!outcome) co_return json::unexpected(Stop(std::move(outcome).error()));
    if (!staged) co_return remote_path;
    co_return staged_target(std::string(outcome->bytes.begin(), outcome->bytes.end()), remote_path);
}

// Publishes one closing event on each way out. `early` is a failure from before the transfer, such
// as a local file that did not open. When it is empty, `source` must hold a value, because it is
// dereferenced without a check.
runtime::Task<void> run_upload(ssh::SshConnection& connection, ActorContext context,
                               const std::string& transfer_id, const std::string& remote_path,
                               const SharedTransferCancel& cancel, std::string filename,
                               std::optional<UploadSource> source, std::optional<Stop> early) {
    std::optional<Stop> stop = std::move(early);
    // An earlier failure is kept even when a cancel has come as well.
    if (!stop && cancelled(cancel)) stop = Stop(Cancelled{});
    if (!stop) {
        // Checked before a channel is opened. This refusal is published without a line in the log.
        if (auto bad = refuse_unsafe_path(remote_path)) {
            context.events.publish(
                bus::event::TransferFailed{transfer_id, context.session_id, std::move(*bad)});
            co_return;
        }
        auto sending = send_upload(connection, context, transfer_id, remote_path, cancel, *source);
        auto landed = co_await std::move(sending);
        if (landed) {
            context.events.publish(bus::event::TransferCompleted{
                transfer_id, context.session_id, std::move(*landed), std::move(filename)});
            co_return;
        }
        stop = std::move(landed).error();
    }
    std::string text;
    if (std::holds_alternative<Cancelled>(*stop)) {
        // A cancel is published as TransferFailed too, with a fixed text, but logged as
        // information and not as an error.
        text = std::string(kTransferCancelledText);
        NUVREL_LOG_INFO(kTransfersLog, "Upload cancelled", log::session_id(context.session_id),
                        {"transfer_id", transfer_id});
    } else {
        text = std::get<ssh::SshError>(*stop).display();
        NUVREL_LOG_ERROR(kTransfersLog, fmt::format("Upload failed: {}", text),
                         log::session_id(context.session_id), {"transfer_id", transfer_id});
    }
    context.events.publish(
        bus::event::TransferFailed{transfer_id, context.session_id, std::move(text)});
}

// ---- downloads --------------------------------------------------------------------------------

struct LocalWriteFailed {
    std::string text;
};
// A path turned down before anything is sent to the host; its text is published as it is, without
// the prefix that a local write failure gets.
struct Refused {
    std::string text;
};
using DownloadStop = std::variant<ssh::SshError, Cancelled, LocalWriteFailed, Refused>;

// The size serves as the total of the progress events. Output that is not a number counts as 0 and
// the download goes on, at 0 percent; an error from the script itself ends it.
runtime::Task<json::Result<std::uint64_t, ssh::SshError>> remote_size(
    ssh::SshConnection& connection, const std::string& remote_path) {
    auto sizing = run_script(connection, kFileSizeScript, {remote_path}, kSmallOutput);
    auto sized = co_await std::move(sizing);
    if (!sized) co_return json::unexpected(std::move(sized).error());
    auto text = std::string(sized->bytes.begin(), sized->bytes.end());
    co_return parse_u64(trim_space(text)).value_or(0);
}

// Reads the remote `cat` into the partial file with a progress event per block.
runtime::Task<std::optional<DownloadStop>> receive_download(
    ssh::SshConnection& connection, ActorContext context, const std::string& transfer_id,
    const std::string& remote_path, std::uint64_t total, const SharedTransferCancel& cancel,
    PartialDownload& part) {
    const ssh::ShScript script(kFileContentScript, {remote_path});
    // The buffer is exactly as large as the one thing written to it, so the write need not wait
    // for a reader: the channel that empties it starts further down.
    auto input = std::make_shared<ssh::ExecInput>(script.input_head().size());
    auto heading = input->write(script.input_head());
    (void)co_await std::move(heading);
    input->finish();
    auto output = std::make_shared<ssh::ExecOutput>(kChannelBuffer);
    ssh::RunningExec running = ssh::start_exec(connection, script.command(), input, output);
    // Only what follows the marker is file content. A stream that ends without one is reported as
    // an error below, even when its exit status is 0.
    ssh::MarkedStream marked(script.marker());
    ProgressEvents progress(context, transfer_id);
    std::uint64_t received = 0;
    std::optional<DownloadStop> stop;
    for (;;) {
        auto reading = output->read();
        auto bytes = co_await std::move(reading);
        // No value means that the stream has ended, well or badly; the checks after the loop tell
        // which.
        if (!bytes) break;
        if (cancelled(cancel)) {
            stop = DownloadStop(Cancelled{});
            break;
        }
        *bytes = marked.feed(*bytes);
        // A chunk can hold nothing of the file, for instance when it ends before the marker does.
        // It causes no write and no progress event.
        if (bytes->empty()) continue;
        // The next read waits until this block is written, so a slow disk holds the stream back
        // instead of letting blocks pile up in memory. The wait also keeps `bytes` alive for the
        // job.
        auto job = [&] { return part.write(*bytes); };
        auto writing = runtime::spawn_blocking(std::move(job));
        auto written = co_await std::move(writing);
        if (!written) {
            stop = DownloadStop(LocalWriteFailed{std::move(written).error()});
            break;
        }
        received += bytes->size();
        auto publishing = progress.publish(received, total);
        co_await std::move(publishing);
    }
    // Nobody reads the output any more after a stop. Without the cancel, finish() could wait on a
    // sender that is held up by a full buffer.
    if (stop) output->cancel();
    auto finishing = running.finish();
    auto ended = co_await std::move(finishing);
    if (stop) co_return stop;
    if (!ended) co_return DownloadStop(std::move(ended).error());
    // Without the marker the script did not get as far as its output: an exit status means that
    // something else ran in its place, and no status means that the channel closed.
    if (!marked.marked())
        co_return DownloadStop(ended->exit_code ? ssh::SshError::not_our_command()
                                                : ssh::SshError::channel_closed());
    if (ended->exit_code && *ended->exit_code != 0)
        co_return DownloadStop(ssh::SshError::remote_command(
            *ended->exit_code, fmt::format("파일을 찾을 수 없습니다: {}", remote_path)));
    co_return std::nullopt;
}

// Returns nothing on success, and only then sets `final_path`; otherwise it returns what stopped
// the download.
runtime::Task<std::optional<DownloadStop>> run_download(ssh::SshConnection& connection,
                                                        ActorContext context,
                                                        const session::command::DownloadFile& cmd,
                                                        std::string& final_path) {
    if (cancelled(cmd.cancel)) co_return DownloadStop(Cancelled{});
    if (auto bad = refuse_unsafe_path(cmd.remote_path))
        co_return DownloadStop(Refused{std::move(*bad)});
    // The size is asked for before the partial file is made, so a failure here leaves nothing to
    // remove on the local disk.
    auto sizing = remote_size(connection, cmd.remote_path);
    auto total = co_await std::move(sizing);
    if (!total) co_return DownloadStop(std::move(total).error());

    auto create = [&] { return PartialDownload::create(cmd.local_path, cmd.transfer_id); };
    auto creating = runtime::spawn_blocking(std::move(create));
    auto part = co_await std::move(creating);
    if (!part) co_return DownloadStop(LocalWriteFailed{std::move(part).error()});

    auto receiving = receive_download(connection, context, cmd.transfer_id, cmd.remote_path, *total,
                                      cmd.cancel, *part);
    auto stop = co_await std::move(receiving);
    // The partial file goes with `part` on every early end, on the blocking pool.
    auto finish = [&]() -> json::Result<std::string, std::string> {
        if (stop) {
            // Moved into a local variable so that its destructor runs here, on the pool's thread,
            // and not when the coroutine's frame ends.
            auto dropped = std::move(*part);
            // This value is not used: the stop is returned before the result is looked at.
            return std::string();
        }
        return part->commit();
    };
    auto finishing = runtime::spawn_blocking(std::move(finish));
    auto committed = co_await std::move(finishing);
    if (stop) co_return stop;
    if (!committed) co_return DownloadStop(LocalWriteFailed{std::move(committed).error()});
    // The path reported is the one that commit() returns, not the one the command asked for.
    final_path = std::move(*committed);
    co_return std::nullopt;
}

}  // namespace

// The command is taken by value because run_upload() keeps references to its ids and path;
// awaiting it here keeps them alive. With no local file to name, the event's file name is cut from
// the remote path.
runtime::Task<void> upload_data(ssh::SshConnection& connection, ActorContext context,
                                session::command::UploadData command) {
    auto running = run_upload(connection, context, command.transfer_id, command.remote_path,
                              command.cancel, final_component(command.remote_path),
                              UploadSource(std::move(command.data)), std::nullopt);
    co_await std::move(running);
}

runtime::Task<void> upload_file(ssh::SshConnection& connection, ActorContext context,
                                session::command::UploadFile command) {
    auto open = [&] { return LocalSource::open(command.local_path); };
    auto opening = runtime::spawn_blocking(std::move(open));
    auto opened = co_await std::move(opening);
    std::optional<UploadSource> source;
    std::optional<Stop> early;
    if (opened) {
        source.emplace(std::move(*opened));
    } else {
        // A file that does not open is not reported here but handed on, so that the event and the
        // log line come from run_upload() as for other failures.
        early = Stop(ssh::SshError::key_load(std::move(opened).error()));
    }
    auto running =
        run_upload(connection, context, command.transfer_id, command.remote_path, command.cancel,
                   final_component(command.local_path), std::move(source), std::move(early));
    co_await std::move(running);
}

runtime::Task<void> download_file(ssh::SshConnection& connection, ActorContext context,
                                  session::command::DownloadFile command) {
    std::string final_path;
    // `command` and `final_path` are passed by reference and live in this frame until the download
    // has ended.
    auto running = run_download(connection, context, command, final_path);
    auto stop = co_await std::move(running);
    if (!stop) {
        context.events.publish(bus::event::DownloadCompleted{
            command.transfer_id, context.session_id, std::move(final_path),
            final_component(command.remote_path)});
        co_return;
    }
    // Local write failures and refused paths are published without a log line; cancels and SSH
    // errors are logged.
    std::string text;
    if (std::holds_alternative<Cancelled>(*stop)) {
        text = std::string(kTransferCancelledText);
        NUVREL_LOG_INFO(kTransfersLog, "Download cancelled", log::session_id(context.session_id),
                        {"transfer_id", command.transfer_id});
    } else if (auto* local = std::get_if<LocalWriteFailed>(&*stop)) {
        text = fmt::format("로컬 파일 저장 실패: {}", local->text);
    } else if (auto* refused = std::get_if<Refused>(&*stop)) {
        text = std::move(refused->text);
    } else {
        text = std::get<ssh::SshError>(*stop).display();
        NUVREL_LOG_ERROR(kTransfersLog, fmt::format("Download failed: {}", text),
                         log::session_id(context.session_id), {"transfer_id", command.transfer_id});
    }
    context.events.publish(
        bus::event::DownloadFailed{command.transfer_id, context.session_id, std::move(text)});
}

}  // namespace nuvrel_core::remotefs
