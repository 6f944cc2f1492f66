// The store files of the configuration directory and the window layout file.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "model/gateway.hpp"
#include "model/local_profile.hpp"
#include "model/profile.hpp"
#include "model/store.hpp"
#include "model/window.hpp"

namespace nuvrel_core::model {

// Joined to the directory given to each call, and also the stem of the temporary and set-aside
// names. Changing one makes an existing file count as absent.
inline constexpr std::string_view kProfilesFile = "profiles.json";
inline constexpr std::string_view kLocalProfilesFile = "local-profiles.json";
inline constexpr std::string_view kGatewaysFile = "gateways.json";
inline constexpr std::string_view kWindowLayoutFile = "window-layout.json";

// An empty list can mean an absent file or a stored "[]". After a parse error has moved the file
// aside, the next call finds nothing and returns an empty list instead of the error.
Result<std::vector<SessionProfile>, StoreError> load_profiles(
    const std::filesystem::path& config_dir);
// Pass the complete list: with three profiles on disk, saving a span of one leaves one.
Result<void, StoreError> save_profiles(const std::filesystem::path& config_dir,
                                       std::span<const SessionProfile> profiles);

Result<std::vector<LocalProfile>, StoreError> load_local_profiles(
    const std::filesystem::path& config_dir);
Result<void, StoreError> save_local_profiles(const std::filesystem::path& config_dir,
                                             std::span<const LocalProfile> profiles);

Result<std::vector<GatewayProfile>, StoreError> load_gateways(
    const std::filesystem::path& config_dir);
// On failure the old file stays as it was, so the caller's list and the disk may then differ.
Result<void, StoreError> save_gateways(const std::filesystem::path& config_dir,
                                       std::span<const GatewayProfile> gateways);

// None when there is no file; an empty file is a deserialization error.
Result<std::optional<WindowLayout>, StoreError> load_window_layout_file(
    const std::filesystem::path& dir);
Result<void, StoreError> save_window_layout_file(const std::filesystem::path& dir,
                                                 const WindowLayout& layout);

}  // namespace nuvrel_core::model
