// What a session actor can be asked to do. The variant's index is the command's fixed tag.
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
struct UploadData {
    std::string transfer_id;
    Bytes data;
    std::string remote_path;
    SharedTransferCancel cancel;
};
struct UploadFile {
    std::string transfer_id;
    std::string local_path;
    std::string remote_path;
    SharedTransferCancel cancel;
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
};

}  // namespace command

// Tags 0..11 in this order.
using SessionCommand =
    std::variant<command::Write, command::Resize, command::Close, command::UploadData,
                 command::UploadFile, command::StartForward, command::DownloadFile,
                 command::ReverseForward, command::CancelReverseForward, command::ListDirectory,
                 command::ReadFile, command::WriteFile>;

static_assert(std::variant_size_v<SessionCommand> == 12);

// Commands only an SSH transport can carry out.
inline bool is_ssh_only(const SessionCommand& c) {
    switch (c.index()) {
        case 3:
        case 4:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
            return true;
        default:
            return false;
    }
}

}  // namespace nuvrel_core::session
