/*
 * Fetches one URL into memory, driving libcurl one hop at a time. http_get puts each address
 * through check_update_url, performs the request, and then either stops or goes on to the redirect
 * target. One curl handle, one Transfer and one deadline serve all hops. While a request runs,
 * on_write fills the Transfer on the same thread and calls the caller's callbacks, so a slow
 * callback uses up the time limit.
 */
#include "framework/update/http_get.hpp"

#include <curl/curl.h>

#include <memory>

namespace nuvrel_app_lib {

namespace json = nuvrel_core::json;

namespace {

constexpr int kMaxRedirects = 5;

// Links http_get with on_write through CURLOPT_WRITEDATA. It borrows the handle and the options,
// so it must not outlive the http_get call that owns it.
struct Transfer {
    CURL* curl = nullptr;
    const HttpGetOptions* options = nullptr;
    std::string body;
    // Set by the first chunk of a non-redirect answer, so on_start runs once even after several
    // hops.
    bool started = false;
    // Tells the cap's abort apart from other failures; libcurl reports the abort only as a general
    // write error.
    bool too_large = false;
};

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl stops the transfer when the returned count differs from the bytes it handed over.
// Redirect bodies are therefore reported as consumed, though nothing is kept.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (is_redirect(status)) return n;  // a redirect's own body is not the file
    if (!t->started) {
        t->started = true;
        // Stays negative when the server sends no length, and on_start then gets nullopt.
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (t->options->on_start)
            t->options->on_start(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
    // Checked before appending, so the body never grows past the cap. With the default 1048576 and
    // 1048000 bytes held, a chunk of 576 still fits and one of 577 aborts.
    if (t->body.size() + n > t->options->max_bytes) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, n);
    if (t->options->on_chunk) t->options->on_chunk(n);
    return n;
}

struct UrlParts {
    std::string scheme;
    std::string host;  // an IPv6 address in brackets
};

// The scheme and host as libcurl itself reads them (lower-case scheme, normalised address).
std::optional<UrlParts> parts_of(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    // With no flags libcurl does not guess a missing scheme, so "example.com/x" fails here.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(u.get(), which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    if (!scheme || !host) return std::nullopt;
    return UrlParts{std::move(*scheme), std::move(*host)};
}

bool loopback_http(const UrlParts& parts) {
    return parts.scheme == "http" && (parts.host == "127.0.0.1" || parts.host == "[::1]");
}

}  // namespace

json::Result<void, std::string> check_update_url(const std::string& url, bool allow_loopback_http) {
    auto parts = parts_of(url);
    if (!parts) return json::unexpected(std::string("업데이트 주소를 읽을 수 없습니다"));
    if (parts->scheme == "https" || (allow_loopback_http && loopback_http(*parts))) return {};
    return json::unexpected("https가 아닌 주소에서는 업데이트를 받지 않습니다: " + parts->scheme +
                            "://" + parts->host);
}

bool is_loopback_http(const std::string& url) {
    auto parts = parts_of(url);
    return parts && loopback_http(*parts);
}

json::Result<std::string, std::string> http_get(const std::string& url,
                                                const HttpGetOptions& options) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return json::unexpected(std::string("HTTP 요청을 만들 수 없습니다"));
    Transfer t{curl.get(), &options, {}, false, false};
    // libcurl's own limit as a second fence; redirects are followed here, each one checked.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR,
                     options.allow_loopback_http ? "http,https" : "https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;

    std::string current = url;
    // The counter is the number of redirects already followed: requests run with 0 to 5, and a
    // redirect answer to the sixth request is the error.
    for (int redirects = 0;; ++redirects) {
        if (auto allowed = check_update_url(current, options.allow_loopback_http); !allowed)
            return json::unexpected(allowed.error());
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Must be caught here, because libcurl reads a timeout of 0 as no limit. Each hop gets
        // only what is left: after 12 of 30 seconds, the next one has 18.
        if (left.count() <= 0)
            return json::unexpected(std::string("다운로드 실패: ") +
                                    curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        curl_easy_setopt(curl.get(), CURLOPT_URL, current.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        CURLcode rc = curl_easy_perform(curl.get());
        // Looked at before rc, which would otherwise hide the reason behind the write error.
        if (t.too_large) return json::unexpected(std::string("응답이 너무 큽니다"));
        if (rc != CURLE_OK)
            return json::unexpected(std::string("다운로드 실패: ") + curl_easy_strerror(rc));
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (!is_redirect(status)) break;
        char* location = nullptr;
        // libcurl resolves a relative Location against the current URL. The string belongs to the
        // handle, so it is copied into `current` before the next request and never freed here.
        curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
        if (!location)
            return json::unexpected(std::string("다운로드 실패: 이동할 주소가 없습니다"));
        if (redirects == kMaxRedirects)
            return json::unexpected(std::string("다운로드 실패: ") +
                                    curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
        current = location;
    }
    // No body chunk arrived, so on_start has not run yet; the caller still gets its one call, with
    // size 0.
    if (!t.started && options.on_start) options.on_start(std::uint64_t{0});
    return std::move(t.body);
}

}  // namespace nuvrel_app_lib
