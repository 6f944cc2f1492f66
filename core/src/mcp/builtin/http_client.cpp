/*
 * Sends HTTP requests through libcurl without blocking the coroutine that asks for them.
 * HttpClient::send copies what the request needs into a job on a blocking thread, where perform
 * checks the input, sets up one curl handle and runs one hop at a time, building the next request
 * itself on a redirect. The curl callbacks fill a Transfer that is cleared before each hop. A
 * failure before the response head ends in an HttpError; a later one normally still gives a
 * response, with body_error set. The body stays raw bytes until HttpResponse::text decodes it.
 */
#include "mcp/builtin/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <mutex>

#include "json/excerpt.hpp"
#include "mcp/builtin/address_class.hpp"
#include "mcp/builtin/text.hpp"
#include "runtime/runtime.hpp"
#include "url/ascii.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

using nuvrel_core::url::iequals;

// curl's global setup has to be done before the first easy handle and is not thread-safe in every
// build. call_once makes concurrent blocking jobs wait until the first one has finished it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// CR and LF are trimmed only at the end, because curl hands over header lines with their line
// break still attached. A line of nothing but CR LF thus becomes empty, which is how on_header
// finds the end of a head.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The cast to unsigned char matters: passing a negative char to tolower is undefined behaviour.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What one hop of a transfer collects on the blocking thread.
struct Transfer {
    const HttpClientOptions* options = nullptr;
    // Shared with the awaiting task, which may be gone before the transfer ends; the shared
    // pointer keeps the flag alive for both sides.
    std::shared_ptr<std::atomic<bool>> abandoned;
    bool public_only = false;
    const AddressFilter* is_public = nullptr;
    bool blocked = false;  // a connection to an address that is not public was refused
    int status = 0;
    // Set at the blank line after a final status (200 or above). perform uses it to tell a request
    // without an answer from one whose body broke off.
    bool head_done = false;
    bool too_big = false;
    HttpHeaders headers;
    std::string body;

    // Clears only what belongs to a single answer. The options, the filter, the abandon flag and
    // `blocked` hold for the whole request.
    void next_hop() {
        status = 0;
        head_done = false;
        too_big = false;
        headers.clear();
        body.clear();
    }
};

// curl calls this once per header line, and a return value other than size * count would abort the
// transfer. Lines are kept in order, duplicates included; a line without a colon is ignored.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer (after an interim 1xx): start its head afresh.
        t->headers.clear();
        // For "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from index
        // 9 give 200. A status line without a space gives 0.
        t->head_done = false;
        auto sp = line.find(' ');
        t->status = sp == std::string_view::npos
                        ? 0
                        : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        return size * count;
    }
    if (trim_ows(line).empty()) {
        // An interim answer such as 100 also ends in a blank line, but the real head is still to
        // come, so it does not count as done.
        if (t->status >= 200) t->head_done = true;
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->headers.emplace_back(std::string(line.substr(0, colon)),
                                std::string(trim_ows(line.substr(colon + 1))));
    return size * count;
}

// Appends a chunk unless the total would exceed max_body_bytes. With a limit of 1000 and 900 bytes
// stored, a chunk of 100 fits and one of 101 is refused whole. Returning 0 for a chunk that has
// bytes makes curl stop with a write error, and the 900 bytes stay in `body`.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->body.size() + n > t->options->max_body_bytes) {
        t->too_big = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// A nonzero return makes curl abort the transfer. Relaxed order is enough because the flag guards
// no other data.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->abandoned->load(std::memory_order_relaxed) ? 1 : 0;
}

// Every socket close-on-exec; with `public_only`, a connection only to a public address.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    // The address here is the resolved one that curl is about to connect to, so the check holds
    // whatever the host name looks like and whatever an earlier lookup returned. A host may have
    // several addresses, and each new socket is checked for itself.
    if (t->public_only && !(*t->is_public)(&address->addr)) {
        t->blocked = true;
        return CURL_SOCKET_BAD;
    }
    // curl leaves socket creation entirely to this callback, so family, type and protocol must be
    // passed on as given. Setting SOCK_CLOEXEC in the same call leaves no moment in which a child
    // process started by another thread could inherit the socket.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return iequals(h.first, name); });
}

