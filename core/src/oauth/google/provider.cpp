/*
 * Runs Google's authorization-code sign-in from start to end and maintains the tokens afterwards.
 * A sign-in looks up the client registration, opens a listener, sends the browser to a URL that
 * names it, checks the returned state and then trades the code and verifier for tokens. Refresh
 * posts to the same token endpoint and shares the answer parser. Both finish with an e-mail lookup
 * whose failure does not fail them. The methods are const and store no tokens in the object, so
 * keeping the result is the caller's task.
 */
#include "oauth/google/provider.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <fstream>
#include <sstream>

#include "json/reader.hpp"
#include "json/schema.hpp"
#include "log/log.hpp"
#include "mcp/builtin/helpers.hpp"
#include "mcp/builtin/http_client.hpp"
#include "model/paths.hpp"
#include "oauth/google/pkce.hpp"
#include "oauth/google/redirect.hpp"
#include "oauth/manager.hpp"

#ifndef NUVREL_GOOGLE_CLIENT_ID
#define NUVREL_GOOGLE_CLIENT_ID ""
#endif
#ifndef NUVREL_GOOGLE_CLIENT_SECRET
#define NUVREL_GOOGLE_CLIENT_SECRET ""
#endif

namespace nuvrel_core::oauth::google {
namespace {

constexpr const char* kProviderLog = "nuvrel_core::oauth::google";
using mcp::builtin::HttpClient;
using mcp::builtin::HttpRequest;
using mcp::builtin::url_encode;

// The file's registration; none when it does not exist, the reason when it cannot be used.
json::Result<std::optional<model::GoogleClientCredentials>, std::string> read_client_file(
    const std::filesystem::path& path) {
    struct stat st {};
    // A failed stat gives an empty optional and not an error, so the caller falls back to the
    // build settings with no problem to report.
    if (::stat(path.c_str(), &st) != 0) return std::optional<model::GoogleClientCredentials>();
    std::ifstream in(path, std::ios::binary);
    // The directory test is needed besides the stream test, because opening a directory for
    // reading can succeed on Linux and fail only at the first read.
    if (!in || S_ISDIR(st.st_mode)) return json::unexpected(std::string("읽을 수 없는 파일"));
    std::ostringstream content;
    content << in.rdbuf();
    auto parsed = json::read<model::GoogleClientCredentials>(content.str());
    if (!parsed) return json::unexpected(parsed.error().display());
    return std::optional<model::GoogleClientCredentials>(std::move(*parsed));
}

// The path as the user would type it: the home folder as "~".
std::string shown_path(const std::filesystem::path& path) {
    auto home = model::home_dir().lexically_normal().string();
    auto text = path.lexically_normal().string();
    // The slash in the prefix keeps sibling folders apart: with home "/home/me", "/home/me/x" is
    // shown as "~/x", while "/home/men/x" stays whole.
    if (!home.empty() && home != "/" && text.starts_with(home + "/"))
        return "~" + text.substr(home.size());
    return text;
}

// Keys and values are both encoded, so that a '&' or '=' inside a secret is not taken for a
// separator. The views are read before the call returns, which is why temporaries may be passed in
// the list.
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string body;
    for (const auto& [k, v] : fields) {
        if (!body.empty()) body += '&';
        body += url_encode(k);
        body += '=';
        body += url_encode(v);
    }
    return body;
}

HttpRequest form_post(const std::string& url, std::string body) {
    HttpRequest r{.method = "POST", .url = url};
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    r.body = std::move(body);
    return r;
}

// The token-answer rules shared by the code exchange and the refresh.
OAuthResult<OAuthTokens> read_token_answer(std::string_view body, bool take_refresh_token,
                                           std::int64_t now) {
    auto parsed = json::parse(body);
    if (!parsed) return json::unexpected(OAuthError::token_exchange(parsed.error().display()));
    const auto& v = *parsed;
    const auto* access = v["access_token"].as_string();
    // The access token is the one member the answer must have; the others below have a fallback or
    // may be absent.
    if (!access) return json::unexpected(OAuthError::token_exchange("access_token 누락"));
    OAuthTokens t;
    t.access_token = *access;
    // The code exchange passes true. A refresh passes false and puts back the token it sent, so a
    // refresh_token in that answer is not used.
    if (take_refresh_token)
        if (const auto* r = v["refresh_token"].as_string()) t.refresh_token = *r;
    // An hour is assumed when expires_in is missing, negative or not an integer. With now at
    // 1700000000 and expires_in 3599, expires_at becomes 1700003599, an absolute time in seconds.
    std::uint64_t expires_in = 3600;
    if (const auto& e = v["expires_in"]; e.is_u64() || (e.is_i64() && *e.as_i64() >= 0))
        expires_in = *e.as_u64();
    t.expires_at = static_cast<std::uint64_t>(now) + expires_in;
    if (const auto* s = v["scope"].as_string()) t.granted_scopes = split_scopes(*s);
    return t;
}

}  // namespace

