#pragma once
// The supervisor's record of one upload. Kept until the process ends and never
// read back; only its status changes, to Cancelled, on cancel_transfer.

#include <cstdint>
#include <optional>
#include <string>

namespace nuvrel_core::app {

enum class TransferStatus { Pending, Cancelled };

struct TransferRecord {
    std::string transfer_id;
    std::string session_id;
    std::string filename;  // as the page gave it
    std::optional<std::string> local_path;
    std::optional<std::string> remote_path;
    TransferStatus status = TransferStatus::Pending;
    std::uint64_t total_bytes = 0;
    std::uint64_t bytes_transferred = 0;
    bool operator==(const TransferRecord&) const = default;
};

}  // namespace nuvrel_core::app
