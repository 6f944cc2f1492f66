// Saved settings for opening a local shell.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "json/schema.hpp"

namespace nuvrel_core::model {

// Environment variable name to value.
using EnvMap = std::map<std::string, std::string>;

// Keeps the settings of one local shell profile and maps them to JSON through the Record below,
// where the keys are spelled like the members.
struct LocalProfile {
    std::string id;
    std::string name;
    std::optional<std::string> shell_path;
    std::optional<std::string> working_directory;
    // Being a std::map, it holds one value per name and iterates in sorted name order, whatever
    // order the entries were added in.
    EnvMap env_overrides;
    std::optional<uint64_t> last_connected;

    bool operator==(const LocalProfile&) const = default;
};

}  // namespace nuvrel_core::model

namespace nuvrel_core::json {

template <>
struct Record<model::LocalProfile> {
    using T = model::LocalProfile;
    static constexpr std::string_view name = "LocalProfile";
    // Only env_overrides carries the `defaulted` mark.
    static constexpr auto members = std::make_tuple(
        field("id", &T::id), field("name", &T::name), field("shell_path", &T::shell_path),
        field("working_directory", &T::working_directory),
        field("env_overrides", &T::env_overrides, defaulted),
        field("last_connected", &T::last_connected));
};

}  // namespace nuvrel_core::json