// The settings are copied, so later changes to the caller's object do not reach this provider. The
// scopes are fixed here, and authorization_url() asks for all of them at once.
GoogleOAuthProvider::GoogleOAuthProvider(const OAuthSettings& settings)
    : settings_(settings),
      scopes_{"https://www.googleapis.com/auth/gmail.readonly",
              "https://www.googleapis.com/auth/calendar",
              "https://www.googleapis.com/auth/drive.file"} {}

GoogleOAuthProvider::Registration GoogleOAuthProvider::registration() const {
    auto file = read_client_file(settings_.config_dir / "oauth" / "google-client.json");
    // A file that parses supplies both id and secret, so the two are not mixed with the build
    // settings. When it exists but cannot be used, the build settings apply and the reason travels
    // along for the error text.
    if (file && *file) return {(*file)->client_id, (*file)->client_secret, {}};
    return {NUVREL_GOOGLE_CLIENT_ID, NUVREL_GOOGLE_CLIENT_SECRET, file ? "" : file.error()};
}

std::optional<OAuthError> GoogleOAuthProvider::missing_registration(const Registration& r) const {
    // The id alone decides. A problem with the file is shown only when no id came from elsewhere,
    // since otherwise the sign-in can go on.
    if (!r.client_id.empty()) return std::nullopt;
    std::string path = shown_path(settings_.config_dir / "oauth" / "google-client.json");
    std::string text = fmt::format(
        "Google 로그인 클라이언트가 설정되지 않았습니다: {} 파일에 \"client_id\"와 "
        "\"client_secret\"을 적으세요 (Google Cloud 콘솔에서 만든 데스크톱 앱 OAuth 클라이언트)",
        path);
    if (!r.file_problem.empty())
        text += fmt::format(". 지금 파일은 읽을 수 없습니다: {}", r.file_problem);
    return OAuthError::client_missing(std::move(text));
}

std::string GoogleOAuthProvider::authorization_url(const Registration& r,
                                                   std::string_view redirect_uri,
                                                   std::string_view state,
                                                   std::string_view code_challenge) const {
    // OAuth takes the scopes as one space-separated list, so they are joined first and encoded as
    // a single parameter.
    std::string scope;
    for (const auto& s : scopes_) {
        if (!scope.empty()) scope += ' ';
        scope += s;
    }
    // Offline access makes Google issue a refresh token, and the forced consent prompt makes it do
    // so again for an account that has already agreed. The URL carries the challenge only; the
    // verifier stays in this process.
    return settings_.google.auth_url + "?client_id=" + url_encode(r.client_id) +
           "&redirect_uri=" + url_encode(redirect_uri) +
           "&response_type=code&scope=" + url_encode(scope) + "&state=" + url_encode(state) +
           "&code_challenge=" + url_encode(code_challenge) +
           "&code_challenge_method=S256&access_type=offline&prompt=consent";
}

runtime::Task<OAuthResult<OAuthTokens>> GoogleOAuthProvider::authorize(UrlOpener open_url) const {
    // An opener passed by the caller wins over the one from the settings.
    if (!open_url) open_url = settings_.open_url;
    Registration registered = registration();
    if (auto missing = missing_registration(registered)) co_return json::unexpected(*missing);
    // The verifier lives in the coroutine frame until the token request. A new one per run ties
    // the code to this sign-in.
    std::string verifier = make_code_verifier();
    std::string challenge = code_challenge_s256(verifier);
    // Binding comes before the URL is built, because the system picks the port and the redirect
    // URI contains it. It also means that the socket is already listening when the browser opens,
    // so a fast redirect is not refused.
    auto listener = LoopbackListener::bind();
    if (!listener) co_return json::unexpected(OAuthError::http(listener.error()));
    int port = listener->port();
    std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port);
    std::string state = random_uuid_v4();
    std::string url = authorization_url(registered, redirect_uri, state, challenge);

    if (!open_url) co_return json::unexpected(OAuthError::browser_open("no browser launcher"));
    if (auto failed = open_url(url)) co_return json::unexpected(OAuthError::browser_open(*failed));
    NUVREL_LOG_INFO(
        kProviderLog,
        fmt::format("OAuth 인증 시작: 브라우저에서 Google 로그인 대기 중 (포트: {})", port));

    // The listener is moved away here, which is why its port was copied beforehand.
    auto waited =
        co_await wait_for_oauth_redirect(std::move(*listener), settings_.redirect_timeout);
    if (!waited) {
        if (waited.error().timed_out) co_return json::unexpected(OAuthError::timeout());
        co_return json::unexpected(OAuthError::http(waited.error().text));
    }
    // These names refer into `waited`, which stays alive in the coroutine frame across the later
    // suspensions.
    auto& [code, received_state] = *waited;
    // Before any token request: a redirect that does not carry our state was not
    // started by this run.
    if (received_state != state)
        co_return json::unexpected(
            OAuthError::token_exchange("state 파라미터 불일치 — CSRF 공격 가능성"));

    auto client = HttpClient::create();
    // The redirect URI must be the very string sent to the browser, port included, because the
    // server compares the two. The verifier lets it recompute the challenge.
    auto request =
        form_post(settings_.google.token_url, form({{"code", code},
                                                    {"client_id", registered.client_id},
                                                    {"client_secret", registered.client_secret},
                                                    {"redirect_uri", redirect_uri},
                                                    {"grant_type", "authorization_code"},
                                                    {"code_verifier", verifier}}));
    auto answer = co_await client->send(std::move(request));
    if (!answer)
        co_return json::unexpected(OAuthError::token_exchange(answer.error().description()));
    if (answer->status < 200 || answer->status > 299) {
        // When the body could not be read, the message ends after its fixed part.
        std::string body = answer->body_error ? std::string() : answer->text();
        co_return json::unexpected(OAuthError::token_exchange("토큰 교환 실패: " + body));
    }
    auto tokens = read_token_answer(answer->text(), true, settings_.now());
    if (!tokens) co_return tokens;
    // The e-mail is an extra: if the lookup fails, the tokens are still returned, with the email
    // member left as it was.
    auto email = co_await fetch_user_email(tokens->access_token);
    if (email) tokens->email = std::move(*email);
    co_return tokens;
}

