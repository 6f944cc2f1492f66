#pragma once
// Serve mode: the headless backend's pages over the serve server. Announces the page URLs
// on standard output ("nuvrel: serving <url>" for the main window, "nuvrel: window <label>
// <url>" for every other), turns WebSocket messages into page calls and replies, sends every
// event to every connected page, and a session's output to the pages that watch it.
//
// Wire format (text frames):
//   page -> native  {"id":<n>,"cmd":"<name>","args":{...}}
//   native -> page  {"id":<n>,"ok":<value>}  or  {"id":<n>,"error":"<text>"}
//   events          {"event":"<name>","payload":<value>}
//   output flow     {"output":"watch","session_id":"<id>"[,"replay":true]}
//                   {"output":"unwatch","session_id":"<id>"}
//                   {"output":"consumed","session_id":"<id>","bytes":<n>[,"rate":<n>]}
//                   (page -> native; rate: bytes per second its emulator draws)
// Binary frames (native -> page) carry terminal output ("session:output"):
//   [kind][length of the session id, one byte][session id][output bytes]
//   kind 1: output; kind 2: the session's recent output, sent once after a watch with replay
//   and before any output that follows it.
// A call whose text does not read as JSON is answered under its id when the id stands before
// the fault ({"id":<n>,"error":"invalid message: ..."}); any other text that is not a JSON
// object closes the page's socket with code 1007.
//
// Messages are parsed off the server's thread, one page's in the order they came (a lane per
// page on the command runtime), so a large message of one page does not hold up the others.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "framework/page_call.hpp"
#include "framework/serve_server.hpp"

namespace nuvrel_app_lib {

class App;
class CallLanes;
class HeadlessBackend;
struct WindowConfig;

class ServeTransport final : public PageConnectionHandler {
public:
    using LineWriter = std::function<void(const std::string& line)>;

    // `announce` receives each announcement line (without the line feed).
    ServeTransport(App& app, HeadlessBackend& backend, std::uint16_t port, LineWriter announce);
    ~ServeTransport() override;

    // Binds 127.0.0.1 and hooks the backend; returns the port. Throws std::runtime_error.
    std::uint16_t start();
    void stop();
    std::uint16_t port() const { return port_; }
    const std::string& secret() const { return secret_; }
    // http://127.0.0.1:PORT/<page>[?label=<label>]#nuvrel-secret=<hex>
    std::string page_url(const WindowConfig& window) const;

    void on_page_open(ConnectionId id, const std::string& label) override;
    void on_page_message(ConnectionId id, std::string text, MessageHold hold) override;
    void on_page_close(ConnectionId id) override;

private:
    App& app_;
    HeadlessBackend& backend_;
    std::uint16_t requested_port_;
    std::uint16_t port_ = 0;
    std::string secret_;
    LineWriter announce_;
    struct PageLane;
    struct Gate;
    void take_message(ConnectionId id, const std::string& label, std::shared_ptr<CallLanes> lanes,
                      std::string text);
    void take_flow_report(ConnectionId id, const JsonValue& kind, const JsonValue& message);

    std::shared_ptr<ServeServer> server_;  // shared with replies that outlive a call
    std::unordered_map<ConnectionId, std::shared_ptr<PageLane>> lanes_;  // server thread only
    std::shared_ptr<Gate> gate_;  // shut by stop(): no message is taken after it
};

}  // namespace nuvrel_app_lib
