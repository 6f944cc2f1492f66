/*
 * Keeps each provider's OAuth tokens in a JSON file and hands out access tokens, refreshing them
 * as they near expiry. connect, disconnect and valid_access_token resolve the id in the provider
 * table, let the provider talk to its server, then bring the token file up to date through
 * save_tokens or delete_tokens. For the Google provider they go on to update the Gmail MCP files,
 * after the token file. Tokens are not cached between calls, so a token file changed on disk is
 * seen at the next call.
 */
#include "oauth/manager.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "json/schema.hpp"
#include "log/log.hpp"
#include "mcp/builtin/text.hpp"
#include "model/paths.hpp"
#include "model/store.hpp"
#include "oauth/google/gmail_mcp.hpp"
#include "oauth/google/provider.hpp"

namespace nuvrel_core::oauth {
namespace {

constexpr const char* kManagerLog = "nuvrel_core::oauth";

std::string token_file_name(std::string_view provider_id) {
    return std::string(provider_id) + ".json";
}

bool is_white_space(char32_t c) {
    // The first range runs from tab to carriage return. The range from U+2000 stops at U+200A, so
    // the zero-width space U+200B does not split.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::int64_t system_now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Works on code points, not bytes, so that a multi-byte separator such as U+3000 splits as well.
std::vector<std::string> split_scopes(std::string_view text) {
    std::vector<char32_t> chars;
    mcp::builtin::Utf8Decoder decoder;
    decoder.feed(text, chars);
    decoder.finish(chars);
    std::vector<std::string> out;
    std::string current;
    for (char32_t c : chars) {
        if (is_white_space(c)) {
            // Only a non-empty piece is pushed, so two blanks in a row, or one at the start, add
            // nothing.
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is cleared before the next piece
            // is collected.
            current.clear();
        } else {
            mcp::builtin::append_utf8(current, c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::shared_ptr<const OAuthManager> OAuthManager::create(OAuthSettings settings) {
    std::map<std::string, std::shared_ptr<const OAuthProvider>> providers;
    // Uses settings here because the return statement moves it away.
    auto google = std::make_shared<const google::GoogleOAuthProvider>(settings);
    providers.emplace(google->id(), google);
    return std::make_shared<const OAuthManager>(std::move(settings), std::move(providers));
}

// oauth_dir_ is built from settings_, not from the parameter, which has been moved from by then.
// This relies on settings_ being declared before oauth_dir_ in the class.
OAuthManager::OAuthManager(OAuthSettings settings,
                           std::map<std::string, std::shared_ptr<const OAuthProvider>> providers)
    : settings_(std::move(settings)),
      oauth_dir_(settings_.config_dir / "oauth"),
      providers_(std::move(providers)) {
    // Calling an empty std::function throws, so a caller that passes an empty clock gets the
    // system clock.
    if (!settings_.now) settings_.now = system_now_seconds;
}

// Connecting, refreshing and disconnecting all take the folder from here, so they work on the same
// Gmail files.
std::filesystem::path OAuthManager::gmail_home() const {
    return settings_.gmail_home ? *settings_.gmail_home : model::home_dir();
}

OAuthResult<std::shared_ptr<const OAuthProvider>> OAuthManager::provider(
    std::string_view id) const {
    // The map's default comparator takes only std::string keys, hence the conversion.
    auto it = providers_.find(std::string(id));
    if (it == providers_.end())
        return json::unexpected(OAuthError::provider_not_found(std::string(id)));
    return it->second;
}

// The order is that of the map's keys, not of registration.
std::vector<OAuthProviderInfo> OAuthManager::list_providers() const {
    std::vector<OAuthProviderInfo> out;
    for (const auto& [key, p] : providers_)
        out.push_back({p->id(), p->display_name()});
    return out;
}

// Tells three outcomes apart: no file is a success with an empty optional, a file that cannot be
// read or parsed is an error text, and otherwise the tokens are returned.
json::Result<std::optional<OAuthTokens>, std::string> OAuthManager::load_tokens(
    std::string_view provider_id) const {
    auto path = oauth_dir_ / token_file_name(provider_id);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::optional<OAuthTokens>();
    std::ifstream in(path, std::ios::binary);
    // Opening a directory as a stream can succeed on Linux, so the mode from stat decides. EISDIR
    // is then passed explicitly because errno need not be set.
    if (!in || S_ISDIR(st.st_mode))
        return json::unexpected("파일 읽기 실패: " +
                                model::os_error_text(S_ISDIR(st.st_mode) ? EISDIR : errno));
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    if (!mcp::builtin::is_valid_utf8(text))
        return json::unexpected(std::string("파일 읽기 실패: stream did not contain valid UTF-8"));
    auto parsed = json::read<OAuthTokens>(text);
    if (!parsed) return json::unexpected("역직렬화 실패: " + parsed.error().display());
    return std::optional<OAuthTokens>(std::move(*parsed));
}

// Creates the folder on first use and replaces the provider's file, so the tokens passed must be
// the full set to keep, refresh token included.
json::Result<void, std::string> OAuthManager::save_tokens(std::string_view provider_id,
                                                          const OAuthTokens& tokens) const {
    std::error_code ec;
    std::filesystem::create_directories(oauth_dir_, ec);
    if (ec) return json::unexpected("디렉토리 생성 실패: " + model::os_error_text(ec.value()));
    ::chmod(oauth_dir_.c_str(), 0700);
    auto written = model::write_store_file(oauth_dir_, token_file_name(provider_id),
                                           model::serialize_oauth_tokens(tokens), {.secret = true});
    if (!written) return json::unexpected("파일 쓰기 실패: " + written.error().text());
    return {};
}

json::Result<void, std::string> OAuthManager::delete_tokens(std::string_view provider_id) const {
    auto path = oauth_dir_ / token_file_name(provider_id);
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as present and is itself
    // removed. A missing file is a success, which makes a repeated delete harmless.
    if (::lstat(path.c_str(), &st) != 0) return {};
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return json::unexpected("파일 삭제 실패: " + model::os_error_text(ec.value()));
    return {};
}

// Looks only at the provider table and the token file, and makes no request to the provider.
OAuthResult<OAuthStatus> OAuthManager::status(std::string_view provider_id) const {
    auto p = provider(provider_id);
    if (!p) return json::unexpected(p.error());
    auto tokens = load_tokens(provider_id);
    if (!tokens) return json::unexpected(OAuthError::storage(tokens.error()));
    if (!*tokens) return OAuthStatus::disconnected();
    return OAuthStatus::connected(**tokens);
}

// The id is taken by value because the coroutine still needs it after suspending.
runtime::Task<OAuthResult<OAuthTokens>> OAuthManager::connect(std::string provider_id,
                                                              UrlOpener open_url) const {
    auto p = provider(provider_id);
    if (!p) co_return json::unexpected(p.error());
    auto tokens = co_await (*p)->authorize(std::move(open_url));
    if (!tokens) co_return tokens;
    // Saved before the Gmail files are written, so an error from that later step leaves the token
    // file in place.
    if (auto saved = save_tokens(provider_id, *tokens); !saved)
        co_return json::unexpected(OAuthError::storage(saved.error()));
    if (provider_id == google::kGoogleProviderId) {
        // Read the client registration afresh, as it stands now.
        google::GoogleOAuthProvider fresh(settings_);
        auto home = gmail_home();
        if (auto r = google::write_gmail_mcp_client_keys(home, fresh); !r)
            co_return json::unexpected(r.error());
        if (auto r = google::write_gmail_mcp_credentials(home, *tokens); !r)
            co_return json::unexpected(r.error());
    }
    NUVREL_LOG_INFO(kManagerLog, fmt::format("OAuth 연결 완료: {} ({})", (*p)->display_name(),
                                             tokens->email.value_or("unknown")));
    co_return tokens;
}

runtime::Task<OAuthResult<void>> OAuthManager::disconnect(std::string provider_id) const {
    auto p = provider(provider_id);
    if (!p) co_return json::unexpected(p.error());
    auto tokens = load_tokens(provider_id);
    // A failed load only skips revocation; the file is still deleted below, so a corrupt one does
    // not block disconnecting.
    if (tokens && *tokens) {
        auto& t = **tokens;
        (void)co_await (*p)->revoke(t.access_token);
        // Both revoke results are dropped, so the local tokens go even when the provider cannot be
        // reached.
        if (!t.refresh_token.empty()) (void)co_await (*p)->revoke(t.refresh_token);
    }
    if (auto deleted = delete_tokens(provider_id); !deleted)
        co_return json::unexpected(OAuthError::storage(deleted.error()));
    if (provider_id == google::kGoogleProviderId)
        google::remove_gmail_mcp_credentials(gmail_home());
    NUVREL_LOG_INFO(kManagerLog, fmt::format("OAuth 연결 해제: {}", (*p)->display_name()));
    co_return OAuthResult<void>();
}

runtime::Task<OAuthResult<std::string>> OAuthManager::valid_access_token(
    std::string provider_id) const {
    auto p = provider(provider_id);
    if (!p) co_return json::unexpected(p.error());
    auto loaded = load_tokens(provider_id);
    if (!loaded) co_return json::unexpected(OAuthError::storage(loaded.error()));
    if (!*loaded)
        co_return json::unexpected(
            OAuthError::storage(fmt::format("{} 토큰이 없습니다. 먼저 연결하세요.", provider_id)));
    OAuthTokens tokens = std::move(**loaded);
    auto now = static_cast<std::uint64_t>(settings_.now());
    // With expires_at 1000, a clock at 699 returns the stored token and one at 700 refreshes,
    // since 700 + 300 reaches 1000. Without a refresh token the stored access token is returned
    // whatever its expiry.
    bool due = now + kRefreshMarginSeconds >= tokens.expires_at && !tokens.refresh_token.empty();
    if (!due) co_return tokens.access_token;

    NUVREL_LOG_INFO(kManagerLog, fmt::format("OAuth 토큰 만료 임박 — 자동 갱신: {}", provider_id));
    auto fresh = co_await (*p)->refresh(tokens.refresh_token);
    // A failed refresh returns here, before anything is written, so the stored tokens stay as they
    // were.
    if (!fresh) co_return json::unexpected(fresh.error());
    // Stored before the token is handed out, so the next call reads the new expiry.
    if (auto saved = save_tokens(provider_id, *fresh); !saved)
        co_return json::unexpected(OAuthError::storage(saved.error()));
    if (provider_id == google::kGoogleProviderId)
        if (auto r = google::write_gmail_mcp_credentials(gmail_home(), *fresh); !r)
            co_return json::unexpected(r.error());
    co_return fresh->access_token;
}

}  // namespace nuvrel_core::oauth
