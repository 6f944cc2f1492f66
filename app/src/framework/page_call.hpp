#pragma once
// One call from a page: a command name, its JSON arguments, the window it came from and a
// reply channel that is answered exactly once.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/page_args.hpp"
#include "json/value.hpp"

namespace nuvrel_app_lib {

namespace json = nuvrel_core::json;
using json::JsonValue;

class App;
class CallLanes;

// The answer to a page call: a JSON value (ok) or one error text.
struct Reply {
    static Reply success(JsonValue v) {
        Reply r;
        r.value_ = std::move(v);
        return r;
    }
    // A value already written as JSON text, sent as it is (keeps a member order).
    static Reply success_text(std::string json_text) {
        Reply r;
        r.json_text_ = std::move(json_text);
        return r;
    }
    static Reply failure(std::string e) {
        Reply r;
        r.ok_ = false;
        r.error_ = std::move(e);
        return r;
    }
    bool ok() const { return ok_; }
    const JsonValue& value() const { return value_; }
    const std::string& error() const { return error_; }
    // Set for a reply made with success_text.
    const std::optional<std::string>& json_text() const { return json_text_; }
    // Appends the success value as JSON text.
    void write_value(std::string& out) const;

private:
    bool ok_ = true;
    JsonValue value_;
    std::optional<std::string> json_text_;
    std::string error_;
};

// Move-only one-shot reply channel, usable from any thread. A responder destroyed without an answer
// rejects the call, so a page never waits forever.
class Responder {
public:
    using Sink = std::function<void(Reply)>;
    Responder() = default;
    explicit Responder(Sink sink) : state_(std::make_unique<State>(std::move(sink))) {}
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&& other) noexcept {
        if (this != &other) {
            abandon();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Responder() { abandon(); }

    void resolve(JsonValue value) { send(Reply::success(std::move(value))); }
    void resolve_text(std::string json_text) { send(Reply::success_text(std::move(json_text))); }
    void reject(std::string error) { send(Reply::failure(std::move(error))); }
    void answer(Reply reply) { send(std::move(reply)); }
    bool answered() const { return !state_; }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        Sink sink;
    };
    void send(Reply r) {
        if (!state_) return;
        auto state = std::move(state_);
        if (state->sink) state->sink(std::move(r));
    }
    void abandon() {
        if (state_) send(Reply::failure("command ended without a reply"));
    }
    std::unique_ptr<State> state_;
};

struct PageCall {
    std::string command;
    PageArgs args;             // the argument object
    std::string window_label;  // from the transport, never from the page's message
    Responder reply;
    App* app = nullptr;          // set by the framework before dispatch
    bool bytes_payload = false;  // raw bytes instead of a JSON object
    // The ordered lanes of the page connection that made the call (from the transport).
    std::shared_ptr<CallLanes> lanes;
};

}  // namespace nuvrel_app_lib
