/*
 * Binds each record type to a fixed file name and hands the work to the store templates, which do
 * the parsing, the temporary file and the rename. No records are held in memory between calls, so
 * each load reads the disk again. A save replaces the whole file, so changing one record means
 * loading the list, editing it and saving all of it.
 */
#include "model/stores.hpp"

namespace nuvrel_core::model {

Result<std::vector<SessionProfile>, StoreError> load_profiles(
    const std::filesystem::path& config_dir) {
    return load_list<SessionProfile>(config_dir, kProfilesFile);
}
Result<void, StoreError> save_profiles(const std::filesystem::path& config_dir,
                                       std::span<const SessionProfile> profiles) {
    // With no StoreOptions passed, a new file is created 0666 less the umask, and an existing one
    // keeps its mode.
    return save_list<SessionProfile>(config_dir, kProfilesFile, profiles);
}

Result<std::vector<LocalProfile>, StoreError> load_local_profiles(
    const std::filesystem::path& config_dir) {
    return load_list<LocalProfile>(config_dir, kLocalProfilesFile);
}
Result<void, StoreError> save_local_profiles(const std::filesystem::path& config_dir,
                                             std::span<const LocalProfile> profiles) {
    return save_list<LocalProfile>(config_dir, kLocalProfilesFile, profiles);
}

Result<std::vector<GatewayProfile>, StoreError> load_gateways(
    const std::filesystem::path& config_dir) {
    return load_list<GatewayProfile>(config_dir, kGatewaysFile);
}
Result<void, StoreError> save_gateways(const std::filesystem::path& config_dir,
                                       std::span<const GatewayProfile> gateways) {
    return save_list<GatewayProfile>(config_dir, kGatewaysFile, gateways);
}

Result<std::optional<WindowLayout>, StoreError> load_window_layout_file(
    const std::filesystem::path& dir) {
    // load_value keeps an absent file apart from a stored layout, where load_list would fold
    // absence into an empty result.
    return load_value<WindowLayout>(dir, kWindowLayoutFile);
}
Result<void, StoreError> save_window_layout_file(const std::filesystem::path& dir,
                                                 const WindowLayout& layout) {
    return save_value(dir, kWindowLayoutFile, layout);
}

}  // namespace nuvrel_core::model
