/*
 * Exposes Google Calendar events as tools that list, read, create, change and delete them. The
 * tool table pairs each schema with the coroutine that serves it. A handler checks its arguments,
 * asks for a token, sends one REST request through the shared Google helpers and formats the
 * answer as Korean text. Errors from any of these steps end the handler early and become its
 * outcome. Handlers are const and share just the options fixed at construction, so no call depends
 * on an earlier one.
 */
#include "mcp/builtin/google_calendar.hpp"

#include <fmt/format.h>

#include <ctime>

#include "log/log.hpp"
#include "mcp/builtin/helpers.hpp"
#include "mcp/builtin/server_info.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

constexpr const char* kGoogleCalendarLog = "nuvrel_core::mcp::builtin::calendar";
// Seven days: 7 * 24 * 60 * 60 = 604800.
constexpr std::int64_t kWeekSeconds = 604800;

// "dateTime" when the object has that key (empty unless a string), else "date".
std::string event_time(const json::JsonValue& v) {
    // Timed events carry "dateTime" and all-day events carry "date", so a value such as
    // "2026-03-24" comes back without a clock time. Anything that is not an object gives an empty
    // string.
    if (!v.is_object()) return {};
    if (v.contains("dateTime")) return std::string(v["dateTime"].string_or_empty());
    return std::string(v["date"].string_or_empty());
}

// The newline comes first so the result can be appended straight after existing text; an absent,
// empty or non-string value adds nothing, not even a blank line.
std::string non_empty_line(const json::JsonValue& v, std::string_view label) {
    const auto* s = v.as_string();
    return s && !s->empty() ? fmt::format("\n{}: {}", label, *s) : std::string();
}

// Wraps each address as {"email": ...}, the shape the API expects. An absent list and one that
// yields no strings both give nullopt, so the caller leaves the key out; in an update, an empty
// array therefore leaves the attendees untouched.
std::optional<json::JsonValue> attendee_list(const ToolArguments& args) {
    const auto* arr = optional_array(args, "attendees");
    if (!arr) return std::nullopt;
    json::JsonValue out = json::JsonValue::array();
    for (const auto& s : collect_string_array(*arr))
        out.push_back(json::JsonValue::object({{"email", json::JsonValue(s)}}));
    if (out.size() == 0) return std::nullopt;
    return out;
}

json::JsonValue event_time_body(const std::string& date_time, const std::string& zone) {
    return json::JsonValue::object(
        {{"dateTime", json::JsonValue(date_time)}, {"timeZone", json::JsonValue(zone)}});
}

}  // namespace

