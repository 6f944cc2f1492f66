#pragma once
// Reading framework-command arguments: optional texts and flags, as the page sends them.
#include <optional>
#include <string>
#include <string_view>

#include "framework/page_call.hpp"

namespace nuvrel_app_lib::plugin_args {

// The member as text; absent, null or another type reads as nothing.
inline std::optional<std::string> text(const JsonValue& args, std::string_view key) {
    const JsonValue* v = args.get(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(*v->as_string());
}

inline bool flag(const JsonValue& args, std::string_view key) {
    const JsonValue* v = args.get(key);
    return v && v->is_bool() && *v->as_bool();
}

}  // namespace nuvrel_app_lib::plugin_args
