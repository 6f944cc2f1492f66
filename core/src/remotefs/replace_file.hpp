// Saving a file of this computer so that a failed save cannot destroy it: the bytes go to a
// temporary file beside the target, are flushed, and the temporary file is renamed over the
// target only when all of them are written. The target keeps its mode (and its owner where this
// user may give it); a target that is a symbolic link is written through to the file it names.
// A failed save leaves the old file as it was and no temporary file. Blocks: call it on the
// blocking pool.
//
//   auto saved = replace_file_contents("/home/me/notes.txt", bytes);
//   if (!saved) ...saved.error()...   // "디스크에 남은 공간이 없습니다 (os error 28)"
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "json/result.hpp"

namespace nuvrel_core::remotefs {

// Where the target may be written but not replaced, it gets the bytes in place, as the only way
// the save can happen: a folder where no new file may be made (no write permission on it), and
// another user's file in a sticky folder such as /tmp. So does a target that is not a regular
// file (a device, a FIFO).
json::Result<void, std::string> replace_file_contents(const std::string& path,
                                                      std::span<const std::uint8_t> content);

// Whether the file a save of `path` would replace (its links followed) is a regular file that
// is read-only: no write permission for anyone, or none for this user, in a folder this user
// may write in (elsewhere such a save is refused anyway).
bool is_read_only_target(const std::string& path);

}  // namespace nuvrel_core::remotefs
