/*
 * Checks a web address and hands it to a launcher that opens it. open_in_browser runs
 * browser_url_refusal first, so a refused address never reaches the launcher. In both steps
 * nullopt means success and a string is the reason for failure, which open_in_browser prefixes.
 */
#include "platform/browser.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

namespace nuvrel_app_lib::platform {
namespace {

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::optional<std::string> browser_url_refusal(std::string_view url) {
    for (char c : url) {
        // The unsigned cast keeps UTF-8 bytes from 0x80 up from counting as negative and being
        // refused here.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return "URL에 공백이나 제어 문자가 있습니다";
    }
    const auto colon = url.find(':');
    // An empty URL has no colon, so url[0] is read only when it exists.
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(url[0])) ||
        !std::all_of(url.begin(), url.begin() + colon, is_scheme_char)) {
        return "절대 URL이 아닙니다";
    }
    const std::string scheme = lower(url.substr(0, colon));
    // "localhost:80" ends here, as its scheme reads as "localhost".
    if (scheme != "http" && scheme != "https") return "지원하지 않는 URL 스킴: " + scheme;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return "절대 URL이 아닙니다";
    rest.remove_prefix(2);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    std::string_view host = authority.substr(
        authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    if (host.empty() || host.front() == ':') return "URL에 호스트가 없습니다";
    return std::nullopt;
}

UrlLauncher default_url_launcher() {
    return [](const std::string& url) -> std::optional<std::string> {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
        // The message is copied before the GError that owns it is freed.
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return text;
    };
}

std::optional<std::string> open_in_browser(std::string_view url, const UrlLauncher& launcher) {
    if (auto refusal = browser_url_refusal(url)) return "브라우저 열기 실패: " + *refusal;
    if (auto failure = launcher(std::string(url))) return "브라우저 열기 실패: " + *failure;
    return std::nullopt;
}

}  // namespace nuvrel_app_lib::platform
