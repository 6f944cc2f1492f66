// How a file gets onto the remote host (a save from an editor, an upload) without a failure
// destroying what was there: one POSIX-shell script, run by `sh` whatever the account's login
// shell is, takes the bytes on its standard input into a temporary file beside the target and
// renames it over the target only when the byte count it was given has arrived (a program killed
// mid-way, a cut connection or a full disk leave the old file and no temporary file). The target
// keeps its mode; a target that is a symbolic link is written through to the file it names. A
// file that may be written but not replaced (in a folder that takes no new file, or another
// user's in a sticky folder such as /tmp) gets the bytes in place once all of them are there.
//
//   auto command = remote_save_command({quote_literal_path(path), bytes.size()});
//   auto done = co_await run_remote(conn, command, kSmallOutput, bytes);
//   (a failure's text is the remote tool's own: "cat: write error: No space left on device")
//
// An upload into the shared upload folder is staged: the script uses /tmp/quorvel only when it
// is root's or the user's own real folder (sticky when others may write in it), and the session
// folder in it only when it is the user's own real folder with mode 0700; otherwise it makes a
// private folder with `mktemp -d`. It prints the folder it used (staged_target() reads it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nuvrel_core::remotefs {

enum class SaveFolder {
    Existing,  // the target's folder must exist (a save from an editor)
    Made,      // made with its parents when missing (an upload)
    Staged,    // the target is in the upload folder: checked, made private, or replaced
};

struct RemoteSave {
    // The target as a shell word (quote_literal_path, or quote_remote_path for "~/...").
    std::string target_word;
    // The bytes the script must receive before it renames; none when not known beforehand (a
    // stream), and then whatever arrives counts.
    std::optional<std::uint64_t> size;
    SaveFolder folder = SaveFolder::Existing;
};

std::string remote_save_command(const RemoteSave& save);

// Where a staged upload landed: the folder the script printed, "/" and the target's file name;
// the requested path when the script printed none.
std::string staged_target(std::string_view output, std::string_view requested);

}  // namespace nuvrel_core::remotefs
