#pragma once
// The file explorer's commands: listings, reads and writes (on this computer for a local
// session, through the session's actor for an SSH one), uploads, downloads and cancelling a
// transfer. The bodies are callable without the framework for tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/supervisor.hpp"
#include "framework/command_table.hpp"
#include "model/session.hpp"
#include "session/command.hpp"

namespace nuvrel_app_lib {

inline constexpr std::uint64_t kDefaultReadLimit = 10 * 1024 * 1024;

// The kind of the session's record; an id without one reads as ssh.
Task<nuvrel_core::model::SessionKind> session_kind_of(
    const nuvrel_core::app::SharedSupervisor& supervisor, std::string_view session_id);

Task<json::Result<nuvrel_core::model::DirectoryListing, std::string>> list_directory(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::string path);
Task<json::Result<nuvrel_core::model::FileContent, std::string>> read_file_of_session(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::string path,
    std::optional<std::uint64_t> max_size);
Task<json::Result<void, std::string>> write_file_of_session(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::string path,
    Bytes content);

inline constexpr std::string_view kLocalUploadRefusal =
    "로컬 세션은 파일 업로드를 지원하지 않습니다 (로컬 파일시스템을 직접 사용하세요)";
inline constexpr std::string_view kLocalDownloadRefusal =
    "로컬 세션은 파일 다운로드를 지원하지 않습니다 (로컬 파일시스템을 직접 사용하세요)";

inline constexpr std::string_view kUploadSendFailed = "업로드 명령 전송 실패: {}";

// Records the upload (when it has a record) and its stop request, then hands `command` to the
// session's actor; the transfer id, or why the actor did not get it (`send_failed` names a
// closed channel).
Task<json::Result<std::string, std::string>> start_transfer(
    const nuvrel_core::app::SharedSupervisor& supervisor, const std::string& session_id,
    std::optional<nuvrel_core::app::TransferRecord> record, const std::string& transfer_id,
    const nuvrel_core::session::SharedTransferCancel& cancel,
    nuvrel_core::session::SessionCommand command, std::string_view send_failed);

// Each answers the new transfer id once the session's actor has the work; progress and the
// outcome follow as transfer events under that id.
Task<json::Result<std::string, std::string>> upload_file(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::string local_path,
    std::string filename);
Task<json::Result<std::string, std::string>> upload_data(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, Bytes data,
    std::string filename, std::optional<std::string> remote_dir);
Task<json::Result<std::string, std::string>> download_file(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id, std::string remote_path,
    std::string local_path);
// Marks the upload's record cancelled and stops the transfer (upload or download) before its
// next piece; an unknown id changes nothing.
Task<void> cancel_transfer(nuvrel_core::app::SharedSupervisor supervisor, std::string transfer_id);

void register_file_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
