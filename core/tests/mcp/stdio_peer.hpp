// Test side of a real MCP server over standard input and output: sends requests as
// single lines, reads lines until the matching response, answers the server's own
// requests, and keeps every line the server wrote so a test can check each of them.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/schema.hpp"
#include "mcp/protocol/jsonrpc.hpp"
#include "mcp/transport/child_process.hpp"

namespace mcp_test {

// The first executable `name` on PATH, or none.
inline std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::filesystem::path dir(std::string(rest.substr(0, colon)));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        auto candidate = dir / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

inline std::filesystem::path test_npm_dir() {
    return std::filesystem::path(NUVREL_SOURCE_DIR) / "core/tests/mcp/npm/node_modules";
}

class StdioPeer {
public:
    explicit StdioPeer(const nuvrel_core::mcp::ChildSpec& spec,
                       std::chrono::milliseconds reply_timeout = std::chrono::seconds(20))
        : child_(std::make_unique<nuvrel_core::mcp::ChildProcess>(spec)), timeout_(reply_timeout) {}
    ~StdioPeer() {
        if (child_) child_->terminate(std::chrono::seconds(5));
    }

    // Sends the request and returns the response with its id; none on time-out or end
    // of output (a test failure is recorded then).
    std::optional<nuvrel_core::mcp::JsonRpcResponse> request(
        const std::string& method,
        std::optional<nuvrel_core::json::JsonValue> params = std::nullopt) {
        using namespace nuvrel_core;
        const int64_t id = next_id_++;
        if (!child_->write_line(
                json::write(mcp::JsonRpcRequest::make(id, method, std::move(params))))) {
            ADD_FAILURE() << method << ": the server no longer reads its input; stderr: "
                          << child_->stderr_tail();
            return std::nullopt;
        }
        for (;;) {
            auto r = child_->read_line(timeout_);
            if (r.status != mcp::ReadStatus::Line) {
                ADD_FAILURE() << method << ": no response ("
                              << (r.status == mcp::ReadStatus::Timeout ? "time-out"
                                                                       : "output closed")
                              << "); stderr: " << child_->stderr_tail();
                return std::nullopt;
            }
            lines_.push_back(r.line);
            auto v = json::parse(r.line);
            if (!v || !v->is_object()) continue;  // checked by the test through lines()
            bool has_id = v->contains("id");
            bool has_method = v->contains("method");
            if (has_id && has_method) {
                answer_server_request(r.line);
                continue;
            }
            if (!has_id) continue;  // a notification
            auto resp = json::read<mcp::JsonRpcResponse>(r.line);
            if (!resp) {
                ADD_FAILURE() << method << ": response does not read: " << resp.error().display()
                              << "\n"
                              << r.line;
                return std::nullopt;
            }
            if (resp->id == mcp::JsonRpcId(id)) return std::move(*resp);
        }
    }

    void notify(const std::string& method) {
        child_->write_line(
            nuvrel_core::json::write(nuvrel_core::mcp::JsonRpcNotification::make(method)));
    }

    const std::vector<std::string>& lines() const { return lines_; }
    nuvrel_core::mcp::ChildProcess& child() { return *child_; }

private:
    // The server may ask us things (roots/list); give it an empty answer or a refusal.
    void answer_server_request(const std::string& line) {
        using namespace nuvrel_core;
        auto req = json::read<mcp::JsonRpcRequest>(line);
        if (!req) return;
        if (req->method == "roots/list") {
            child_->write_line(json::write(mcp::JsonRpcResponse::success(
                req->id, json::JsonValue::object({{"roots", json::JsonValue::array()}}))));
        } else {
            child_->write_line(
                json::write(mcp::JsonRpcResponse::make_error(req->id, -32601, "Method not found")));
        }
    }

    std::unique_ptr<nuvrel_core::mcp::ChildProcess> child_;
    std::chrono::milliseconds timeout_;
    int64_t next_id_ = 1;
    std::vector<std::string> lines_;
};

}  // namespace mcp_test
