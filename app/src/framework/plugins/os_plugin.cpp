// "plugin:os|...": facts about the operating system the pages ask for.
#include <sys/utsname.h>

#include <clocale>
#include <cstdlib>

#include "framework/plugins.hpp"

namespace nuvrel_app_lib {
namespace {

// The handler holds its own copy of the value, so it can answer any number of calls after this
// function has returned.
std::pair<std::string, FrameworkHandler> constant(std::string name, std::string value) {
    return {std::move(name), [value](PageCall call) { call.reply.resolve(JsonValue(value)); }};
}

std::string kernel_release() {
    utsname info{};
    // A failed uname reads as an empty string, so the page still gets a text answer and not a
    // rejection.
    return uname(&info) == 0 ? info.release : "";
}

// The user's language tag ("ko-KR") from the locale variables, or null when none is set.
JsonValue locale_tag() {
    // The first variable with a usable value wins, in this order. With LC_ALL=C and
    // LANG=ko_KR.UTF-8 the first is passed over and the answer is "ko-KR".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string tag(value);
        // The encoding and modifier are cut before the comparison below, so "C.UTF-8" is
        // recognised as "C" and skipped. Without either mark find_first_of returns npos and the
        // whole text stays.
        tag = tag.substr(0, tag.find_first_of(".@"));
        if (tag == "C" || tag == "POSIX") continue;
        for (char& c : tag) {
            if (c == '_') c = '-';
        }
        return JsonValue(tag);
    }
    return JsonValue();
}

}  // namespace

Plugin os_plugin() {
    Plugin plugin{"os", {}, {}};
    plugin.commands.push_back(constant("platform", "linux"));
    plugin.commands.push_back(constant("family", "unix"));
    plugin.commands.push_back(constant("os_type", "linux"));
    plugin.commands.push_back(constant("arch", "x86_64"));
    plugin.commands.push_back(constant("exe_extension", ""));
    // Asked of the kernel on each call, unlike the fixed answers above.
    plugin.commands.push_back(
        {"version", [](PageCall call) { call.reply.resolve(JsonValue(kernel_release())); }});
    plugin.commands.push_back({"locale", [](PageCall call) { call.reply.resolve(locale_tag()); }});
    return plugin;
}

}  // namespace nuvrel_app_lib
