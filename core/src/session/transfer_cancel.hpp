// The stop request of one running transfer, shared between the command that started it and the
// actor that carries it out. The actor looks at it between pieces.
//
//   auto cancel = std::make_shared<TransferCancel>();
//   send(command::UploadData{id, bytes, path, cancel});
//   cancel->request();             // later, from cancel_transfer
#pragma once

#include <atomic>
#include <memory>

namespace nuvrel_core::session {

class TransferCancel {
public:
    void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> requested_{false};
};

// A transfer started without a way to stop it carries none.
using SharedTransferCancel = std::shared_ptr<TransferCancel>;

}  // namespace nuvrel_core::session
