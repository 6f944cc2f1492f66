// A scripted HTTP/1.1 server on 127.0.0.1 standing in for web services this machine cannot
// reach: it records every request exactly as it arrived and answers from a script.
//
//   FakeHttpServer server;
//   server.on_request([](const RecordedRequest& r) { return FakeReply::json(200, "{}"); });
//   client->send({.url = server.url("/api/x")});
//   EXPECT_EQ(server.requests().at(0).head, "GET /api/x HTTP/1.1\r\nHost: ...");
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace builtin_test {

struct RecordedRequest {
    std::string head;  // request line and header lines, CR LF kept, the blank line left off
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first value of a header, names compared without case.
    std::optional<std::string> header(std::string_view name) const;
    // The header lines after the request line, without Host, in order ("Name: value").
    std::vector<std::string> header_lines() const;
};

struct FakeReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};  // before anything is written
    bool omit_length = false;            // body ends at connection close

    static FakeReply json(int status, std::string body);
    static FakeReply text(int status, std::string content_type, std::string body);
    static FakeReply redirect(std::string location, int status = 302);
};

class FakeHttpServer {
public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    void on_request(std::function<FakeReply(const RecordedRequest&)> script);
    std::string base() const;  // "http://127.0.0.1:PORT"
    std::string url(std::string_view path) const { return base() + std::string(path); }
    int port() const { return port_; }
    std::vector<RecordedRequest> requests() const;
    void clear();

private:
    void accept_loop();
    void serve(int fd);
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::function<FakeReply(const RecordedRequest&)> script_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace builtin_test
