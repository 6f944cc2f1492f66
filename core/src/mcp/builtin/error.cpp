/*
 * Turns a BuiltinError into its Korean message: a prefix chosen by kind, then the stored text,
 * which goes through json::excerpt just for an unknown tool's name.
 */
#include "mcp/builtin/error.hpp"

#include "json/excerpt.hpp"

namespace nuvrel_core::mcp::builtin {

std::string BuiltinError::display() const {
    switch (kind_) {
        case Kind::UnknownTool:
            return "알 수 없는 도구: " + json::excerpt(text_);
        case Kind::InvalidArgument:
            return "잘못된 인자: " + text_;
        case Kind::ApiFailed:
            return "API 호출 실패: " + text_;
        case Kind::AuthRequired:
            return "인증 필요: " + text_;
        case Kind::Internal:
            break;
    }
    return "내부 에러: " + text_;
}

}  // namespace nuvrel_core::mcp::builtin
