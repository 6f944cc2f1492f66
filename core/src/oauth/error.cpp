/*
 * Builds the Korean message for an OAuthError from its kind and, except for a timeout, its carried
 * text.
 */
#include "oauth/error.hpp"

namespace nuvrel_core::oauth {

std::string OAuthError::display() const {
    switch (kind_) {
        case Kind::Http:
            return "HTTP 요청 실패: " + text_;
        case Kind::TokenExchange:
            return "토큰 교환 실패: " + text_;
        case Kind::Timeout:
            return "인증 타임아웃";
        case Kind::Revoke:
            return "토큰 폐기 실패: " + text_;
        case Kind::ProviderNotFound:
            return "프로바이더를 찾을 수 없음: " + text_;
        case Kind::Storage:
            return "저장소 오류: " + text_;
        case Kind::BrowserOpen:
            return "브라우저 열기 실패: " + text_;
        case Kind::ClientMissing:
            return text_;
    }
    // Reached only if kind_ holds no listed enumerator; without a default case, compilers can warn
    // about an unhandled new kind.
    return text_;
}

}  // namespace nuvrel_core::oauth
