// Google Calendar: list, read, create, update and delete events of the primary calendar.
#pragma once

#include <memory>
#include <string>

#include "mcp/builtin/google_api.hpp"
#include "mcp/builtin/tool_server.hpp"

namespace nuvrel_core::mcp::builtin {

inline constexpr std::string_view kCalendarApiBase =
    "https://www.googleapis.com/calendar/v3/calendars/primary";

struct GoogleServerOptions {
    GoogleTokenSource token;
    // The API root; tests point it at a loopback server.
    std::string api_base;
    // The upload root of servers that upload (Drive); empty means the public one.
    std::string upload_base;
    WallClock now = [] { return std::chrono::system_clock::now(); };
    std::shared_ptr<HttpClient> client = HttpClient::create();
};

class GoogleCalendarServer final : public ToolServer<GoogleCalendarServer> {
public:
    explicit GoogleCalendarServer(GoogleServerOptions options);

protected:
    std::vector<Tool> tools() const override;

private:
    runtime::Task<ToolOutcome> list_events(ToolArguments args) const;
    runtime::Task<ToolOutcome> get_event(ToolArguments args) const;
    runtime::Task<ToolOutcome> create_event(ToolArguments args) const;
    runtime::Task<ToolOutcome> update_event(ToolArguments args) const;
    runtime::Task<ToolOutcome> delete_event(ToolArguments args) const;
    GoogleServerOptions options_;
};

std::shared_ptr<BuiltinHandler> make_google_calendar_server(GoogleServerOptions options);

// RFC 3339 in UTC with "+00:00"; a fraction of 3, 6 or 9 digits only when not zero.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

}  // namespace nuvrel_core::mcp::builtin
