// Puts the file work of this folder into SSH session actors: called once at start-up.
#pragma once

namespace nuvrel_core::remotefs {

// ListDirectory, ReadFile and WriteFile, UploadData, UploadFile and DownloadFile, each carried out
// beside the actor's loop (ssh/transport.hpp).
void install_remote_file_handlers();

}  // namespace nuvrel_core::remotefs
