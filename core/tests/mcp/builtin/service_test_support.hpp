// For the Slack, GitHub, Notion and Jira server tests: a temporary home holding the
// token files, and a table runner that checks each call's one request exactly (request
// line, header lines after Host, body) and the text the call answers.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "builtin_test_support.hpp"
#include "fake_http_server.hpp"

namespace builtin_test {

class ServiceHome : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        home_ = std::filesystem::temp_directory_path() /
                ("nuvrel-service-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_ / ".nuvrel");
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (old_home_) setenv("HOME", old_home_->c_str(), 1);
        std::filesystem::remove_all(home_);
    }
    void write_token(const char* file, const std::string& content) const {
        std::ofstream(home_ / ".nuvrel" / file, std::ios::binary) << content;
    }
    void remove_token(const char* file) const { std::filesystem::remove(home_ / ".nuvrel" / file); }
    std::filesystem::path home_;
    std::optional<std::string> old_home_;
};

struct Exchange {
    std::string tool;
    std::string args;  // a JSON object
    FakeReply reply;
    std::string request_line;          // "GET /path?query"
    std::vector<std::string> headers;  // "Name: value", in order, Host left out
    std::string body;                  // as sent
    std::string shown;                 // see shown()
};

inline std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// Each case against a fresh recording: exactly one request, exactly as listed.
inline void run_exchanges(FakeHttpServer& server, const std::shared_ptr<BuiltinHandler>& handler,
                          const std::vector<Exchange>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args);
        server.clear();
        server.on_request([reply = c.reply](const RecordedRequest&) { return reply; });
        EXPECT_EQ(shown(call(handler, c.tool, args_of(c.args))), c.shown);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method + " " + requests[0].target, c.request_line);
        EXPECT_EQ(joined_lines(requests[0].header_lines()), joined_lines(c.headers));
        EXPECT_EQ(requests[0].body, c.body);
    }
}

}  // namespace builtin_test
