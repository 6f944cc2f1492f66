#pragma once
// The file explorer's commands: listings, reads and writes, uploads, downloads and cancelling a
// transfer, each handed to the session's actor, whose transport does the work on this computer
// or on the remote host. The bodies are callable without the framework for tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/supervisor.hpp"
#include "framework/command_table.hpp"
#include "model/session.hpp"
#include "session/transfer_cancel.hpp"

namespace nuvrel_app_lib {

inline constexpr std::uint64_t kDefaultReadLimit = 10 * 1024 * 1024;

Task<json::Result<nuvrel_core::model::DirectoryListing, std::string>> list_directory(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::string path);
Task<json::Result<nuvrel_core::model::FileContent, std::string>> read_file_of_session(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::string path,
    std::optional<std::uint64_t> max_size);
// A read-only file is replaced only with `replace_read_only` (else the save fails with the
// question to ask: remotefs::kReadOnlyText).
Task<json::Result<void, std::string>> write_file_of_session(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::string path,
    Bytes content, bool replace_read_only = false);

// Each answers the new transfer id once the session has taken the work (a local session refuses
// it); progress and the outcome follow as transfer events under that id.
Task<json::Result<std::string, std::string>> upload_file(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::string local_path,
    std::string filename);
Task<json::Result<std::string, std::string>> upload_data(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, Bytes data,
    std::string filename, std::optional<std::string> remote_dir);
// The upload of a file of this computer that `upload_file` and the staged uploads share: under
// `transfer_id` to `remote_path`, of `size` bytes, stopped by `cancel` (which may own the file).
Task<json::Result<std::string, std::string>> upload_local_file(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::string transfer_id,
    std::string local_path, std::string remote_path, std::string filename, std::uint64_t size,
    nuvrel_core::session::SharedTransferCancel cancel);
Task<json::Result<std::string, std::string>> download_file(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::string remote_path,
    std::string local_path);
// Marks the upload's record cancelled and stops the transfer (upload or download) before its
// next piece; an unknown id changes nothing.
Task<void> cancel_transfer(nuvrel_core::app::SharedSupervisor supervisor, std::string transfer_id);

void register_file_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
