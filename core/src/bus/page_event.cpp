// Page forms of the core events. Payloads are written straight to text with
// their keys already in byte order (what the JSON writer gives an object), so
// terminal output does not pass through a JSON tree on its way to the page.
#include <cmath>

#include "bus/core_event.hpp"
#include "json/writer.hpp"

namespace nuvrel_core::bus {
namespace {

// Appends members of one object; keys are constant ASCII, passed in byte order.
class Payload {
public:
    // The brace opened here is closed by the destructor, so a chain on a temporary is a whole
    // object at the end of its statement.
    explicit Payload(std::string& out) : out_(out) { out_.push_back('{'); }
    ~Payload() { out_.push_back('}'); }
    // A copy would append a second closing brace to the same text.
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    Payload& text(std::string_view key, std::string_view value) {
        start(key);
        json::write_string(out_, value);
        return *this;
    }
    // A missing value still writes its key, with null, so the object has the same members either
    // way.
    Payload& optional_text(std::string_view key, const std::optional<std::string>& value) {
        if (!value) return null(key);
        return text(key, *value);
    }
    Payload& number(std::string_view key, std::uint64_t value) {
        start(key);
        json::write_u64(out_, value);
        return *this;
    }
    Payload& real(std::string_view key, double value) {
        // JSON has no form for NaN or infinity, so such a number becomes null.
        if (!std::isfinite(value)) return null(key);
        start(key);
        json::write_f64(out_, value);
        return *this;
    }
    Payload& boolean(std::string_view key, bool value) {
        start(key);
        out_.append(value ? "true" : "false");
        return *this;
    }
    Payload& bytes(std::string_view key, const SharedBytes& value) {
        start(key);
        json::write_byte_array(out_, value.span());
        return *this;
    }
    Payload& value(std::string_view key, const json::JsonValue& value) {
        start(key);
        json::write_value(out_, value);
        return *this;
    }
    Payload& optional_value(std::string_view key, const std::optional<json::JsonValue>& value) {
        if (!value) return null(key);
        // The parameter hides the method of the same name, hence this->.
        return this->value(key, *value);
    }
    Payload& null(std::string_view key) {
        start(key);
        out_.append("null");
        return *this;
    }

private:
    // Writes a comma before each member but the first, then the key as it is. Keys are not escaped
    // here, so one with a quote, a backslash or a control character would break the text.
    void start(std::string_view key) {
        if (!first_) out_.push_back(',');
        first_ = false;
        out_.push_back('"');
        out_.append(key);
        out_.append("\":");
    }

    // Only a reference: the text must outlive the Payload, whose destructor still writes to it.
    std::string& out_;
    bool first_ = true;
};

// Holds one overload for each kind of event it can write; write_page_payload reaches them through
// std::visit. The order of the calls is the order of the keys in the text, so a new member goes
// where its key sorts: "server" before "session_id", since r comes before s.
struct Writer {
    std::string& out;

