/*
 * Joins browser pages to the app: starts a loopback ServeServer, turns the pages' WebSocket texts
 * into app calls and flow reports, and sends back replies, events and session output. A message
 * arrives on the server's thread, is posted to its page's strand and is parsed there under a
 * shared lock on the gate. A command's Responder carries the server pointer, connection id and
 * call id, so answering it needs nothing from this transport. Teardown order matters: stop()
 * clears the backend's sinks, stops the server, then shuts the gate.
 */
#include "framework/serve_transport.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <shared_mutex>

#include "framework/app.hpp"
#include "framework/call_lanes.hpp"
#include "framework/headless_backend.hpp"
#include "framework/page_message.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "url/encode.hpp"

namespace nuvrel_app_lib {

namespace {

constexpr const char* kServeTransportLog = "nuvrel_app_lib::framework::serve_transport";

// Writes `{"id":7,"ok":...}` or `{"id":7,"error":"..."}`, so a page tells the outcome by which key
// is present. The id goes back as the JSON value the page sent.
std::string reply_text(const JsonValue& id, const Reply& reply) {
    std::string out = "{\"id\":";
    json::write_value(out, id);
    if (reply.ok()) {
        out += ",\"ok\":";
        reply.write_value(out);
    } else {
        out += ",\"error\":";
        json::write_string(out, reply.error());
    }
    out += '}';
    return out;
}

// The kind byte of a binary frame: live output, or a session's tail for a page that has just
// started watching it.
constexpr std::uint8_t kOutputFrame = 1;
constexpr std::uint8_t kReplayFrame = 2;

// Layout: kind byte, length byte, session id, then the raw bytes. The length has one byte, so an
// id is cut at 255. Session "abc" with 4 bytes of output gives 1, 3, "abc" and the 4 bytes, 9 in
// all.
std::string output_frame(std::uint8_t kind, std::string_view session_id,
                         std::span<const std::uint8_t> bytes) {
    std::string frame;
    const std::size_t id_length = std::min<std::size_t>(session_id.size(), 255);
    frame.reserve(2 + id_length + bytes.size());
    frame += static_cast<char>(kind);
    frame += static_cast<char>(id_length);
    frame.append(session_id.substr(0, id_length));
    frame.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return frame;
}

// The output of the sessions one page watches, as binary frames on its socket.
class PageOutput final : public OutputTarget {
public:
    PageOutput(std::shared_ptr<ServeServer> server, ConnectionId id)
        : server_(std::move(server)), id_(id) {}
    void output(std::string_view session, std::span<const std::uint8_t> bytes) override {
        std::string frame = output_frame(kOutputFrame, session, bytes);
        // What precedes the output (kind, length, id) names the stream: 9 - 4 = 5 for the "abc"
        // frame. If a second frame of 5 + 6 bytes is still waiting, the server may join them as 5
        // + 4 + 6, which a page reads as one longer output frame.
        const std::size_t name = frame.size() - bytes.size();
        server_->send_bytes(id_, std::move(frame), name);
    }
    void replay(std::string_view session, std::span<const std::uint8_t> bytes) override {
        // No joinable length is passed, so a replay goes out as a frame of its own.
        server_->send_bytes(id_, output_frame(kReplayFrame, session, bytes));
    }

private:
    std::shared_ptr<ServeServer> server_;
    ConnectionId id_;
};

// The key under which the output flow knows a connection, such as "serve:7". Watching, reports and
// page_gone must all use the same one.
std::string flow_page(ConnectionId id) {
    return "serve:" + std::to_string(id);
}

}  // namespace

// The order in which one page's messages are parsed and handed on.
struct ServeTransport::PageLane {
    PageLane(std::string l, const Executor& executor)
        : label(std::move(l)), strand(boost::asio::make_strand(executor)) {}
    std::string label;
    // Runs one page's messages one at a time in the order they were posted, while different pages
    // can proceed in parallel.
    boost::asio::strand<Executor> strand;
    // The ordered calls of this page (writes and resizes per session).
    std::shared_ptr<CallLanes> calls = CallLanes::create();
};

// Messages are taken on the runtime's threads, which outlive the transport: each one holds the
// gate open while it runs, and stop() waits for those running and shuts it.
struct ServeTransport::Gate {
    // Shared by messages being taken, exclusive for stop(); `open` is read and written under it.
    std::shared_mutex mutex;
    bool open = true;
};

ServeTransport::ServeTransport(App& app, HeadlessBackend& backend, std::uint16_t port,
                               LineWriter announce)
    : app_(app),
      backend_(backend),
      requested_port_(port),
      announce_(std::move(announce)),
      gate_(std::make_shared<Gate>()) {}

// Callbacks given to the server and the announcer capture `this`, so they must be cut off before
// the members go.
ServeTransport::~ServeTransport() {
    stop();
}

std::uint16_t ServeTransport::start() {
    secret_ = new_page_secret();
    ServeServerOptions options;
    options.port = requested_port_;
    options.secret_hex = secret_;
    options.assets = &app_.assets();
    // The port comes in as an argument because the requested one may be 0. Both host spellings are
    // listed since a page may reach its socket under either.
    options.page_policy = [this](std::string_view page, std::uint16_t port) {
        std::string p = std::to_string(port);
        return app_.page_policy(page, {"ws://127.0.0.1:" + p, "ws://localhost:" + p});
    };
    options.label_known = [this](std::string_view label) { return backend_.has_window(label); };
    server_ = std::make_shared<ServeServer>(std::move(options), *this);
    port_ = server_->start();

    // The payload is pasted in as it stands, so it must already be valid JSON; an empty one
    // becomes `null` to keep the message parseable.
    auto event_text = [](std::string_view event, std::string_view payload_json) {
        std::string text = "{\"event\":";
        json::write_string(text, event);
        text += ",\"payload\":";
        text += payload_json.empty() ? std::string_view("null") : payload_json;
        text += '}';
        return text;
    };
    backend_.set_event_sink(
        [server = server_, event_text](std::string_view event, std::string_view payload_json) {
            server->broadcast(event_text(event, payload_json));
        });
    backend_.set_window_event_sink([server = server_, event_text](const std::string& label,
                                                                  std::string_view event,
                                                                  std::string_view payload_json) {
        server->send_to_label(label, event_text(event, payload_json));
    });
    // Set after port_ is known, because page_url() builds on it and on the secret.
    backend_.set_announcer([this](const WindowConfig& window) {
        // The URL carries the secret: it goes to standard output for the caller, never to the log.
        if (!announce_) return;
        if (window.label == "main") {
            announce_("nuvrel: serving " + page_url(window));
        } else {
            announce_("nuvrel: window " + window.label + " " + page_url(window));
        }
    });
    NUVREL_LOG_INFO(kServeTransportLog, "serving pages on loopback",
                    {"port", static_cast<std::uint64_t>(port_)});
    return port_;
}

// Does nothing before start(), and may run again, as the destructor does after an explicit stop.
// It must not be called while taking a message: that thread holds the gate shared, and the
// exclusive lock below would wait for it forever.
void ServeTransport::stop() {
    if (!server_) return;
    backend_.set_event_sink(nullptr);
    backend_.set_window_event_sink(nullptr);
    backend_.set_announcer(nullptr);
    server_->stop();
    // Waits for messages now running. Those still queued find the gate shut later and return
    // without touching the transport.
    std::unique_lock lock(gate_->mutex);
    gate_->open = false;
}

std::string ServeTransport::page_url(const WindowConfig& window) const {
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/";
    std::string_view page = window.url;
    while (page.starts_with('/'))
        page.remove_prefix(1);
    if (page != "index.html") url += page;
    if (window.label != "main") url += "?label=" + nuvrel_core::url::url_encode(window.label);
    url += "#nuvrel-secret=" + secret_;
    return url;
}

void ServeTransport::on_page_open(ConnectionId id, const std::string& label) {
    // lanes_ needs no lock, since the handlers that use it run on the server's thread.
    lanes_[id] = std::make_shared<PageLane>(label, app_.executor());
    NUVREL_LOG_DEBUG(kServeTransportLog, "page connected", {"label", label});
}

void ServeTransport::on_page_close(ConnectionId id) {
    // Messages already posted hold their own pointer to the lane and are still taken.
    lanes_.erase(id);
    app_.output_flow().page_gone(flow_page(id));
}

void ServeTransport::on_page_message(ConnectionId id, std::string text, MessageHold hold) {
    auto it = lanes_.find(id);
    if (it == lanes_.end()) return;
    // The closure owns its gate, lane and hold. The gate can thus be checked even after the
    // transport is gone, and the message's bytes stay in the server's budget until the closure is
    // destroyed.
    boost::asio::post(it->second->strand,
                      [this, gate = gate_, lane = it->second, id, text = std::move(text),
                       hold = std::move(hold)]() mutable {
                          std::shared_lock lock(gate->mutex);
                          if (gate->open)
                              take_message(id, lane->label, lane->calls, std::move(text));
                      });
}

// On the page's lane.
void ServeTransport::take_message(ConnectionId id, const std::string& label,
                                  std::shared_ptr<CallLanes> lanes, std::string text) {
    // A key given twice is refused rather than read as one of its values; the message is
    // read again leniently only to answer it under its id.
    auto message = read_page_message(text, true);
    // Set when only the strict read failed, as with `{"id":1,"cmd":"a","cmd":"b"}`: the error is
    // saved before the lenient result replaces it, and the call with id 1 is refused below. If
    // both reads fail, `message` keeps the strict error for the answer.
    std::optional<std::string> duplicate;
    if (!message) {
        if (auto lenient = read_page_message(text, false)) {
            duplicate = message.error().display();
            message = std::move(lenient);
        }
    }
    if (!message || !message->members.is_object()) {
        // A call whose text does not read (half a surrogate pair in an argument) is answered
        // under its id and the page keeps its connection; only a text with no id to answer
        // is outside the protocol.
        if (auto call_id = message ? std::nullopt : readable_message_id(text)) {
            server_->send(id, reply_text(*call_id, Reply::failure("invalid message: " +
                                                                  message.error().display())));
            return;
        }
        NUVREL_LOG_DEBUG(kServeTransportLog, "page message is not a JSON object", {"label", label});
        server_->close(id, CloseCode::invalid_payload);
        return;
    }
    text = {};
    const JsonValue& members = message->members;
    // An `output` member marks a flow report, which gets no reply.
    if (const JsonValue* output = members.get("output")) {
        take_flow_report(id, *output, members);
        return;
    }
    // Copied, because the reply may be sent after `message` is gone.
    JsonValue call_id = members["id"];
    const JsonValue& cmd = members["cmd"];
    auto send_reply = [server = server_, id, call_id](Reply reply) {
        server->send(id, reply_text(call_id, reply));
    };
    if (duplicate) {
        send_reply(Reply::failure("invalid message: " + *duplicate));
        return;
    }
    if (!cmd.is_string()) {
        send_reply(Reply::failure("invalid message: `cmd` must be a string"));
        return;
    }
    PageCall call;
    call.command = *cmd.as_string();
    call.args = std::move(message->args);
    call.window_label = label;
    call.lanes = lanes;
    call.reply = Responder(std::move(send_reply));
    app_.handle_page_call(std::move(call));
}

// What the page's emulators have taken of a session's output (On the page's lane).
void ServeTransport::take_flow_report(ConnectionId id, const JsonValue& kind,
                                      const JsonValue& message) {
    const JsonValue* session = message.get("session_id");
    if (!kind.is_string() || !session || !session->is_string()) {
        server_->close(id, CloseCode::invalid_payload);
        return;
    }
    auto& flow = app_.output_flow();
    const std::string& what = *kind.as_string();
    if (what == "watch") {
        // A missing or non-boolean flag counts as false.
        const auto flag = [&](const char* name) {
            const JsonValue* value = message.get(name);
            return value && value->as_bool().value_or(false);
        };
        flow.watch(flow_page(id), *session->as_string(), std::make_shared<PageOutput>(server_, id),
                   flag("replay"), flag("handed"));
    } else if (what == "handover") {
        flow.hand_over(flow_page(id), *session->as_string());
    } else if (what == "unwatch") {
        flow.unwatch(flow_page(id), *session->as_string());
    } else if (const JsonValue* bytes = message.get("bytes");
               what == "consumed" && bytes && bytes->is_u64()) {
        // The rate is optional: one that is absent or not an unsigned integer is passed on as no
        // rate, whereas bad `bytes` close the connection.
        const JsonValue* rate = message.get("rate");
        flow.consumed(flow_page(id), *session->as_string(), *bytes->as_u64(),
                      rate && rate->is_u64() ? std::optional(*rate->as_u64()) : std::nullopt);
    } else {
        server_->close(id, CloseCode::invalid_payload);
    }
}

}  // namespace nuvrel_app_lib
