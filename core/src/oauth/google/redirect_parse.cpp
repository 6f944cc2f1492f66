/*
 * Turns the bytes of a request head into target, host and query members, and renders the page that
 * answers it. Parsing first makes the text valid UTF-8, then takes the target from the request
 * line, looks through the headers for the host and splits the query. Malformed input leaves
 * members empty and raises no error, so judging the result is up to the caller. The choice of page
 * and status depends only on whether an error is present.
 */
#include <cctype>
#include <initializer_list>
#include <string>

#include "mcp/builtin/text.hpp"
#include "oauth/google/redirect.hpp"
#include "url/ascii.hpp"
#include "url/decode.hpp"

// The request parser and the answer pages, apart from the socket work so that the fuzz
// target can take them alone.
namespace nuvrel_core::oauth::google {
namespace {

// Spelled out because std::isspace depends on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// For "GET /?code=x HTTP/1.1" this gives "/?code=x". Leading and repeated spaces are skipped, and
// a line with fewer than two words gives an empty view.
std::string_view second_word(std::string_view line) {
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < line.size() && is_space(line[i]))
            ++i;
    };
    auto skip_word = [&] {
        while (i < line.size() && !is_space(line[i]))
            ++i;
    };
    skip_space();
    skip_word();
    skip_space();
    std::size_t start = i;
    skip_word();
    return line.substr(start, i - start);
}

std::string decoded_value(std::string_view raw) {
    std::string v = url::percent_decode(raw);
    // The check has to follow the decoding: "%FF" is plain ASCII before it and an invalid byte
    // after it.
    return mcp::builtin::is_valid_utf8(v) ? v : std::string();
}

void apply_query(std::string_view query, RedirectQuery& out) {
    while (true) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // Only the first '=' separates, so "code=a=b" has the value "a=b", and a piece without one
        // has an empty value.
        auto eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        // Keys are compared undecoded. A bare "error" still sets the optional, and its presence,
        // not its text, is what makes the request a failure.
        if (key == "code")
            out.code = decoded_value(value);
        else if (key == "state")
            out.state = decoded_value(value);
        else if (key == "error")
            out.error = decoded_value(value);
        // Tested after the piece is handled, so the last one, which has no '&' behind it, is not
        // lost.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
}

const char kPageHead[] =
    "<!DOCTYPE html><html><body "
    "style=\"font-family:sans-serif;text-align:center;padding:60px\">";

// The pages are appended piece by piece: g++ 12 misreads `string + ...` chains as writing past
// the string.
std::string page(std::initializer_list<std::string_view> parts) {
    std::string out = kPageHead;
    for (std::string_view part : parts)
        out += part;
    return out;
}

std::string success_page() {
    const std::string indent(16, ' ');
    return page({"\n", indent, "<h2>인증 완료!</h2><p>Nuvrel로 돌아가세요.</p>\n", indent,
                 "<p>이 창은 자동으로 닫힙니다.</p>\n", indent,
                 "<script>setTimeout(()=>window.close(),2000)</script></body></html>"});
}

std::string failure_page(std::string_view error) {
    const std::string indent(20, ' ');
    // The error text comes from the request's URL, so unescaped markup in it would become part of
    // the page.
    return page({"\n", indent, "<h2>인증 실패</h2><p>", html_escape(error), "</p>\n", indent,
                 "<p>이 창을 닫아도 됩니다.</p></body></html>"});
}

}  // namespace

std::string html_escape(std::string_view text) {
    std::string out;
    // Going byte by byte suits UTF-8, because these ASCII characters do not occur inside longer
    // sequences. A single pass also keeps its own output from being escaped again: "<" becomes
    // "&lt;", not "&amp;lt;".
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

RedirectRequest parse_redirect_request(std::string_view bytes) {
    RedirectRequest out;
    // The views below point into this string, so it must live until the function ends.
    std::string text = mcp::builtin::decode_utf8_lossy(bytes);
    std::string_view rest = text;
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.target = std::string(second_word(line));

    // Header lines up to the blank line; the first Host wins.
    while (lf != std::string_view::npos) {
        // lf is the end of the previous line, and this steps past it. A last header without a
        // newline is still examined before the loop stops.
        rest.remove_prefix(lf + 1);
        lf = rest.find('\n');
        std::string_view header = rest.substr(0, lf);
        if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
        if (header.empty()) break;
        auto colon = header.find(':');
        if (colon != std::string_view::npos && !out.host &&
            url::iequals(header.substr(0, colon), "host"))
            out.host = std::string(trim(header.substr(colon + 1)));
    }

    std::string_view target = out.target;
    auto q = target.find('?');
    if (q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        // A second '?' ends the query: "/?code=a?x" is read as "code=a".
        query = query.substr(0, query.find('?'));
        apply_query(query, out.query);
    }
    return out;
}

std::string redirect_answer(const RedirectQuery& query) {
    bool failed = query.error.has_value();
    std::string body = failed ? failure_page(*query.error) : success_page();
    // Content-Length has to count bytes, not characters, and size() does so for the Korean text in
    // the pages.
    return std::string("HTTP/1.1 ") + (failed ? "400 Bad Request" : "200 OK") +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace nuvrel_core::oauth::google
