#pragma once
// Reading framework-command arguments: optional texts and flags, as the page sends them.
#include <optional>
#include <string>
#include <string_view>

#include "framework/page_call.hpp"
#include "json/result.hpp"
#include "json/schema.hpp"

namespace nuvrel_app_lib::plugin_args {

// `Args` is a call's PageArgs or a JSON object within them.

// The member as text; absent, null or another type reads as nothing.
template <class Args>
std::optional<std::string> text(const Args& args, std::string_view key) {
    const JsonValue* v = args.get(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(*v->as_string());
}

// A required text member of command `command`; an absent member and one of another type get
// their own rejection texts.
template <class Args>
json::Result<std::string, std::string> required_text(const Args& args, std::string_view key,
                                                     std::string_view command) {
    std::string prefix =
        "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    const JsonValue* v = args.get(key);
    if (!v) return json::unexpected(prefix + "missing field `" + std::string(key) + "`");
    auto read = json::from_value<std::string>(*v);
    if (!read) return json::unexpected(prefix + read.error().message);
    return std::move(*read);
}

template <class Args>
bool flag(const Args& args, std::string_view key) {
    const JsonValue* v = args.get(key);
    return v && v->is_bool() && *v->as_bool();
}

}  // namespace nuvrel_app_lib::plugin_args
