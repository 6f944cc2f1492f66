// Saves of one file go one after another, in the order they were asked for, so the last one
// asked for is the one that lands (file work runs several operations at once). A turn is taken
// where the order is known, in the session's loop, before any wait; the save waits for it beside
// the loop and its end lets the next save of the file go on.
//
//   auto turn = turns.take(context.session_id, command.path);   // in the loop, no wait
//   ... beside the loop:
//   co_await turn.wait();                                        // earlier saves are done
//   ... save ...                                                 // ~Turn: the next one goes
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/notify.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::remotefs {

class SaveTurns {
    struct Node {
        runtime::Notify go;
    };
    struct Queue {
        std::mutex mutex;
        std::deque<std::shared_ptr<Node>> order;
    };

public:
    class Turn {
    public:
        Turn(Turn&& other) noexcept = default;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        // Ends the turn (taken or still waited for): the next save of the file may go on.
        ~Turn();
        // Until every save of the file taken before this one has ended.
        runtime::Task<void> wait();

    private:
        friend class SaveTurns;
        Turn(std::shared_ptr<Queue> queue, std::shared_ptr<Node> node)
            : queue_(std::move(queue)), node_(std::move(node)) {}
        std::shared_ptr<Queue> queue_;
        std::shared_ptr<Node> node_;
    };

    // Places a save of `path` on the session after those taken before; never waits.
    Turn take(std::string_view session_id, std::string_view path);

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::weak_ptr<Queue>> queues_;
};

}  // namespace nuvrel_core::remotefs