// Removes every header whose name matches, repeated ones too, ignoring case.
void drop_headers(HttpHeaders& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const auto& h) {
        return std::any_of(names.begin(), names.end(),
                           [&](std::string_view name) { return iequals(h.first, name); });
    });
}

// Owns one curl URL handle. Copying an object would free the handle twice, so keep it local. Call
// part() only after parse() has returned true.
struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
    // With flags 0 curl wants an absolute URL with a scheme it supports, so a bare host or a
    // relative path fails. A handle that could not be allocated fails here as well.
    bool parse(const std::string& url) {
        return handle && curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    }
    // A part that the URL does not have comes back as an empty string. curl allocates the text, so
    // it is copied and then released with curl_free, which accepts null.
    std::string part(CURLUPart which, unsigned flags = 0) const {
        char* text = nullptr;
        std::string out;
        if (curl_url_get(handle, which, &text, flags) == CURLUE_OK && text) out = text;
        curl_free(text);
        return out;
    }
};

// The scheme of an absolute URL that curl can parse, or none.
std::optional<std::string> url_scheme(const std::string& url) {
    CurlUrl u;
    if (!u.parse(url)) return std::nullopt;
    std::string scheme = u.part(CURLUPART_SCHEME);
    if (scheme.empty()) return std::nullopt;
    return scheme;
}

bool is_web_scheme(const std::optional<std::string>& scheme) {
    return scheme && (iequals(*scheme, "http") || iequals(*scheme, "https"));
}

