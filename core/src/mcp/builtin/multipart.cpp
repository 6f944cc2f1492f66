/*
 * Assembles a multipart/form-data body in memory and checks the media types that go into it.
 * add_part stores the parts in order, and body() writes them out between boundary lines. The
 * header from content_type() and the body must come from the same form, since both use its
 * boundary. Neither call changes the form, so both can be repeated.
 */
#include "mcp/builtin/multipart.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "runtime/ids.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

bool is_token_char(char ch) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

// Cuts the longest run of token characters off the front: "text/plain" gives "text" and leaves
// "/plain". An empty result means there was none.
std::string_view take_token(std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && is_token_char(s[n]))
        ++n;
    auto token = s.substr(0, n);
    s.remove_prefix(n);
    return token;
}

void skip_ows(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
}

// A quoted-string without control characters; false when it does not close.
bool take_quoted(std::string_view& s) {
    // The caller has already seen the opening quote, so the view is not empty here.
    s.remove_prefix(1);
    while (!s.empty()) {
        char c = s.front();
        s.remove_prefix(1);
        if (c == '"') return true;
        // A backslash takes the next byte with it, so an escaped quote does not end the string.
        if (c == '\\') {
            if (s.empty()) return false;
            s.remove_prefix(1);
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            return false;
        } else if (c == 0x7F) {
            return false;
        }
    }
    return false;
}

// 32 bytes fill four 64-bit numbers; with three dashes that makes 67 characters, within the 70 a
// boundary may have.
std::string random_boundary() {
    auto bytes = runtime::random_bytes(32);
    std::uint64_t n[4];
    std::memcpy(n, bytes.data(), sizeof n);
    return fmt::format("{:016x}-{:016x}-{:016x}-{:016x}", n[0], n[1], n[2], n[3]);
}

}  // namespace

bool is_media_type(std::string_view s) {
    if (take_token(s).empty() || s.empty() || s.front() != '/') return false;
    s.remove_prefix(1);
    if (take_token(s).empty()) return false;
    for (;;) {
        skip_ows(s);
        if (s.empty()) return true;
        if (s.front() != ';') return false;
        s.remove_prefix(1);
        skip_ows(s);
        // A semicolon must be followed by a parameter, so "text/plain;" is refused.
        if (take_token(s).empty() || s.empty() || s.front() != '=') return false;
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '"') {
            if (!take_quoted(s)) return false;
        } else if (take_token(s).empty()) {
            return false;
        }
    }
}

MultipartForm::MultipartForm() : boundary_(random_boundary()) {}

json::Result<void, HttpError> MultipartForm::add_part(std::string name, std::string content_type,
                                                      std::string bytes) {
    // Checked on entry because body() writes the type into the part's header as it stands.
    if (!is_media_type(content_type)) return json::unexpected(HttpError{HttpError::Kind::Builder});
    parts_.push_back({std::move(name), std::move(content_type), std::move(bytes)});
    return {};
}

std::string MultipartForm::content_type() const {
    return "multipart/form-data; boundary=" + boundary_;
}

std::string MultipartForm::body() const {
    std::string out;
    for (const auto& part : parts_) {
        // A quote or line break in a name would end the header early; escape them.
        std::string name;
        for (char c : part.name) {
            if (c == '"')
                name += "%22";
            else if (c == '\r')
                name += "%0D";
            else if (c == '\n')
                name += "%0A";
            else
                name += c;
        }
        out += fmt::format(
            "--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\nContent-Type: {}\r\n\r\n",
            boundary_, name, part.content_type);
        out += part.bytes;
        // This line break belongs to the next boundary, not to the content.
        out += "\r\n";
    }
    // A form without parts consists of this closing line alone.
    out += fmt::format("--{}--\r\n", boundary_);
    return out;
}

}  // namespace nuvrel_core::mcp::builtin
