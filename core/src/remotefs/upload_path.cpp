/*
 * Builds the remote path of an upload by string work alone. Both builders cut the name to its last
 * component and strip double dots, so it adds no folder level of its own; only the default path
 * also trims white space and falls back to a fixed name. in_upload_folder tests for the prefix
 * that default_upload_path puts in front.
 */
#include "remotefs/upload_path.hpp"

#include <fmt/format.h>

namespace nuvrel_core::remotefs {

namespace {

std::string_view last_component(std::string_view name) {
    auto cut = name.find_last_of("/\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// A run of dots keeps one dot if its length is odd, else none: "a..b" gives "ab", "..." gives ".".
std::string without_double_dots(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        if (name.compare(i, 2, "..") == 0) {
            i += 2;
            continue;
        }
        out += name[i++];
    }
    return out;
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 character at `i` (a lone byte counts as itself); its length goes to `len`.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A character cut off by the end of the string is read as one byte, so the loop below stays
    // inside `s`.
    if (i + n > s.size()) n = 1;
    if (n == 1) {
        len = 1;
        return b;
    }
    // Keeps the lead byte's payload bits: for E3 80 80, 0xE3 & 0x0F is 3, and two shifts by 6 make
    // it 0x3000.
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = n;
    return c;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t first = 0;
    while (first < s.size()) {
        std::size_t len = 1;
        if (!is_white_space(decode_at(s, first, len))) break;
        first += len;
    }
    std::size_t last = first;  // one past the last character that is not white space
    // Spaces inside the name survive, since a later character moves `last` past them.
    for (std::size_t i = first; i < s.size();) {
        std::size_t len = 1;
        bool space = is_white_space(decode_at(s, i, len));
        i += len;
        if (!space) last = i;
    }
    return s.substr(first, last - first);
}

}  // namespace

std::string default_upload_path(std::string_view session_id, std::string_view file_name) {
    std::string name = without_double_dots(trim_white_space(last_component(file_name)));
    if (name.empty()) name = "unnamed_file";
    return fmt::format("{}{}/{}", kUploadFolder, session_id, name);
}

std::string upload_target(const std::optional<std::string>& remote_dir, std::string_view file_name,
                          std::string_view session_id) {
    if (!remote_dir || remote_dir->empty()) return default_upload_path(session_id, file_name);
    std::string_view dir = *remote_dir;
    // A folder of "/" becomes empty here, which still gives "/name" below.
    while (!dir.empty() && dir.back() == '/')
        dir.remove_suffix(1);
    return fmt::format("{}/{}", dir, without_double_dots(last_component(file_name)));
}

bool in_upload_folder(std::string_view remote_path) {
    return remote_path.starts_with(kUploadFolder);
}

}  // namespace nuvrel_core::remotefs
