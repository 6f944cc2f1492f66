// Shared pieces of the MCP client tests: the runtime, the node fixtures, a waiting helper.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../support/eventually.hpp"
#include "../support/proc_file.hpp"
#include "../test_services.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "mcp/protocol/server_config.hpp"
#include "runtime/runtime.hpp"
#include "stdio_peer.hpp"

namespace mcp_test {

namespace rt = nuvrel_core::runtime;

// Element `i` of a JSON array (null when there is none).
inline const nuvrel_core::json::JsonValue& element(const nuvrel_core::json::JsonValue& v,
                                                   std::size_t i) {
    const auto* e = v.get(i);
    return e ? *e : nuvrel_core::json::null_value();
}

inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(NUVREL_SOURCE_DIR) / "core/tests/mcp/fixtures" / name;
}

// The path of node, or empty.
inline std::string node_path() {
    auto p = find_on_path("node");
    return p ? p->string() : std::string();
}

// The requests a line server received, from the log it keeps when LINE_SERVER_LOG names a
// file: a test waits on it for what reached the server before it goes on.
class LineServerLog {
public:
    LineServerLog() {
        char name[] = "/tmp/nuvrel-line-log-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        path_ = name;
    }
    ~LineServerLog() { std::filesystem::remove(path_); }
    LineServerLog(const LineServerLog&) = delete;
    LineServerLog& operator=(const LineServerLog&) = delete;

    const std::string& path() const { return path_; }
    // How many requests of `method` the server has read so far.
    std::size_t count(std::string_view method) const {
        std::ifstream in(path_);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) {
            auto request = nuvrel_core::json::parse(line);
            if (request && (*request)["method"].string_or_empty() == method) ++n;
        }
        return n;
    }

private:
    std::string path_;
};

// A stdio configuration that runs the line server fixture in `mode`.
inline nuvrel_core::mcp::McpServerConfig line_server(const std::string& mode,
                                                     std::string id = "line") {
    nuvrel_core::mcp::McpServerConfig c;
    c.id = std::move(id);
    c.name = "Line server";
    c.transport = nuvrel_core::mcp::TransportType::stdio();
    c.command = node_path();
    c.args = {fixture("line_server.mjs").string(), mode};
    return c;
}

// Runs a task to its end from the test thread; works for results without a default value.
template <class T>
T run(rt::Runtime& runtime, rt::Task<T> task) {
    auto wrapped = [](rt::Task<T> t) -> rt::Task<std::optional<T>> {
        co_return co_await std::move(t);
    };
    return std::move(*runtime.block_on(wrapped(std::move(task))));
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A process that has exited (a zombie counts) or was reaped.
inline bool process_gone(int pid) {
    const auto stat = nuvrel_test_support::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const std::string& content = *stat;
    auto close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

// Live (not zombie) child processes of this test program.
inline std::vector<int> live_children() {
    std::vector<int> out;
    const int self = static_cast<int>(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = nuvrel_test_support::read_proc_file(entry.path() / "stat");
        if (!stat) continue;  // gone meanwhile
        const std::string& content = *stat;
        auto close = content.rfind(')');
        if (close == std::string::npos || close + 4 >= content.size()) continue;
        std::istringstream rest(content.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == self && state != 'Z') out.push_back(std::stoi(name));
    }
    return out;
}

using nuvrel_test_support::eventually;

}  // namespace mcp_test

#define SKIP_WITHOUT_NODE() NUVREL_NEED_SERVICE(!mcp_test::node_path().empty(), "node")
