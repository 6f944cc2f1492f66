#pragma once
// Uploads too large for one page message: the page hands the file over in pieces into a private
// file of this run (stage_upload, stage_upload_data), then uploads it from there as upload_file
// does (upload_staged), with the same transfer events under the staging's id. The staged file
// goes once its upload has ended (or, unsent, with its session), or with discard_staged_upload.
// The bodies are callable without the framework for tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/supervisor.hpp"
#include "framework/command_table.hpp"
#include "remotefs/upload_staging.hpp"

namespace nuvrel_app_lib {

using SharedUploadStaging = std::shared_ptr<nuvrel_core::remotefs::UploadStaging>;

// A staged file for `size` bytes bound for the session (the target as upload_data names it);
// its id, which the upload's transfer id will be.
Task<json::Result<std::string, std::string>> stage_upload(
    nuvrel_core::app::SharedSupervisor supervisor, SharedUploadStaging staging,
    std::string session_id, std::string filename, std::uint64_t size,
    std::optional<std::string> remote_dir);
Task<json::Result<void, std::string>> stage_upload_data(SharedUploadStaging staging,
                                                        std::string staging_id,
                                                        std::uint64_t offset, Bytes data);
// Hands the complete staged file to the session's actor; the transfer id (the staging's).
Task<json::Result<std::string, std::string>> upload_staged(
    nuvrel_core::app::SharedSupervisor supervisor, SharedUploadStaging staging,
    std::string session_id, std::string staging_id, std::string filename,
    std::optional<std::string> remote_dir);

void register_upload_staging_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