// Scheme, host and port: credentials sent to one origin are not handed to another.
std::string origin_of(const std::string& url) {
    CurlUrl u;
    if (!u.parse(url)) return {};
    return lower(u.part(CURLUPART_SCHEME)) + "://" + lower(u.part(CURLUPART_HOST)) + ":" +
           u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// A proxy named in the environment hides where a request really goes.
bool proxy_configured() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Owns the header list of one hop. curl keeps only the pointer it is given, so the list must
// outlive the transfer.
struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// Other 3xx codes, such as 300 and 304, go back to the caller as ordinary responses.
bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The next hop of a redirect, as browsers and curl's defaults do it: after 303 a GET without
// body (a HEAD stays a HEAD), after 301 or 302 a POST becomes such a GET; 307 and 308 keep
// method and body. Authorization and cookies stay with the origin they were meant for.
HttpRequest redirected(const HttpRequest& from, int status, std::string location) {
    HttpRequest next = from;
    next.url = std::move(location);
    // Examples: a PUT answered with 303 becomes a GET, a PUT answered with 302 stays a PUT with
    // its body, and a POST answered with 307 is sent again as a POST.
    const bool to_get = (status == 303 && from.method != "HEAD") ||
                        ((status == 301 || status == 302) && from.method == "POST");
    if (to_get) {
        next.method = "GET";
        next.body.reset();
        // These headers describe the body that was just dropped and would be wrong on a request
        // without one.
        drop_headers(next.headers, {"Content-Type", "Content-Length", "Content-Encoding"});
    }
    // The comparison is with the previous hop, and `next` starts as a copy of it. Once credentials
    // are dropped they stay dropped, even if a later redirect leads back to the first origin.
    if (origin_of(next.url) != origin_of(from.url))
        drop_headers(next.headers, {"Authorization", "Cookie", "Proxy-Authorization"});
    return next;
}

// One request on the handle, without following redirects; the options that every hop shares
// are set already. `limit` is what is left of the whole request's time.
CURLcode perform_hop(CURL* curl, const HttpRequest& hop, Transfer& t,
                     std::optional<std::chrono::milliseconds> limit) {
    CurlList headers;
    // In curl's header syntax "Name:" removes a header and "Name;" sends it with an empty value,
    // hence the two forms.
    for (const auto& [name, value] : hop.headers)
        headers.add(value.empty() ? name + ";" : name + ": " + value);
    // Keeps curl from sending "Expect: 100-continue" and waiting for an interim answer before
    // larger bodies.
    headers.add("Expect:");
    // curl would otherwise label the body application/x-www-form-urlencoded, which the caller
    // never asked for.
    if (hop.body && !has_header(hop.headers, "Content-Type")) headers.add("Content-Type:");

    curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);  // forgets the previous hop's body and method
    // A method name set for the previous hop would stay on the handle and override the GET that a
    // redirect may have switched to.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    // curl reads a timeout of 0 as no timeout at all, so the value is kept at 1 ms or more.
    if (limit)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(1, limit->count())));
    if (hop.body) {
        // The explicit size lets a body contain zero bytes; without it curl would measure the data
        // with strlen.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(hop.body->size()));
        // curl does not copy this data, so `hop` must stay unchanged until curl_easy_perform
        // returns. Setting it also switches the handle to POST, which is why other methods are
        // named explicitly on the next line.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, hop.body->data());
        if (hop.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else if (hop.method == "POST") {
        // A POST without a body still has to be a POST: empty data with size 0 makes curl send it
        // with a content length of 0.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        headers.add("Content-Type:");
    } else if (hop.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    // Set only now because the branches above may still add to the list.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    t.next_hop();
    CURLcode rc = curl_easy_perform(curl);
    // The list is freed when this function returns, while the handle lives on for the next hop and
    // must not keep a pointer to it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    return rc;
}

// Runs on a blocking thread and returns when the request is finished, failed or abandoned. Invalid
// input is rejected before curl is touched. Responses and errors carry the URL first asked for,
// not that of the hop that was reached.
json::Result<HttpResponse, HttpError> perform(const HttpClientOptions& options,
                                              const AddressFilter& is_public,
                                              const HttpRequest& request,
                                              std::shared_ptr<std::atomic<bool>> abandoned) {
    auto fail = [&](HttpError::Kind kind) {
        return json::unexpected(HttpError{kind, request.url});
    };
    if (!is_web_scheme(url_scheme(request.url))) return fail(HttpError::Kind::Builder);
    // curl writes header strings to the connection as they are, so a line break inside a value
    // would start a new header line. Names and values are therefore checked before they are
    // joined.
    for (const auto& [name, value] : request.headers)
        if (!valid_header_name(name) || !valid_header_value(value))
            return fail(HttpError::Kind::Builder);
    // A method has the same grammar as a header name, an HTTP token, so the same check serves
    // both.
    if (request.method.empty() || !valid_header_name(request.method))
        return fail(HttpError::Kind::Builder);
    if (options.user_agent && !valid_header_value(*options.user_agent))
        return fail(HttpError::Kind::Builder);
    // Through a proxy the socket callback would see the proxy's address instead of the target's,
    // and the public-address check would say nothing about the target.
    if (request.public_only && proxy_configured()) return fail(HttpError::Kind::NotPublic);

    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return fail(HttpError::Kind::Builder);
    // Releases the handle on every return path below.
    std::unique_ptr<CURL, void (*)(CURL*)> guard(curl, curl_easy_cleanup);

    Transfer t;
    t.options = &options;
    t.abandoned = std::move(abandoned);
    t.public_only = request.public_only;
    t.is_public = &is_public;

    // Redirects are followed here, hop by hop, so that the method and body of each hop follow
    // its status and every hop's address is checked like the first.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops curl from using signals for timeouts, which does not work in a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (options.user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent->c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // curl calls the progress function only when this is 0; without it an abandoned transfer would
    // run on to its end.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);

    // Fixed once, before the first hop, so redirects share a single time budget: with a timeout of
    // 30 s and a first hop of 12 s, the second gets at most about 18 s. The steady clock does not
    // move when the system time is changed.
    const auto deadline = options.timeout
                              ? std::optional(std::chrono::steady_clock::now() + *options.timeout)
                              : std::nullopt;
    HttpRequest hop = request;
    for (long redirects = 0;; ++redirects) {
        std::optional<std::chrono::milliseconds> limit;
        if (deadline) {
            limit = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (limit->count() <= 0) return fail(HttpError::Kind::Request);
        }
        CURLcode rc = perform_hop(curl, hop, t, limit);
        if (rc != CURLE_OK) {
            // Tested first, because to curl a refused socket is only a failed connection and would
            // otherwise be reported as an ordinary request error.
            if (t.blocked) return fail(HttpError::Kind::NotPublic);
            // No head of this hop, even after a redirect's head: the request got no answer.
            if (!t.head_done) return fail(HttpError::Kind::Request);
            // The head arrived but the body did not complete, for instance through a timeout, a
            // lost connection or the size limit. The caller gets status, headers and the bytes so
            // far, with body_error marking them as incomplete. This also applies to a redirect
            // answer, which is then not followed.
            HttpResponse response;
            response.url = request.url;
            response.status = t.status;
            response.headers = std::move(t.headers);
            response.body = std::move(t.body);
            response.body_error = HttpError{HttpError::Kind::Body, request.url};
            return response;
        }
        char* location = nullptr;
        // With following switched off, curl reports here the target it would have gone to, with a
        // relative Location already made absolute. The string belongs to the handle, so it is
        // copied before the next transfer. A redirect status without a Location is returned as a
        // normal response.
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (is_followed_redirect(t.status) && location) {
            std::string next(location);
            // `redirects` counts those already followed: with max_redirects 5 the sixth redirect
            // fails, after six requests, and with 0 the first one does. A target outside http and
            // https ends the request too.
            if (redirects >= options.max_redirects || !is_web_scheme(url_scheme(next)))
                return fail(HttpError::Kind::Redirect);
            hop = redirected(hop, t.status, std::move(next));
            // Stops between hops, so that no further request goes out for a caller that is gone.
            if (t.abandoned->load(std::memory_order_relaxed)) return fail(HttpError::Kind::Request);
            continue;
        }
        HttpResponse response;
        response.url = request.url;
        response.status = t.status;
        response.headers = std::move(t.headers);
        response.body = std::move(t.body);
        return response;
    }
}

// Takes the value after "charset=", cuts it at the next semicolon and strips blanks and one pair
// of quotes, all in lower case: text/html; Charset="UTF-8"; x=y gives utf-8. Empty means that no
// charset was named.
std::string charset_of(const std::optional<std::string>& content_type) {
    if (!content_type) return {};
    std::string ct = lower(*content_type);
    auto pos = ct.find("charset=");
    if (pos == std::string::npos) return {};
    std::string value = ct.substr(pos + 8);
    auto end = value.find(';');
    if (end != std::string::npos) value.resize(end);
    value = std::string(trim_ows(value));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

// windows-1252 bytes 0x80-0x9F; 0 where the WHATWG table keeps the C1 control.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80-0x9F the byte value is itself the code point: 0xE9 becomes U+00E9, written as two
// bytes of UTF-8.
std::string decode_single_byte(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        char32_t c = b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b;
        append_utf8(out, c);
    }
    return out;
}

// Malformed input never fails: a lone surrogate and an odd last byte each become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool little) {
    std::string out;
    std::size_t i = 0;
    auto unit = [&](std::size_t k) {
        auto a = static_cast<unsigned char>(bytes[k]), b = static_cast<unsigned char>(bytes[k + 1]);
        return static_cast<char32_t>(little ? (a | (b << 8)) : ((a << 8) | b));
    };
    while (i + 1 < bytes.size()) {
        char32_t u = unit(i);
        i += 2;
        // Example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If
        // the second unit is not a low surrogate, `i` stays in front of it and the next round
        // decodes it on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
            char32_t v = unit(i);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                i += 2;
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                continue;
            }
        }
        append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    if (i < bytes.size()) append_utf8(out, 0xFFFD);
    return out;
}

}  // namespace

