// A local session whose page end is slower than the shell: every output byte still reaches
// "session:output", in order (the shell is slowed down instead of output being dropped). A
// session whose pages take nothing holds back its own shell only, never another session's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/event_bridge.hpp"
#include "log_capture.hpp"
#include "runtime/runtime.hpp"
#include "session/actor.hpp"
#include "session/local_pty.hpp"

namespace nuvrel_core::app {
namespace {

using namespace std::chrono_literals;

// Pages that can tell when a session's bridge has ended.
class EndingPages : public bus::PageEmitter {
public:
    void output_ended(std::string_view session) override {
        std::lock_guard lock(ended_mutex_);
        ended_.emplace(session);
        ended_changed_.notify_all();
    }
    bool ended(const std::string& session, std::chrono::seconds limit) {
        std::unique_lock lock(ended_mutex_);
        return ended_changed_.wait_for(lock, limit, [&] { return ended_.contains(session); });
    }

private:
    std::mutex ended_mutex_;
    std::condition_variable ended_changed_;
    std::set<std::string> ended_;
};

// The sessions leave the list as a closed tab's do; true once their bridges have ended, so no
// task of theirs is left waiting when the runtime goes.
bool remove_sessions(runtime::Runtime& rt, const SharedSupervisor& supervisor, EndingPages& pages,
                     const std::vector<std::string>& ids) {
    rt.block_on([&]() -> runtime::Task<void> {
        auto guard = co_await supervisor->lock();
        for (const auto& id : ids)
            guard->remove_session(id);
    }());
    return std::all_of(ids.begin(), ids.end(),
                       [&](const std::string& id) { return pages.ended(id, 60s); });
}

void list_session(runtime::Runtime& rt, const SharedSupervisor& supervisor, const std::string& id,
                  session::SessionHandle handle) {
    rt.block_on([&]() -> runtime::Task<void> {
        auto guard = co_await supervisor->lock();
        guard->insert_session(id, std::move(handle));
    }());
}

// Decodes the bytes of every "session:output" payload ({"data":[b,b,...],...}) and sleeps a
// little per chunk, like a busy page.
class SlowPage final : public EndingPages {
public:
    void emit(std::string_view event, std::string_view payload) override {
        if (event == "session:output") {
            std::this_thread::sleep_for(150us);
            auto open = payload.find('[');
            auto close = payload.find(']', open);
            std::string bytes;
            unsigned value = 0;
            for (std::size_t i = open + 1; i < close; ++i) {
                if (payload[i] == ',') {
                    bytes.push_back(static_cast<char>(value));
                    value = 0;
                } else {
                    value = value * 10 + static_cast<unsigned>(payload[i] - '0');
                }
            }
            if (close > open + 1) bytes.push_back(static_cast<char>(value));
            std::lock_guard lock(mutex_);
            output_ += bytes;
        } else if (event == "session:status" && payload.find("Exited") != std::string_view::npos) {
            std::lock_guard lock(mutex_);
            exited_ = true;
            changed_.notify_all();
        }
    }
    // The output once the shell's exit reached the page (at most `limit`), or none.
    std::optional<std::string> output_at_exit(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return exited_; })) return std::nullopt;
        return output_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool exited_ = false;
};

TEST(OutputDelivery, SlowPageGetsEveryByteOfAFloodInOrder) {
    testing::LogCapture::instance().take();
    char tmpl[] = "/tmp/nuvrel-delivery-XXXXXX";
    std::filesystem::path home = ::mkdtemp(tmpl);
    runtime::Runtime rt{2};
    auto supervisor = AppState::from(AppSupervisor::create_in(home / ".nuvrel")).supervisor;
    auto page = std::make_shared<SlowPage>();

    auto pty = session::open_local_pty(80, 24, "/bin/sh", std::nullopt, {});
    ASSERT_TRUE(pty) << pty.error();
    bus::EventBus bus;
    auto rx = bus.subscribe();
    auto [handle, commands] =
        session::SessionCommandChannel::create(session::kSessionCommandCapacity);
    list_session(rt, supervisor, "flood", handle);
    rt.spawn(pump_local_session_output(page, "flood", std::move(rx), supervisor));
    // About 4.5 MB in thousands of chunks: far more than the bus holds while the page sleeps.
    constexpr int kLines = 600000;
    std::string line = "exec seq 1 " + std::to_string(kLines) + "\n";
    ASSERT_EQ(handle.try_send(session::command::Write{session::Bytes(line.begin(), line.end())}),
              runtime::SendResult::Sent);
    rt.spawn(session::SessionActor::run(
        session::SessionActor::new_local("flood", std::move(commands), bus, std::move(*pty),
                                         std::make_shared<session::LocalSessionWork>())));

    auto output = page->output_at_exit(60s);
    ASSERT_TRUE(output) << "the shell's exit never reached the page";
    std::string expected;
    for (int i = 1; i <= kLines; ++i)
        expected += std::to_string(i) + "\r\n";
    // Before seq's output: the prompt and the echoed command line.
    auto start = output->find("1\r\n2\r\n3\r\n");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(output->size() - start, expected.size());
    EXPECT_TRUE(output->compare(start, std::string::npos, expected) == 0)
        << "output differs from seq's";
    for (const auto& logged : testing::LogCapture::instance().take()) {
        EXPECT_EQ(logged.find("lagged"), std::string::npos) << logged;
    }
    EXPECT_TRUE(remove_sessions(rt, supervisor, *page, {"flood"}));
    std::filesystem::remove_all(home);
}

