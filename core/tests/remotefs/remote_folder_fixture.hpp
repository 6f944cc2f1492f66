// A connection to a test sshd with a fresh remote folder of its own, removed at the end; and the
// sshd of the test services whose /tmp is private to it, with its users.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../ssh/ssh_fixture.hpp"
#include "remotefs/remote_exec.hpp"
#include "remotefs/remote_path.hpp"

namespace nuvrel_core::remotefs {

// The sshd that runs with a private /tmp, where the test user, another user of the host and a
// user whose login shell and PATH are busybox's log in with the test user's keys.
struct FileHost {
    std::uint16_t port = 0;
    std::string other_user;
    std::string busybox_user;
};

inline std::optional<FileHost> file_host() {
    using ssh::testing::env;
    if (env("NUVREL_TEST_SSH_FILES_PORT").empty()) return std::nullopt;
    return FileHost{static_cast<std::uint16_t>(std::stoi(env("NUVREL_TEST_SSH_FILES_PORT"))),
                    env("NUVREL_TEST_SSH_OTHER_USER"), env("NUVREL_TEST_SSH_BUSYBOX_USER")};
}

#define NUVREL_REQUIRE_FILE_HOST(host)                                           \
    auto host##_opt = ::nuvrel_core::remotefs::file_host();                      \
    NUVREL_NEED_SERVICE(host##_opt.has_value(), "the sshd with a private /tmp"); \
    const auto& host = *host##_opt

class RemoteFolderTest : public ::testing::Test {
protected:
    // Connects and makes a fresh remote folder; false when that failed.
    bool open(const ssh::testing::TestServer& server) {
        return open_as(server, server.port, server.user);
    }
    bool open_as(const ssh::testing::TestServer& server, std::uint16_t port,
                 const std::string& user) {
        made_ = connect_as(server, port, user);
        if (!made_) return false;
        // Under sh and framed, whatever the account's login shell is and prints.
        auto made =
            rt_.block_on(run_script(conn(), "mktemp -d /tmp/nuvrel-files-XXXXXX", {}, 1 << 10));
        if (!made) return false;
        const std::string folder(made->bytes.begin(), made->bytes.end());
        folder_ = std::string(trim_space(folder));
        return !folder_.empty();
    }
    // On the file host: a folder of the test user's, and a connection as its other user.
    bool open_with_other_user(const ssh::testing::TestServer& server, const FileHost& host) {
        if (!open_as(server, host.port, server.user)) return false;
        other_ = connect_as(server, host.port, host.other_user);
        return other_.has_value();
    }
    // A helper command run as the file host's other user.
    std::optional<std::string> as_other(const std::string& command) {
        return run_on(*other_->connection, command);
    }
    std::optional<ssh::Connected> connect_as(const ssh::testing::TestServer& server,
                                             std::uint16_t port, const std::string& user) {
        ssh::ConnectSettings s;
        s.known_hosts_dir = dir_.path();
        auto made = rt_.block_on(ssh::SshConnection::connect(
            "127.0.0.1", port, user, model::AuthMethod::key_file(server.key), 80, 24, s));
        if (!made) return std::nullopt;
        return std::move(*made);
    }
    void TearDown() override {
        if (made_ && !folder_.empty())
            (void)rt_.block_on(run_script(conn(), R"(rm -rf -- "$1")", {folder_}, 1 << 10));
    }
    ssh::SshConnection& conn() { return *made_->connection; }
    // A helper command's output, or nothing when it failed.
    std::optional<std::string> run(const std::string& command, ssh::Bytes input = {}) {
        return run_on(conn(), command, std::move(input));
    }
    std::optional<std::string> run_on(ssh::SshConnection& on, const std::string& command,
                                      ssh::Bytes input = {}) {
        auto out = rt_.block_on(run_remote(on, command, 1 << 20, std::move(input)));
        if (!out) return std::nullopt;
        return std::string(out->bytes.begin(), out->bytes.end());
    }
    std::string path(std::string_view name) const { return folder_ + "/" + std::string(name); }

    runtime::Runtime rt_{2};
    ssh::testing::TempDir dir_;
    std::optional<ssh::Connected> made_;
    std::optional<ssh::Connected> other_;
    std::string folder_;
};

}  // namespace nuvrel_core::remotefs
