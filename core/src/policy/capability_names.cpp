/*
 * Translates between capability names and Capability values through one table, which both
 * directions scan from the top. Several spellings may lead to one kind, but each kind is written
 * back in a single spelling, so "screenshot" comes back as "screen.capture".
 */
#include "policy/capability_names.hpp"

#include <array>
#include <string>
#include <utility>

namespace nuvrel_core::policy {
namespace {

using Kind = Capability::Kind;

// Row order matters within a kind, and the size must equal the number of rows: a spare row would
// hold an empty name and make "" parse.
constexpr std::array<std::pair<std::string_view, Kind>, 16> kFixedNames{{
    {"screen.capture", Kind::ScreenCapture},
    {"screen_capture", Kind::ScreenCapture},
    {"screenshot", Kind::ScreenCapture},
    {"file.upload", Kind::FileUpload},
    {"file_upload", Kind::FileUpload},
    {"upload", Kind::FileUpload},
    {"browser.open", Kind::BrowserOpen},
    {"browser_open", Kind::BrowserOpen},
    {"open_browser", Kind::BrowserOpen},
    {"clipboard.read", Kind::ClipboardRead},
    {"clipboard_read", Kind::ClipboardRead},
    {"clipboard.write", Kind::ClipboardWrite},
    {"clipboard_write", Kind::ClipboardWrite},
    {"notify.show", Kind::NotifyShow},
    {"notify_show", Kind::NotifyShow},
    {"notify", Kind::NotifyShow},
}};

constexpr std::string_view kToolCallPrefix = "tool.call:";

}  // namespace

std::optional<Capability> parse_capability(std::string_view name) {
    for (const auto& [fixed, kind] : kFixedNames) {
        if (name == fixed) return Capability(kind);
    }
    // "tool.call:run_tests" loses its 10-byte prefix and gives the tool name "run_tests".
    if (name.starts_with(kToolCallPrefix))
        return Capability::tool_call(std::string(name.substr(kToolCallPrefix.size())));
    return std::nullopt;
}

std::string capability_name(const Capability& capability) {
    if (capability.kind == Kind::ToolCall)
        return std::string(kToolCallPrefix) + capability.tool_name;
    // The first spelling of each fixed name is the canonical one.
    for (const auto& [fixed, kind] : kFixedNames) {
        if (kind == capability.kind) return std::string(fixed);
    }
    // Reached for a kind without a row; parse_capability rejects this empty name.
    return {};
}

}  // namespace nuvrel_core::policy
