// The failure of a built-in tool call. The built-in transport answers it as the
// JSON-RPC error -32000 with display() as the message.
#pragma once

#include <string>
#include <utility>

namespace nuvrel_core::mcp::builtin {

class BuiltinError {
public:
    enum class Kind { UnknownTool, InvalidArgument, ApiFailed, AuthRequired, Internal };

    // The tool name exactly as received.
    static BuiltinError unknown_tool(std::string name) {
        return {Kind::UnknownTool, std::move(name)};
    }
    static BuiltinError invalid_argument(std::string text) {
        return {Kind::InvalidArgument, std::move(text)};
    }
    static BuiltinError api_failed(std::string text) { return {Kind::ApiFailed, std::move(text)}; }
    static BuiltinError auth_required(std::string text) {
        return {Kind::AuthRequired, std::move(text)};
    }
    static BuiltinError internal(std::string text) { return {Kind::Internal, std::move(text)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    // "알 수 없는 도구: {}", "잘못된 인자: {}", "API 호출 실패: {}", "인증 필요: {}",
    // "내부 에러: {}".
    std::string display() const;

    bool operator==(const BuiltinError&) const = default;

private:
    BuiltinError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace nuvrel_core::mcp::builtin