// Splits the time into whole seconds and a fraction that is never negative, then writes the
// fraction in the shortest of three widths, or not at all when it is zero.
std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t frac = ns % 1'000'000'000;
    // Division truncates toward zero, so times before 1970 need a borrow. For -1.5 s, secs is -1
    // and frac -500000000; they become -2 and 500000000, printed as 23:59:58.500 on 1969-12-31.
    if (frac < 0) {
        frac += 1'000'000'000;
        secs -= 1;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (frac != 0) {
        // 250000000 ns gives ".250", 250000 ns gives ".000250" and 1500 ns gives ".000001500". The
        // zero padding matters: without it 250000 ns would read as a quarter of a second.
        if (frac % 1'000'000 == 0)
            out += fmt::format(".{:03}", frac / 1'000'000);
        else if (frac % 1'000 == 0)
            out += fmt::format(".{:06}", frac / 1'000);
        else
            out += fmt::format(".{:09}", frac);
    }
    // The offset contains a plus sign, which a query string would decode as a space, so the value
    // has to be URL-encoded before it goes into one.
    return out + "+00:00";
}

// Fills in the API base and the client when they are missing, because the handlers dereference the
// client without a check. The token source is kept as given; an empty one surfaces as AuthRequired
// when a tool is called.
GoogleCalendarServer::GoogleCalendarServer(GoogleServerOptions options)
    : ToolServer({"calendar", "Google Calendar (내장)", "Nuvrel 내장 Google Calendar MCP 서버"}),
      options_(std::move(options)) {
    if (options_.api_base.empty()) options_.api_base = std::string(kCalendarApiBase);
    if (!options_.client) options_.client = HttpClient::create();
}

std::shared_ptr<BuiltinHandler> make_google_calendar_server(GoogleServerOptions options) {
    return std::make_shared<GoogleCalendarServer>(std::move(options));
}

// The required names in each schema must match the required_string checks in its handler, and
// defaults stated here are applied again there, since a schema by itself fills in nothing. Change
// both sides together.
std::vector<GoogleCalendarServer::Tool> GoogleCalendarServer::tools() const {
    auto str = [](std::string name, std::string description) {
        return PropertySpec{
            .name = std::move(name), .type = "string", .description = std::move(description)};
    };
    PropertySpec attendees{.name = "attendees",
                           .type = "array",
                           .description = "참석자 이메일 주소 목록",
                           .items_type = "string"};
    std::vector<Tool> tools;
    tools.push_back(
        {tool_definition(
             "calendar_list_events", "Google Calendar 일정 목록 조회",
             object_schema(
                 {str("timeMin",
                      "조회 시작 시간 (RFC3339, 예: 2026-03-24T00:00:00Z). 기본값: 현재 시각"),
                  str("timeMax",
                      "조회 종료 시간 (RFC3339, 예: 2026-03-31T00:00:00Z). 기본값: 7일 후"),
                  {.name = "maxResults",
                   .type = "number",
                   .description = "최대 결과 수 (기본값: 10)",
                   .default_value = json::JsonValue(10)},
                  str("query", "검색 키워드 (일정 제목, 설명 등에서 검색)")},
                 std::vector<std::string>{}),
             "일정 목록 조회", {.read_only = true, .idempotent = true, .open_world = true}),
         &GoogleCalendarServer::list_events});
    tools.push_back(
        {tool_definition(
             "calendar_get_event", "Google Calendar 일정 상세 조회",
             object_schema({str("eventId", "일정 ID")}, std::vector<std::string>{"eventId"}),
             "일정 상세 조회", {.read_only = true, .idempotent = true, .open_world = true}),
         &GoogleCalendarServer::get_event});
    // Creation publishes the zone default in the schema itself; the update tool mentions it only
    // in its description, though both handlers fall back to the same zone.
    PropertySpec zone_with_default = str("timeZone", "시간대 (기본값: Asia/Seoul)");
    zone_with_default.default_value = json::JsonValue("Asia/Seoul");
    // Not marked idempotent, because repeating the call adds another event.
    tools.push_back(
        {tool_definition(
             "calendar_create_event", "Google Calendar 일정 생성",
             object_schema(
                 {str("summary", "일정 제목"),
                  str("startDateTime", "시작 시간 (RFC3339, 예: 2026-03-24T10:00:00+09:00)"),
                  str("endDateTime", "종료 시간 (RFC3339, 예: 2026-03-24T11:00:00+09:00)"),
                  zone_with_default, str("description", "일정 설명"), str("location", "장소"),
                  attendees},
                 std::vector<std::string>{"summary", "startDateTime", "endDateTime"}),
             "일정 생성", {.open_world = true}),
         &GoogleCalendarServer::create_event});
    tools.push_back(
        {tool_definition(
             "calendar_update_event", "Google Calendar 일정 수정",
             object_schema({str("eventId", "수정할 일정 ID"), str("summary", "일정 제목"),
                            str("startDateTime", "시작 시간 (RFC3339)"),
                            str("endDateTime", "종료 시간 (RFC3339)"),
                            str("timeZone", "시간대 (기본값: Asia/Seoul)"),
                            str("description", "일정 설명"), str("location", "장소"), attendees},
                           std::vector<std::string>{"eventId"}),
             "일정 수정", {.idempotent = true, .open_world = true}),
         &GoogleCalendarServer::update_event});
    tools.push_back(
        {tool_definition(
             "calendar_delete_event", "Google Calendar 일정 삭제",
             object_schema({str("eventId", "삭제할 일정 ID")}, std::vector<std::string>{"eventId"}),
             "일정 삭제", {.destructive = true, .idempotent = true, .open_world = true}),
         &GoogleCalendarServer::delete_event});
    return tools;
}

runtime::Task<ToolOutcome> GoogleCalendarServer::list_events(ToolArguments args) const {
    std::uint64_t max_results = optional_count(args, "maxResults").value_or(10);
    auto query = optional_string(args, "query");
    // An empty keyword counts as no keyword, so no blank "q" parameter is sent.
    if (query && query->empty()) query.reset();
    // Read once so that both default bounds come from the same instant and lie exactly one week
    // apart. The default end counts from now, even when the caller supplies timeMin.
    auto now = options_.now();
    std::string time_min = optional_string(args, "timeMin").value_or(rfc3339_utc(now));
    std::string time_max = optional_string(args, "timeMax")
                               .value_or(rfc3339_utc(now + std::chrono::seconds(kWeekSeconds)));
    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    // singleEvents expands recurring events into their occurrences, and the API accepts ordering
    // by startTime only with it. The times are encoded because they may hold colons and a plus
    // sign.
    std::string path =
        "/events?timeMin=" + url_encode(time_min) + "&timeMax=" + url_encode(time_max) +
        "&maxResults=" + std::to_string(max_results) + "&singleEvents=true&orderBy=startTime";
    if (query) path += "&q=" + url_encode(*query);
    auto answer = co_await google_json(*options_.client, "GET", options_.api_base + path, *token);
    if (!answer) co_return answer.error();
    // The pointer refers into the answer, which must stay alive through the loop. A missing or
    // empty list is an ordinary text result, not an error.
    const auto* items = (*answer)["items"].as_array();
    if (!items || items->empty()) co_return text_result("해당 기간에 일정이 없습니다.");
    std::vector<std::string> blocks;
    for (const auto& e : *items) {
        std::string block =
            fmt::format("ID: {}\n제목: {}\n시작: {}\n종료: {}\n상태: {}", string_member(e, "id"),
                        string_member(e, "summary", "(제목 없음)"), event_time(e["start"]),
                        event_time(e["end"]), string_member(e, "status"));
        block += non_empty_line(e["location"], "장소");
        blocks.push_back(std::move(block));
    }
    // The count is the number of events in this one answer, which maxResults limits; no further
    // page is requested.
    co_return text_result(
        fmt::format("일정 목록 ({}건):\n\n{}", items->size(), join(blocks, "\n\n---\n\n")));
}

runtime::Task<ToolOutcome> GoogleCalendarServer::get_event(ToolArguments args) const {
    auto event_id = required_string(args, "eventId", "eventId가 필요합니다");
    if (!event_id) co_return event_id.error();
    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    // The ID is encoded so that a slash or question mark in it cannot alter the request path.
    auto answer = co_await google_json(
        *options_.client, "GET", options_.api_base + "/events/" + url_encode(*event_id), *token);
    if (!answer) co_return answer.error();
    const auto& e = *answer;
    std::string text = fmt::format(
        "제목: {}\n시작: {}\n종료: {}\n상태: {}", string_member(e, "summary", "(제목 없음)"),
        event_time(e["start"]), event_time(e["end"]), string_member(e, "status"));
    text += non_empty_line(e["location"], "장소");
    text += non_empty_line(e["description"], "설명");
    text += non_empty_line(e["organizer"]["email"], "주최자");
    // The heading is written only when formatting produced at least one line, so an empty list
    // leaves no dangling title.
    if (e["attendees"].is_array()) {
        auto lines = format_attendees(e["attendees"]);
        if (!lines.empty()) text += "\n참석자:\n" + join(lines, "\n");
    }
    text += non_empty_line(e["htmlLink"], "링크");
    co_return text_result(std::move(text));
}

// The three mandatory fields are checked in order and the first missing one decides the error,
// before a token is requested or anything is sent.
runtime::Task<ToolOutcome> GoogleCalendarServer::create_event(ToolArguments args) const {
    auto summary = required_string(args, "summary", "summary가 필요합니다");
    if (!summary) co_return summary.error();
    auto start = required_string(args, "startDateTime", "startDateTime이 필요합니다");
    if (!start) co_return start.error();
    auto end = required_string(args, "endDateTime", "endDateTime이 필요합니다");
    if (!end) co_return end.error();
    // One zone serves both start and end.
    std::string zone = optional_string(args, "timeZone").value_or("Asia/Seoul");
    json::JsonValue body = json::JsonValue::object();
    body["summary"] = json::JsonValue(*summary);
    body["start"] = event_time_body(*start, zone);
    body["end"] = event_time_body(*end, zone);
    if (auto d = optional_string(args, "description")) body["description"] = json::JsonValue(*d);
    if (auto l = optional_string(args, "location")) body["location"] = json::JsonValue(*l);
    if (auto a = attendee_list(args)) body["attendees"] = std::move(*a);

    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    auto answer = co_await google_json(*options_.client, "POST", options_.api_base + "/events",
                                       *token, std::move(body));
    if (!answer) co_return answer.error();
    // By now the API has accepted the event, so an answer without an ID is still reported as
    // success, with "unknown" in its place.
    std::string id = string_member(*answer, "id", "unknown");
    std::string link = string_member(*answer, "htmlLink");
    NUVREL_LOG_INFO(kGoogleCalendarLog, "일정 생성 완료", {"event_id", id}, {"summary", *summary});
    co_return text_result(
        fmt::format("일정 생성 완료\nID: {}\n제목: {}\n링크: {}", id, *summary, link));
}

// Collects only the fields the caller gave and sends them with PATCH, which leaves the other
// fields of the event as they were.
runtime::Task<ToolOutcome> GoogleCalendarServer::update_event(ToolArguments args) const {
    auto event_id = required_string(args, "eventId", "eventId가 필요합니다");
    if (!event_id) co_return event_id.error();
    json::JsonValue patch = json::JsonValue::object();
    for (const char* key : {"summary", "description", "location"})
        if (auto v = optional_string(args, key)) patch[key] = json::JsonValue(*v);
    std::string zone = optional_string(args, "timeZone").value_or("Asia/Seoul");
    // The zone travels only inside a start or end time. A call with just eventId and timeZone
    // therefore builds an empty patch and is rejected below.
    if (auto s = optional_string(args, "startDateTime")) patch["start"] = event_time_body(*s, zone);
    if (auto e = optional_string(args, "endDateTime")) patch["end"] = event_time_body(*e, zone);
    if (auto a = attendee_list(args)) patch["attendees"] = std::move(*a);
    // Stops a request that would change nothing before a token is asked for.
    if (patch.size() == 0) co_return BuiltinError::invalid_argument("수정할 필드가 없습니다");

    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    auto answer = co_await google_json(*options_.client, "PATCH",
                                       options_.api_base + "/events/" + url_encode(*event_id),
                                       *token, std::move(patch));
    if (!answer) co_return answer.error();
    NUVREL_LOG_INFO(kGoogleCalendarLog, "일정 수정 완료", {"event_id", *event_id});
    // The title is taken from the answer, since the patch need not contain a summary.
    co_return text_result(fmt::format("일정 수정 완료\nID: {}\n제목: {}", *event_id,
                                      string_member(*answer, "summary", "(제목 없음)")));
}

runtime::Task<ToolOutcome> GoogleCalendarServer::delete_event(ToolArguments args) const {
    auto event_id = required_string(args, "eventId", "eventId가 필요합니다");
    if (!event_id) co_return event_id.error();
    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    // Uses google_send rather than google_json because a successful delete returns no body, and
    // parsing an empty text as JSON would turn the success into an error.
    auto answer = co_await google_send(
        *options_.client, "DELETE", options_.api_base + "/events/" + url_encode(*event_id), *token);
    if (!answer) co_return answer.error();
    NUVREL_LOG_INFO(kGoogleCalendarLog, "일정 삭제 완료", {"event_id", *event_id});
    co_return text_result(fmt::format("일정이 삭제되었습니다 (ID: {})", *event_id));
}

}  // namespace nuvrel_core::mcp::builtin
