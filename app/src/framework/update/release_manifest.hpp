#pragma once
// The release manifest at the update endpoint: {"version", "notes", "pub_date",
// "platforms": {"<platform>": {"url", "signature"}}}; a release is offered only when its
// version is newer than the running program's.
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_context.hpp"
#include "json/result.hpp"

namespace nuvrel_app_lib {

struct Release {
    std::string version;  // without a leading "v"
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

// This machine's platform key in the manifest ("linux-x86_64").
std::string_view update_platform();

// The name of the program file a release of `version` ships for this machine, as its signature
// names it: "nuvrel_<version>_<Debian architecture>" ("nuvrel_0.2.14_amd64"), as the package
// "nuvrel_0.2.14_amd64.deb" is named.
std::string release_file_name(std::string_view version);

// The release the manifest offers to `current` on `platform`: nullopt when it is not newer.
nuvrel_core::json::Result<std::optional<Release>, std::string> newer_release(
    std::string_view manifest_json, const SemVer& current, std::string_view platform);

}  // namespace nuvrel_app_lib
