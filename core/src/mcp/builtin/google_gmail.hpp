// Gmail, read-only: search messages, read one, list the labels.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mcp/builtin/google_calendar.hpp"

namespace nuvrel_core::mcp::builtin {

inline constexpr std::string_view kGmailApiBase = "https://gmail.googleapis.com/gmail/v1/users/me";

class GmailServer final : public ToolServer<GmailServer> {
public:
    explicit GmailServer(GoogleServerOptions options);

protected:
    std::vector<Tool> tools() const override;

private:
    runtime::Task<ToolOutcome> search(ToolArguments args) const;
    runtime::Task<ToolOutcome> read(ToolArguments args) const;
    runtime::Task<ToolOutcome> list_labels(ToolArguments) const;
    GoogleServerOptions options_;
};

std::shared_ptr<BuiltinHandler> make_gmail_server(GoogleServerOptions options);

// The first text of `mime_type` in document order (the part itself, then its parts); a
// matching part whose data is not unpadded base64url is passed over, one whose bytes are
// not UTF-8 ends its own branch.
std::optional<std::string> find_body_part(const json::JsonValue& part, std::string_view mime_type);
// Strict unpadded base64url; none on "=", a foreign character or non-zero trailing bits.
std::optional<std::string> decode_base64url_strict(std::string_view text);

}  // namespace nuvrel_core::mcp::builtin
