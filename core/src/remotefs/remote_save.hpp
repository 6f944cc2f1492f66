// How a file gets onto the remote host (a save from an editor, an upload) without a failure
// destroying what was there: one fixed POSIX-shell script (run_script: the path and the byte
// count are arguments passed as data) takes the bytes on its standard input into a temporary
// file that `mktemp` makes on the host (beside the target when its folder takes one, else in a
// folder of the user's; refused unless it is the user's own regular file), checks that the byte
// count it was given has arrived, and only then renames it over the target. A program killed
// mid-way, a cut connection or a full disk leave the old file; the temporary file goes with the
// script (a trap), and one left by a script killed outright goes with the next save in that
// folder. The target keeps its mode; a target that is a symbolic link (the user's own or root's;
// another user's is refused) is written through to the file it names. A save over a read-only
// file can be made to ask first (RemoteSave::ask_read_only). A file that may be written but not replaced (in a folder that takes no new file,
// or another user's in a sticky folder such as /tmp) gets the bytes in place, once all of them
// are there and its file system has room for all of them.
//
//   auto done = co_await run_script(conn, remote_save_script(),
//                                   remote_save_arguments({path, bytes.size()}), kSmallOutput,
//                                   bytes, ExitStatus::Required);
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
#include <vector>

namespace nuvrel_core::remotefs {

enum class SaveFolder {
    Existing,  // the target's folder must exist (a save from an editor)
    Made,      // made with its parents when missing (an upload)
    Staged,    // the target is in the upload folder: checked, made private, or replaced
};

struct RemoteSave {
    // The target's path ("~" and "~/..." are the home folder, except for SaveFolder::Existing).
    std::string target;
    // The bytes the script must receive before it renames; none when not known beforehand (a
    // stream), and then whatever arrives counts.
    std::optional<std::uint64_t> size;
    SaveFolder folder = SaveFolder::Existing;
    // A target that is read-only (no write permission for anyone, or none for this user) is not
    // replaced: the script ends with kReadOnlyStatus.
    bool ask_read_only = false;
};

// The exit status of a save that refused a read-only target.
inline constexpr std::uint32_t kReadOnlyStatus = 75;

std::string_view remote_save_script();
std::vector<std::string> remote_save_arguments(const RemoteSave& save);

// Where a staged upload landed: the folder the script printed, "/" and the target's file name;
// the requested path when the script printed none.
std::string staged_target(std::string_view output, std::string_view requested);

}  // namespace nuvrel_core::remotefs