runtime::Task<OAuthResult<OAuthTokens>> GoogleOAuthProvider::refresh(
    std::string refresh_token) const {
    Registration registered = registration();
    auto client = HttpClient::create();
    auto request =
        form_post(settings_.google.token_url, form({{"refresh_token", refresh_token},
                                                    {"client_id", registered.client_id},
                                                    {"client_secret", registered.client_secret},
                                                    {"grant_type", "refresh_token"}}));
    auto answer = co_await client->send(std::move(request));
    // A transport failure is an http error here, while an answer outside 2xx becomes a
    // token_exchange error, so a caller can tell an unreachable server from a refused token.
    if (!answer) co_return json::unexpected(OAuthError::http(answer.error().description()));
    if (answer->status < 200 || answer->status > 299) {
        std::string body = answer->body_error ? std::string() : answer->text();
        co_return json::unexpected(OAuthError::token_exchange("토큰 갱신 실패: " + body));
    }
    auto tokens = read_token_answer(answer->text(), false, settings_.now());
    if (!tokens) co_return tokens;
    // The answer parser left this member unset. Moving the argument is possible only now, after
    // the request body has been built from it.
    tokens->refresh_token = std::move(refresh_token);
    auto email = co_await fetch_user_email(tokens->access_token);
    if (email) tokens->email = std::move(*email);
    co_return tokens;
}

runtime::Task<OAuthResult<void>> GoogleOAuthProvider::revoke(std::string token) const {
    auto client = HttpClient::create();
    auto request = form_post(settings_.google.revoke_url, form({{"token", token}}));
    auto answer = co_await client->send(std::move(request));
    if (!answer) co_return json::unexpected(OAuthError::revoke(answer.error().description()));
    // A refusal by the server is logged and still counts as success; only a request that got no
    // answer is returned as an error.
    if (answer->status < 200 || answer->status > 299) {
        std::string body = answer->body_error ? std::string() : answer->text();
        NUVREL_LOG_WARN(kProviderLog, fmt::format("토큰 폐기 응답: {}", body));
    }
    co_return OAuthResult<void>();
}

// The token is taken by value because a coroutine can outlive the caller's argument while it is
// suspended.
runtime::Task<OAuthResult<std::string>> GoogleOAuthProvider::fetch_user_email(
    std::string access_token) const {
    auto client = HttpClient::create();
    HttpRequest request{.method = "GET", .url = settings_.google.userinfo_url};
    request.headers.emplace_back("Authorization", "Bearer " + access_token);
    auto answer = co_await client->send(std::move(request));
    if (!answer) co_return json::unexpected(OAuthError::http(answer.error().description()));
    // The status is tested before the body, so an error page is not parsed as account data.
    if (answer->status < 200 || answer->status > 299)
        co_return json::unexpected(OAuthError::http("사용자 정보 조회 실패"));
    if (answer->body_error)
        co_return json::unexpected(OAuthError::http(answer->body_error->description()));
    auto parsed = json::parse(answer->text());
    if (!parsed) co_return json::unexpected(OAuthError::http(parsed.error().display()));
    const auto* email = (*parsed)["email"].as_string();
    // Both sign-in and refresh drop this error and go on without an address.
    if (!email) co_return json::unexpected(OAuthError::http("email 필드 누락"));
    co_return std::string(*email);
}

}  // namespace nuvrel_core::oauth::google
