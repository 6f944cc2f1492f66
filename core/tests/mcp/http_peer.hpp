// One of the HTTP MCP servers of fixtures/sdk_http_server.mjs (or another fixture) on 127.0.0.1,
// and its output lines.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "client_support.hpp"
#include "mcp/transport/child_process.hpp"

namespace mcp_test {

class HttpPeer {
public:
    // On a free port, or on `port` (a server restarted where the one before listened); a
    // fixture other than sdk_http_server.mjs takes the same arguments.
    explicit HttpPeer(const std::string& mode, std::uint16_t port = 0,
                      const std::string& script = "sdk_http_server.mjs") {
        using nuvrel_core::mcp::ChildProcess;
        using nuvrel_core::mcp::ChildSpec;
        child_ = std::make_unique<ChildProcess>(ChildSpec{
            node_path(),
            {fixture(script).string(), test_npm_dir().string(), mode, std::to_string(port)},
            {},
            std::nullopt});
        auto bound = line_starting("port ");
        if (!bound.empty()) {
            port_ = static_cast<std::uint16_t>(std::stoi(bound));
            base_ = "http://127.0.0.1:" + bound + "/";
        }
    }
    ~HttpPeer() { stop(); }
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    // Ends the server and waits for its exit, so that its port is free again.
    void stop() {
        if (child_) child_->terminate(std::chrono::seconds(5));
    }

    const std::string& base() const { return base_; }
    std::uint16_t port() const { return port_; }
    std::string stderr_tail() const { return child_->stderr_tail(); }

    // The rest of the next output line that starts with `prefix`; empty when the server
    // ended or said nothing like it in time.
    std::string line_starting(const std::string& prefix) {
        for (;;) {
            auto line = child_->read_line(std::chrono::seconds(20));
            if (line.status != nuvrel_core::mcp::ReadStatus::Line) return {};
            if (line.line.rfind(prefix, 0) == 0) return line.line.substr(prefix.size());
        }
    }

private:
    std::unique_ptr<nuvrel_core::mcp::ChildProcess> child_;
    std::string base_;
    std::uint16_t port_ = 0;
};

}  // namespace mcp_test