    void operator()(const event::SessionOutput& e) const {
        Payload(out).bytes("data", e.data).text("session_id", e.session_id);
    }
    void operator()(const event::SessionStatus& e) const {
        Payload(out).text("session_id", e.session_id).text("status", e.status);
    }
    void operator()(const event::SessionError& e) const {
        // Sent in the shape of a status change, with the message behind a fixed prefix: "timeout"
        // becomes the status "Error: timeout".
        std::string status = "Error: ";
        status += e.message;
        Payload(out).text("session_id", e.session_id).text("status", status);
    }
    void operator()(const event::TransferProgress& e) const {
        Payload(out)
            .number("bytes_sent", e.bytes_sent)
            .real("percentage", e.percentage)
            .text("session_id", e.session_id)
            .number("total_bytes", e.total_bytes)
            .text("transfer_id", e.transfer_id);
    }
    void operator()(const event::TransferCompleted& e) const {
        Payload(out)
            .text("filename", e.filename)
            .text("remote_path", e.remote_path)
            .text("session_id", e.session_id)
            .text("transfer_id", e.transfer_id);
    }
    void operator()(const event::TransferFailed& e) const {
        Payload(out)
            .text("error", e.error)
            .text("session_id", e.session_id)
            .text("transfer_id", e.transfer_id);
    }
    void operator()(const event::ForwardCreated& e) const {
        Payload(out)
            .text("forward_id", e.forward_id)
            .number("local_port", e.local_port)
            .text("remote_host", e.remote_host)
            .number("remote_port", e.remote_port)
            .text("session_id", e.session_id)
            .text("suggested_url", e.suggested_url);
    }
    void operator()(const event::ForwardError& e) const {
        Payload(out)
            .text("error", e.error)
            .text("forward_id", e.forward_id)
            .text("session_id", e.session_id);
    }
    void operator()(const event::ForwardClosed& e) const {
        Payload(out).text("forward_id", e.forward_id).text("session_id", e.session_id);
    }
    void operator()(const event::AgentApprovalRequired& e) const {
        // Named, since a member in the middle depends on a condition; the closing brace comes when
        // payload goes out of scope.
        Payload payload(out);
        payload.text("capability", e.capability)
            .value("params", e.params)
            .text("request_id", e.request_id);
        // Left out altogether when there is no server, unlike the optional members elsewhere that
        // are written as null.
        if (e.server) payload.text("server", *e.server);
        payload.text("session_id", e.session_id);
    }
    // The data key is there even when the event carries none; its value is then null.
    void operator()(const event::AgentCompleted& e) const {
        Payload(out)
            .text("capability", e.capability)
            .optional_value("data", e.data)
            .text("request_id", e.request_id)
            .text("session_id", e.session_id);
    }
    void operator()(const event::AgentDenied& e) const {
        Payload(out)
            .text("capability", e.capability)
            .text("request_id", e.request_id)
            .text("session_id", e.session_id);
    }
    void operator()(const event::AgentFailed& e) const {
        Payload(out)
            .text("capability", e.capability)
            .text("error", e.error)
            .text("request_id", e.request_id)
            .text("session_id", e.session_id);
    }
    void operator()(const event::PortDetected& e) const {
        Payload(out)
            .text("host", e.host)
            .optional_text("label", e.label)
            .number("port", e.port)
            .text("scheme", e.scheme)
            .text("session_id", e.session_id);
    }
    void operator()(const event::DownloadCompleted& e) const {
        Payload(out)
            .text("filename", e.filename)
            .text("local_path", e.local_path)
            .text("session_id", e.session_id)
            .text("transfer_id", e.transfer_id);
    }
    void operator()(const event::DownloadFailed& e) const {
        Payload(out)
            .text("error", e.error)
            .text("session_id", e.session_id)
            .text("transfer_id", e.transfer_id);
    }
    void operator()(const event::McpServerStarted& e) const {
        Payload(out)
            .text("server_id", e.server_id)
            .text("server_name", e.server_name)
            .number("tools_count", e.tools_count);
    }
    void operator()(const event::McpServerStopped& e) const {
        Payload(out).text("server_id", e.server_id);
    }
    void operator()(const event::McpServerError& e) const {
        Payload(out).text("error", e.error).text("server_id", e.server_id);
    }
    void operator()(const event::McpToolCalled& e) const {
        Payload(out)
            .text("server_id", e.server_id)
            .optional_text("session_id", e.session_id)
            .text("tool_name", e.tool_name);
    }
    void operator()(const event::McpToolResult& e) const {
        Payload(out)
            .boolean("is_error", e.is_error)
            .text("server_id", e.server_id)
            .optional_text("session_id", e.session_id)
            .text("tool_name", e.tool_name);
    }
};

}  // namespace

// The result is a view, so the session id it points at must outlive it. Kinds that are not
// SessionScoped give an empty view, which a caller cannot tell from a session whose id is empty.
std::string_view event_session_id(const CoreEvent& e) {
    return std::visit(
        []<class E>(const E& v) -> std::string_view {
            if constexpr (SessionScoped<E>) {
                return v.session_id;
            } else {
                return {};
            }
        },
        e);
}

// The held type alone decides: if constexpr drops the branch that would not compile for it, so a
// kind without a page form need not have a kPageName.
std::optional<std::string_view> page_event_name(const CoreEvent& e) {
    return std::visit(
        []<class E>(const E&) -> std::optional<std::string_view> {
            if constexpr (HasPageForm<E>) {
                return E::kPageName;
            } else {
                return std::nullopt;
            }
        },
        e);
}

// Appends to out without clearing it. For a kind without a page form it returns false and leaves
// out as it was; Writer needs no overload for such a kind, because that branch is never
// instantiated.
bool write_page_payload(std::string& out, const CoreEvent& e) {
    return std::visit(
        [&]<class E>(const E& v) {
            if constexpr (HasPageForm<E>) {
                Writer{out}(v);
                return true;
            } else {
                return false;
            }
        },
        e);
}

std::optional<PageEvent> to_page_event(const CoreEvent& e) {
    // Asked first, so a kind without a page form costs no payload. After that write_page_payload
    // is bound to succeed, since both test HasPageForm, and its result is not looked at.
    auto name = page_event_name(e);
    if (!name) return std::nullopt;
    PageEvent page{*name, {}};
    // Only terminal output gets its room ahead: 1000 bytes reserve 4000 plus the id and 32, at
    // three digits and a comma for each byte.
    if (const auto* output = std::get_if<event::SessionOutput>(&e)) {
        page.payload.reserve(output->data.size() * 4 + output->session_id.size() + 32);
    }
    write_page_payload(page.payload, e);
    return page;
}

}  // namespace nuvrel_core::bus
