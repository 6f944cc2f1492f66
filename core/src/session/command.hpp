// What a session actor can be asked to do. Code that acts on one kind of command finds it by its
// type (session/command_handlers.hpp), never by its position among the alternatives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/result.hpp"
#include "model/session.hpp"
#include "runtime/oneshot.hpp"
#include "session/transfer_cancel.hpp"

namespace nuvrel_core::session {

using Bytes = std::vector<std::uint8_t>;

// The answer of a command that carries a reply: its value or an error text.
template <class T>
using CommandReply = typename runtime::OneShot<json::Result<T, std::string>>::Sender;

namespace command {

struct Write {
    Bytes data;
};
struct Resize {
    std::uint32_t cols;
    std::uint32_t rows;
};
struct Close {};
// The transfers answer `started` once the session has taken the work (or with why it cannot);
// progress and the outcome follow as events under the transfer id.
struct UploadData {
    std::string transfer_id;
    Bytes data;
    std::string remote_path;
    SharedTransferCancel cancel;
    CommandReply<void> started = {};
};
struct UploadFile {
    std::string transfer_id;
    std::string local_path;
    std::string remote_path;
    SharedTransferCancel cancel;
    CommandReply<void> started = {};
};
struct StartForward {
    std::string forward_id;
    std::uint16_t local_port;
    std::string remote_host;
    std::uint16_t remote_port;
    // Tried in order when the port before is taken.
    std::vector<std::uint16_t> fallback_ports = {};
};
struct DownloadFile {
    std::string transfer_id;
    std::string remote_path;
    std::string local_path;
    SharedTransferCancel cancel;
    CommandReply<void> started = {};
};
struct ReverseForward {
    std::uint16_t remote_port;
    std::uint16_t local_port;
    std::optional<std::string> token;
    CommandReply<std::uint32_t> reply;  // the remote port the server bound
};
struct CancelReverseForward {
    std::uint16_t remote_port;
};
struct ListDirectory {
    std::string path;
    CommandReply<model::DirectoryListing> reply;
};
struct ReadFile {
    std::string path;
    std::uint64_t max_size;
    CommandReply<model::FileContent> reply;
};
struct WriteFile {
    std::string path;
    Bytes content;
    CommandReply<void> reply;
    // A read-only file (mode 0444, say) is replaced only when the user said so; otherwise the
    // save fails with kReadOnlyText where the host can tell.
    bool replace_read_only = false;
};

}  // namespace command

using SessionCommand =
    std::variant<command::Write, command::Resize, command::Close, command::UploadData,
                 command::UploadFile, command::StartForward, command::DownloadFile,
                 command::ReverseForward, command::CancelReverseForward, command::ListDirectory,
                 command::ReadFile, command::WriteFile>;

}  // namespace nuvrel_core::session
