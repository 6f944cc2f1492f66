// Any request bytes: the redirect parser never fails, its decoded values are valid UTF-8,
// and the answer's Content-Length is the byte length of the page it carries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp/builtin/text.hpp"
#include "oauth/google/redirect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nuvrel_core;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto request = oauth::google::parse_redirect_request(bytes);
    const auto& q = request.query;
    if (!mcp::builtin::is_valid_utf8(q.code) || !mcp::builtin::is_valid_utf8(q.state) ||
        (q.error && !mcp::builtin::is_valid_utf8(*q.error)))
        std::abort();
    std::string answer = oauth::google::redirect_answer(q);
    auto head_end = answer.find("\r\n\r\n");
    auto length_at = answer.find("Content-Length: ");
    if (head_end == std::string::npos || length_at == std::string::npos) std::abort();
    std::size_t body = answer.size() - head_end - 4;
    if (std::stoul(answer.substr(length_at + 16)) != body) std::abort();
    // Markup from the query never reaches the page unescaped.
    if (q.error && answer.find("<script>", head_end) != std::string::npos) std::abort();
    return 0;
}