// Gives a fixed phrase for the kind, followed by an excerpt of the URL if there is one.
std::string HttpError::description() const {
    std::string text;
    switch (kind) {
        case Kind::Builder:
            text = "builder error";
            break;
        case Kind::Request:
            text = "error sending request";
            break;
        case Kind::Redirect:
            text = "error following redirect";
            break;
        case Kind::Body:
            text = "request or response body error";
            break;
        case Kind::Decode:
            text = "error decoding response body";
            break;
        case Kind::NotPublic:
            text = "error connecting to an address that is not public";
            break;
    }
    if (!url.empty()) text += " for url (" + json::excerpt(url) + ")";
    return text;
}

// Compares names without regard to case and returns the first match, so of a repeated header such
// as Set-Cookie only the first value is seen here.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

// A byte order mark beats the declared charset and is left out of the text. The Content-Type
// decides next, and an absent or unknown charset is read as UTF-8 with invalid bytes replaced. The
// work is repeated on each call, as nothing is cached.
std::string HttpResponse::text() const {
    std::string_view b = body;
    if (b.starts_with("\xEF\xBB\xBF")) return decode_utf8_lossy(b.substr(3));
    if (b.starts_with("\xFF\xFE")) return decode_utf16(b.substr(2), true);
    if (b.starts_with("\xFE\xFF")) return decode_utf16(b.substr(2), false);
    std::string charset = charset_of(header("content-type"));
    // Plain "utf-16" without a byte order mark is read as little-endian, as the WHATWG encoding
    // standard does.
    if (charset == "utf-16le" || charset == "utf-16") return decode_utf16(b, true);
    if (charset == "utf-16be") return decode_utf16(b, false);
    // These labels all use the windows-1252 table, also following WHATWG, where iso-8859-1 and
    // ascii are only other names for it.
    static const char* kSingleByte[] = {"windows-1252", "iso-8859-1", "latin1", "us-ascii",
                                        "ascii",        "iso_8859-1", "l1",     "cp1252"};
    for (const char* label : kSingleByte)
        if (charset == label) return decode_single_byte(b);
    return decode_utf8_lossy(b);
}

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options, AddressFilter is_public) {
    return std::make_shared<HttpClient>(std::move(options), std::move(is_public));
}

