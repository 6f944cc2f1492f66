// Work an SSH session carries out beside its actor's loop (file operations, transfers), so that
// keystrokes, resizes and Close never wait behind it. A lane runs at most `limit` tasks at once
// (the server allows a connection only so many channels), starts the others in the order they
// came, and holds at most `capacity` of them waiting.
//
//   auto lane = CommandLane::create(executor, 4, 64);
//   if (!lane->submit(list_the_folder(...))) ...refuse: too much is waiting...
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/task.hpp"

namespace nuvrel_core::ssh {

class CommandLane : public std::enable_shared_from_this<CommandLane> {
public:
    static std::shared_ptr<CommandLane> create(runtime::Executor executor, std::size_t limit,
                                               std::size_t capacity);

    // Starts `task` now or after those before it; false (the task dropped unstarted) when
    // `capacity` tasks wait already.
    bool submit(runtime::Task<void> task);
    // Whether a submit now would be taken. With one submitter it stays so until its next submit.
    bool has_room();

private:
    CommandLane(runtime::Executor executor, std::size_t limit, std::size_t capacity)
        : executor_(std::move(executor)), limit_(limit), capacity_(capacity) {}
    // Runs `task`, then whatever waits, until nothing does.
    static runtime::Task<void> drain(std::shared_ptr<CommandLane> self, runtime::Task<void> task);

    runtime::Executor executor_;
    const std::size_t limit_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::size_t running_ = 0;
    std::deque<runtime::Task<void>> waiting_;
};

}  // namespace nuvrel_core::ssh
