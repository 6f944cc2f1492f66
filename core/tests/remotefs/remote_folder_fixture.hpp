// A connection to the test sshd with a fresh remote folder of its own, removed at the end.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../ssh/ssh_fixture.hpp"
#include "remotefs/remote_exec.hpp"
#include "remotefs/remote_path.hpp"

namespace nuvrel_core::remotefs {

class RemoteFolderTest : public ::testing::Test {
protected:
    // Connects and makes a fresh remote folder; false when that failed.
    bool open(const ssh::testing::TestServer& server) {
        ssh::ConnectSettings s;
        s.known_hosts_dir = dir_.path();
        auto made = rt_.block_on(
            ssh::SshConnection::connect("127.0.0.1", server.port, server.user,
                                        model::AuthMethod::key_file(server.key), 80, 24, s));
        if (!made) return false;
        made_.emplace(std::move(*made));
        auto folder = run("mktemp -d /tmp/nuvrel-files-XXXXXX");
        if (!folder) return false;
        folder_ = std::string(trim_space(*folder));
        return !folder_.empty();
    }
    void TearDown() override {
        if (made_ && !folder_.empty()) (void)run("rm -rf -- " + quote_literal_path(folder_));
    }
    ssh::SshConnection& conn() { return *made_->connection; }
    // A helper command's output, or nothing when it failed.
    std::optional<std::string> run(const std::string& command, ssh::Bytes input = {}) {
        auto out = rt_.block_on(run_remote(conn(), command, 1 << 20, std::move(input)));
        if (!out) return std::nullopt;
        return std::string(out->bytes.begin(), out->bytes.end());
    }
    std::string path(std::string_view name) const { return folder_ + "/" + std::string(name); }

    runtime::Runtime rt_{2};
    ssh::testing::TempDir dir_;
    std::optional<ssh::Connected> made_;
    std::string folder_;
};

}  // namespace nuvrel_core::remotefs
