// The error of the OAuth subsystem; display() is the text callers show or pass on.
#pragma once

#include <string>
#include <utility>

namespace nuvrel_core::oauth {

class OAuthError {
public:
    enum class Kind {
        Http,
        TokenExchange,
        Timeout,
        Revoke,
        ProviderNotFound,
        Storage,
        BrowserOpen,
        ClientMissing
    };

    static OAuthError http(std::string t) { return {Kind::Http, std::move(t)}; }
    static OAuthError token_exchange(std::string t) { return {Kind::TokenExchange, std::move(t)}; }
    static OAuthError timeout() { return {Kind::Timeout, {}}; }
    static OAuthError revoke(std::string t) { return {Kind::Revoke, std::move(t)}; }
    static OAuthError provider_not_found(std::string id) {
        return {Kind::ProviderNotFound, std::move(id)};
    }
    static OAuthError storage(std::string t) { return {Kind::Storage, std::move(t)}; }
    static OAuthError browser_open(std::string t) { return {Kind::BrowserOpen, std::move(t)}; }
    // No client registration to sign in with; the text says which file to write.
    static OAuthError client_missing(std::string t) { return {Kind::ClientMissing, std::move(t)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    // "HTTP 요청 실패: {}", "토큰 교환 실패: {}", "인증 타임아웃", "토큰 폐기 실패: {}",
    // "프로바이더를 찾을 수 없음: {}", "저장소 오류: {}", "브라우저 열기 실패: {}"; a missing
    // client registration is its text alone.
    std::string display() const;

    bool operator==(const OAuthError&) const = default;

private:
    OAuthError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace nuvrel_core::oauth
