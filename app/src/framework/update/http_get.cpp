#include "framework/update/http_get.hpp"

#include <curl/curl.h>

#include <memory>

namespace nuvrel_app_lib {

namespace json = nuvrel_core::json;

namespace {

struct Transfer {
    CURL* curl = nullptr;
    const HttpGetOptions* options = nullptr;
    std::string body;
    bool started = false;
    bool too_large = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (!t->started) {
        t->started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (t->options->on_start)
            t->options->on_start(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
    if (t->body.size() + n > t->options->max_bytes) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, n);
    if (t->options->on_chunk) t->options->on_chunk(n);
    return n;
}

}  // namespace

json::Result<std::string, std::string> http_get(const std::string& url,
                                                const HttpGetOptions& options) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return json::unexpected(std::string("HTTP 요청을 만들 수 없습니다"));
    Transfer t{curl.get(), &options, {}, false, false};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(options.timeout).count()));
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(curl.get());
    if (t.too_large) return json::unexpected(std::string("응답이 너무 큽니다"));
    if (rc != CURLE_OK)
        return json::unexpected(std::string("다운로드 실패: ") + curl_easy_strerror(rc));
    if (!t.started && options.on_start) options.on_start(std::uint64_t{0});
    return std::move(t.body);
}

}  // namespace nuvrel_app_lib