// Pages that take all of one session's output and, until opened, none of another's.
class HoldingPages final : public EndingPages {
public:
    explicit HoldingPages(std::string held) : held_(std::move(held)) {}
    void emit(std::string_view event, std::string_view payload) override {
        if (event != "session:status" || payload.find("Exited") == std::string_view::npos) return;
        std::lock_guard lock(mutex_);
        exits_.emplace_back(payload);
        changed_.notify_all();
    }
    void emit_output(std::string_view session, std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        output_[std::string(session)].append(reinterpret_cast<const char*>(bytes.data()),
                                             bytes.size());
        changed_.notify_all();
    }
    std::size_t output_room(std::string_view session) override {
        std::lock_guard lock(mutex_);
        return session == held_ && !open_ ? 0 : SIZE_MAX;
    }
    void watch_output_room(std::string_view, std::shared_ptr<runtime::Notify> wake) override {
        std::lock_guard lock(mutex_);
        wakes_.push_back(std::move(wake));
    }
    void unwatch_output_room(std::string_view,
                             const std::shared_ptr<runtime::Notify>& wake) override {
        std::lock_guard lock(mutex_);
        std::erase(wakes_, wake);
    }
    void open() {
        std::vector<std::shared_ptr<runtime::Notify>> wakes;
        {
            std::lock_guard lock(mutex_);
            open_ = true;
            wakes = wakes_;
        }
        for (auto& w : wakes)
            w->notify_one();
    }
    // The session's output once `needle` is in it (at most `limit`), or none.
    std::optional<std::string> output_with(const std::string& session, const std::string& needle,
                                           std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit,
                               [&] { return output_[session].find(needle) != std::string::npos; }))
            return std::nullopt;
        return output_[session];
    }
    std::size_t output_size(const std::string& session) {
        std::lock_guard lock(mutex_);
        return output_[session].size();
    }

private:
    std::string held_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> output_;
    std::vector<std::string> exits_;
    std::vector<std::shared_ptr<runtime::Notify>> wakes_;
    bool open_ = false;
};

TEST(OutputDelivery, APageThatTakesNothingHoldsItsOwnShellAloneThenGetsEverything) {
    char tmpl[] = "/tmp/nuvrel-delivery-XXXXXX";
    std::filesystem::path home = ::mkdtemp(tmpl);
    runtime::Runtime rt{2};
    auto supervisor = AppState::from(AppSupervisor::create_in(home / ".nuvrel")).supervisor;
    bus::EventBus bus = supervisor->try_lock().value()->event_bus;
    auto pages = std::make_shared<HoldingPages>("held");

    std::vector<session::SessionHandle> handles;
    auto start = [&](const std::string& id, const std::string& command) {
        auto pty = session::open_local_pty(80, 24, "/bin/sh", std::nullopt, {});
        ASSERT_TRUE(pty) << pty.error();
        auto rx = bus.subscribe();
        bus::EventBus::pace_output(rx);
        auto [handle, commands] =
            session::SessionCommandChannel::create(session::kSessionCommandCapacity);
        list_session(rt, supervisor, id, handle);
        rt.spawn(pump_local_session_output(pages, id, std::move(rx), supervisor));
        ASSERT_EQ(handle.try_send(
                      session::command::Write{session::Bytes(command.begin(), command.end())}),
                  runtime::SendResult::Sent);
        rt.spawn(session::SessionActor::run(
            session::SessionActor::new_local(id, std::move(commands), bus, std::move(*pty),
                                             std::make_shared<session::LocalSessionWork>())));
        handles.push_back(std::move(handle));
    };
    constexpr int kHeldLines = 300000;  // about 2 MB: far more than the shell may have waiting
    start("held", "exec seq 1 " + std::to_string(kHeldLines) + "\n");
    // The other session prints far more than the bus holds while the held one is held.
    start("free", "seq 1 200000; echo free-$((40+2))\n");

    EXPECT_TRUE(pages->output_with("free", "free-42\r\n", 60s))
        << "the other session was held back with the first";
    EXPECT_EQ(pages->output_size("held"), 0u);

    pages->open();
    std::string last = std::to_string(kHeldLines) + "\r\n";
    auto held = pages->output_with("held", "\n" + last, 60s);
    ASSERT_TRUE(held) << "the held session's output did not follow once its pages took it";
    std::string expected;
    for (int i = 1; i <= kHeldLines; ++i)
        expected += std::to_string(i) + "\r\n";
    auto begin = held->find("1\r\n2\r\n3\r\n");
    ASSERT_NE(begin, std::string::npos);
    EXPECT_TRUE(held->compare(begin, std::string::npos, expected) == 0)
        << "output differs from seq's";

    // The other shell still runs: closed as its tab would close it.
    ASSERT_EQ(handles.back().try_send(session::command::Close{}), runtime::SendResult::Sent);
    EXPECT_TRUE(remove_sessions(rt, supervisor, *pages, {"held", "free"}));
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace nuvrel_core::app
