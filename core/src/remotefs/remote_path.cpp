/*
 * Turns a remote path into one shell word and cuts paths into parts, all by string work: nothing
 * here asks the remote host, so links and a ".." inside a path are not resolved. The two splitting
 * functions share one trimming step and so agree on where the last component begins.
 */
#include "remotefs/remote_path.hpp"

#include "ssh/exec.hpp"

namespace nuvrel_core::remotefs {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Stops at one character, so that a path made of separators, such as "///", comes out as "/" and
// not as an empty path.
std::string_view without_trailing_separators(std::string_view path) {
    while (path.size() > 1 && is_separator(path.back()))
        path.remove_suffix(1);
    return path;
}

}  // namespace

std::string quote_literal_path(std::string_view path) {
    return ssh::shell_quote(path);
}

std::string quote_remote_path(std::string_view path) {
    if (path == "~") return "~";
    if (path.starts_with("~/")) {
        auto rest = path.substr(2);
        return rest.empty() ? std::string("~/") : "~/" + ssh::shell_quote(rest);
    }
    return ssh::shell_quote(path);
}

std::optional<std::string> refuse_unsafe_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::string(kUnsafePathText);
    return std::nullopt;
}

std::string final_component(std::string_view path) {
    auto trimmed = without_trailing_separators(path);
    if (trimmed.size() == 1 && is_separator(trimmed[0])) return {};
    auto cut = trimmed.find_last_of("/\\");
    auto last = cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1);
    if (last == "..") return {};
    return std::string(last);
}

std::string parent_of(std::string_view path) {
    auto trimmed = without_trailing_separators(path);
    if (trimmed.size() == 1 && is_separator(trimmed[0])) return {};
    auto cut = trimmed.find_last_of("/\\");
    if (cut == std::string_view::npos) return {};
    auto parent = trimmed.substr(0, cut);
    // Repeated separators go too: "/a//b" is first cut to "/a/" and then to "/a".
    while (parent.size() > 1 && is_separator(parent.back()))
        parent.remove_suffix(1);
    // For "/b.txt" the cut is at 0 and nothing is left, so the separator the path starts with is
    // given back.
    if (parent.empty()) return std::string(trimmed.substr(0, 1));  // the root
    return std::string(parent);
}

}  // namespace nuvrel_core::remotefs
