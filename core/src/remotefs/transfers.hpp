// Uploads and downloads between this computer and the remote host of an SSH session: a remote
// `cat` on its own exec channel, fed or drained a piece at a time. Neither side ever holds the
// whole file: a bounded buffer sits between the channel and this computer's file, and a full
// buffer holds the other side back (the channel's window, or the next local read).
//
// Progress and the outcome go out as core events under the transfer id; the call returns once
// the final event is published. A requested cancel stops the transfer before its next piece and
// ends it with the failure event carrying kTransferCancelledText; a cancelled download leaves no
// file behind.
#pragma once

#include <string>

#include "runtime/task.hpp"
#include "session/command.hpp"
#include "session/transport.hpp"
#include "ssh/connection.hpp"

namespace nuvrel_core::remotefs {

inline constexpr std::size_t kUploadPiece = 64 * 1024;
inline constexpr std::string_view kTransferCancelledText = "전송이 취소되었습니다";

runtime::Task<void> upload_data(ssh::SshConnection& connection, session::ActorContext context,
                                session::command::UploadData command);
runtime::Task<void> upload_file(ssh::SshConnection& connection, session::ActorContext context,
                                session::command::UploadFile command);
runtime::Task<void> download_file(ssh::SshConnection& connection, session::ActorContext context,
                                  session::command::DownloadFile command);

}  // namespace nuvrel_core::remotefs
