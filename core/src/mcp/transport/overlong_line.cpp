/*
 * Finds the JSON-RPC id of a line of which just the start and the end are held. Incoming bytes
 * collect in two buffers; when the id is asked for, a forward scan walks the members in the first
 * one, and if that gives no usable id, a backward scan reads the last member in the second.
 * Neither scan is a full JSON parser: each gives none on what it does not expect, and the token it
 * finds goes to the JSON reader.
 */
#include "mcp/transport/overlong_line.hpp"

#include <algorithm>
#include <cctype>

#include "json/reader.hpp"

namespace nuvrel_core::mcp::transport {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t skip_blanks(std::string_view s, std::size_t at) {
    while (at < s.size() && is_blank(s[at]))
        ++at;
    return at;
}

// The end of the string that opens at `at`, or npos when `s` ends first.
std::size_t string_end(std::string_view s, std::size_t at) {
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        // The character after a backslash is skipped unread, so the middle quote of "a\"b" does
        // not end the string.
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// The end of the value that starts at `at`, or npos when `s` ends first or it is no value.
std::size_t value_end(std::string_view s, std::size_t at) {
    if (at >= s.size()) return std::string_view::npos;
    if (s[at] == '"') return string_end(s, at);
    if (s[at] != '{' && s[at] != '[') {
        std::size_t i = at;
        while (i < s.size() && !is_blank(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']')
            ++i;
        // A bare value that touches the end of `s` may be cut short (12 out of 1234), so it counts
        // as a value only when a delimiter follows.
        return i == s.size() || i == at ? std::string_view::npos : i;
    }
    int depth = 0;
    for (std::size_t i = at; i < s.size(); ++i) {
        const char c = s[i];
        // Strings are jumped over whole, so brackets inside them leave the depth alone; the step
        // back lets the loop's ++i land just past the closing quote.
        if (c == '"') {
            i = string_end(s, i);
            if (i == std::string_view::npos) return i;
            --i;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Whether the quote at `at` ends a string rather than being escaped inside one.
bool unescaped(std::string_view s, std::size_t at) {
    // Backslashes pair up: after two of them the quote is real, after one or three it is escaped.
    std::size_t backslashes = 0;
    while (at > backslashes && s[at - 1 - backslashes] == '\\')
        ++backslashes;
    return backslashes % 2 == 0;
}

// The start of the string whose closing quote is at `close`, or npos.
std::size_t string_start(std::string_view s, std::size_t close) {
    for (std::size_t i = close; i-- > 0;)
        if (s[i] == '"' && unescaped(s, i)) return i;
    return std::string_view::npos;
}

std::size_t skip_blanks_back(std::string_view s, std::size_t end) {
    while (end > 0 && is_blank(s[end - 1]))
        --end;
    return end;
}

// Parsing decodes escapes in a string id and turns away a malformed token that the backward scan
// lets through, such as 1-2.
std::optional<JsonRpcId> id_of(std::optional<std::string_view> token) {
    if (!token) return std::nullopt;
    auto value = json::parse(*token);
    if (!value) return std::nullopt;
    return JsonRpcId::from_json(*value);
}

}  // namespace

std::optional<std::string_view> leading_id_token(std::string_view head) {
    std::size_t at = skip_blanks(head, 0);
    if (at >= head.size() || head[at] != '{') return std::nullopt;
    ++at;
    for (;;) {
        at = skip_blanks(head, at);
        if (at >= head.size() || head[at] != '"') return std::nullopt;
        const std::size_t key_end = string_end(head, at);
        if (key_end == std::string_view::npos) return std::nullopt;
        const std::string_view key = head.substr(at, key_end - at);
        at = skip_blanks(head, key_end);
        if (at >= head.size() || head[at] != ':') return std::nullopt;
        at = skip_blanks(head, at + 1);
        // A nested value is stepped over as one piece, so an "id" inside it is not mistaken for
        // the top-level one. A value that outruns `head` ends the search.
        const std::size_t end = value_end(head, at);
        if (end == std::string_view::npos) return std::nullopt;
        if (key == R"("id")") return head.substr(at, end - at);
        at = skip_blanks(head, end);
        if (at >= head.size() || head[at] != ',') return std::nullopt;
        ++at;
    }
}

std::optional<std::string_view> trailing_id_token(std::string_view tail) {
    std::size_t end = skip_blanks_back(tail, tail.size());
    if (end == 0 || tail[end - 1] != '}') return std::nullopt;
    // The id must stand right before the closing brace. For {"result":{"id":5}} the character here
    // is another brace, which is no token, so the nested id is refused.
    end = skip_blanks_back(tail, end - 1);
    if (end == 0) return std::nullopt;
    std::size_t start;
    if (tail[end - 1] == '"') {
        start = string_start(tail, end - 1);
        if (start == std::string_view::npos) return std::nullopt;
    } else {
        start = end;
        while (start > 0 &&
               (std::isalnum(static_cast<unsigned char>(tail[start - 1])) ||
                tail[start - 1] == '-' || tail[start - 1] == '+' || tail[start - 1] == '.'))
            --start;
        if (start == end) return std::nullopt;
    }
    const std::string_view token = tail.substr(start, end - start);
    std::size_t at = skip_blanks_back(tail, start);
    if (at == 0 || tail[at - 1] != ':') return std::nullopt;
    at = skip_blanks_back(tail, at - 1);
    constexpr std::string_view kKey = R"("id")";
    // In {"result":1,"id":7} the token is 7, and stepping back over the colon must reach the
    // quoted key, with a comma or opening brace before it.
    if (at < kKey.size() || tail.substr(at - kKey.size(), kKey.size()) != kKey ||
        !unescaped(tail, at - kKey.size()))
        return std::nullopt;
    at = skip_blanks_back(tail, at - kKey.size());
    if (at == 0 || (tail[at - 1] != ',' && tail[at - 1] != '{')) return std::nullopt;
    return token;
}

void OverlongLine::add(std::string_view bytes) {
    size_ += bytes.size();
    if (head_.size() < kEndBytes) {
        const std::size_t n = std::min(bytes.size(), kEndBytes - head_.size());
        head_.append(bytes.substr(0, n));
    }
    if (bytes.size() >= kEndBytes) {
        tail_.assign(bytes.substr(bytes.size() - kEndBytes));
        return;
    }
    tail_.append(bytes);
    // Trimming waits until the tail passes twice kEndBytes, so small pieces do not shift the
    // buffer each time: 120 KiB plus 10 KiB is cut to the last 64 KiB.
    if (tail_.size() > 2 * kEndBytes) tail_.erase(0, tail_.size() - kEndBytes);
}

std::optional<JsonRpcId> OverlongLine::response_id() const {
    if (auto id = id_of(leading_id_token(head_))) return id;
    return id_of(trailing_id_token(tail_));
}

}  // namespace nuvrel_core::mcp::transport
