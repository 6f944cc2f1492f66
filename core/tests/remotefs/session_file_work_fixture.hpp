// A session's actor over its own connection, carrying out file work as a session does, with what
// it published gathered on the test's side.
//
//   start(server, port, 30s);           // logs in with the user's key, types an echo
//   auto rx = list("~");                // a ListDirectory through the actor
//   EXPECT_TRUE(echoes(41));            // the shell still answers
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "../ssh/actor_run.hpp"
#include "../support/bus_events.hpp"
#include "remote_folder_fixture.hpp"
#include "remotefs/ssh_file_work.hpp"

namespace nuvrel_core::remotefs::testing {

using namespace std::chrono_literals;
using namespace ssh::testing;

using Listing = json::Result<model::DirectoryListing, std::string>;
using FileRead = json::Result<model::FileContent, std::string>;

// What the session published, gathered by a task on the runtime.
class Published {
    struct State {
        std::string output;
        std::vector<std::string> statuses;
        std::map<std::string, std::string> ends;  // of transfers, by id
        void take(const bus::CoreEvent& e) {
            if (auto* out = std::get_if<bus::event::SessionOutput>(&e)) {
                output.append(out->data.text());
            } else if (auto* st = std::get_if<bus::event::SessionStatus>(&e)) {
                statuses.push_back(st->status);
            } else if (auto* done = std::get_if<bus::event::DownloadCompleted>(&e)) {
                ends[done->transfer_id] = done->local_path;
            } else if (auto* failed = std::get_if<bus::event::DownloadFailed>(&e)) {
                ends[failed->transfer_id] = "failed: " + failed->error;
            } else if (auto* sent = std::get_if<bus::event::TransferCompleted>(&e)) {
                ends[sent->transfer_id] = sent->remote_path;
            } else if (auto* lost = std::get_if<bus::event::TransferFailed>(&e)) {
                ends[lost->transfer_id] = "failed: " + lost->error;
            }
        }
    };
    template <class F>
    auto with(F f) {
        return events_.with(f);
    }

public:
    Published(runtime::Runtime& rt, bus::EventBus& bus) : events_(rt, bus) {}
    bool wait_output(const std::string& needle) {
        return eventually(
            [&] {
                return with([&](State& s) { return s.output.find(needle) != std::string::npos; });
            },
            20s);
    }
    bool wait_status(const std::string& status) {
        return eventually([&] {
            return with([&](State& s) {
                return std::find(s.statuses.begin(), s.statuses.end(), status) != s.statuses.end();
            });
        });
    }
    // The transfer's outcome: the path it wrote (local for a download, remote for an upload),
    // or "failed: <text>"; empty while it runs.
    std::string outcome(const std::string& id) {
        return with([&](State& s) { return s.ends[id]; });
    }
    bool wait_outcome(const std::string& id) {
        return eventually([&] { return !outcome(id).empty(); }, 20s);
    }
    std::vector<std::string> statuses() {
        return with([&](State& s) { return s.statuses; });
    }
    std::string output() {
        return with([&](State& s) { return s.output; });
    }

private:
    nuvrel_test_support::BusEvents<State> events_;
};

class SessionFileWorkTest : public RemoteFolderTest {
protected:
    // An actor over its own connection to `port`, with `idle` as the remote command limit,
    // logged in with the user's key unless `auth` says otherwise.
    void start(const TestServer& server, std::uint16_t port, std::chrono::seconds idle,
               std::optional<model::AuthMethod> auth = std::nullopt) {
        start_as(server, port, server.user, idle, std::move(auth));
    }
    // The same as `user` of the server (whose login shell may be any).
    void start_as(const TestServer& server, std::uint16_t port, const std::string& user,
                  std::chrono::seconds idle, std::optional<model::AuthMethod> auth = std::nullopt) {
        ssh::ConnectSettings settings;
        settings.known_hosts_dir = dir_.path();
        settings.remote_command_idle = idle;
        auto made = rt_.block_on(ssh::SshConnection::connect(
            "127.0.0.1", port, user, auth.value_or(model::AuthMethod::key_file(server.key)), 80, 24,
            settings));
        ASSERT_TRUE(made) << made.error().display();
        auto work = std::make_shared<ssh::SshSessionWork>();
        install_ssh_file_work(*work);
        actor_.start(rt_, bus_, std::move(made->connection), work);
        // Quotes every login shell takes alike: the echo of the typed line does not match.
        type("echo ready-\"2\"\r");
        ASSERT_TRUE(published_.wait_output("ready-2"));
    }
    void TearDown() override {
        EXPECT_TRUE(actor_.close());
        RemoteFolderTest::TearDown();
    }
    void send(session::SessionCommand command) {
        ASSERT_TRUE(rt_.block_on(actor_.handle().send(std::move(command))));
    }
    void type(std::string_view text) { send(session::command::Write{bytes(text)}); }
    // Types a sum and waits for the shell's answer: the echo got through.
    bool echoes(int n) {
        type(fmt::format("echo typed-$(({}+1))\r", n));
        return published_.wait_output(fmt::format("typed-{}", n + 1));
    }
    runtime::OneShot<Listing>::Receiver list(std::string path) {
        auto [tx, rx] = runtime::OneShot<Listing>::create();
        send(session::command::ListDirectory{std::move(path), std::move(tx)});
        return std::move(rx);
    }
    template <class T>
    std::optional<T> answer(typename runtime::OneShot<T>::Receiver& rx) {
        return rt_.block_on(rx.receive());
    }

    bus::EventBus bus_;
    Published published_{rt_, bus_};
    TempDir local_;
    ActorRun actor_;
};

}  // namespace nuvrel_core::remotefs::testing