// The coroutine is suspended while a blocking thread does the transfer. Dropping it does not stop
// that thread at once: the flag is raised, and the job notices at curl's next progress call or
// between two hops.
runtime::Task<json::Result<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    // If this task is dropped mid-transfer, the blocking job sees the flag and stops.
    struct AbandonOnExit {
        std::shared_ptr<std::atomic<bool>> flag;
        bool finished = false;
        ~AbandonOnExit() {
            if (!finished) flag->store(true);
        }
    } on_exit{abandoned};
    // The job owns copies of the options and the filter instead of using `this`, because it can
    // outlive both the task and the client.
    auto job = [options = options_, is_public = is_public_, request = std::move(request),
                abandoned] { return perform(options, is_public, request, abandoned); };
    auto result = co_await runtime::spawn_blocking(std::move(job));
    // Reached only when the job has delivered its result; if the coroutine is destroyed while
    // suspended, the destructor finds false here and raises the flag.
    on_exit.finished = true;
    co_return result;
}

// Accepts an HTTP token: letters, digits and the listed punctuation, at least one character.
// Space, colon and line breaks are thereby excluded.
bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c)) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
    }
    return true;
}

// Rejects control characters, including CR, LF and NUL, but allows tab and bytes from 0x80 up. An
// empty value is valid; perform_hop has a separate form for it.
bool valid_header_value(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// Rebuilds the URL from scheme, host, explicit port and path only, so user name, password, query
// and fragment do not reach the log. Text that cannot be parsed gives an empty string rather than
// the raw input.
std::string url_for_log(const std::string& url) {
    CurlUrl u;
    if (!u.parse(url)) return {};
    std::string out = u.part(CURLUPART_SCHEME) + "://" + u.part(CURLUPART_HOST);
    if (std::string port = u.part(CURLUPART_PORT); !port.empty()) out += ":" + port;
    return out + u.part(CURLUPART_PATH);
}

// Gives "404 Not Found" for 404, and for a code outside the table, such as 299, "299 <unknown
// status code>".
std::string status_text(int status) {
    static const std::pair<int, const char*> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return std::to_string(status) + " " + phrase;
    return std::to_string(status) + " <unknown status code>";
}

}  // namespace nuvrel_core::mcp::builtin
