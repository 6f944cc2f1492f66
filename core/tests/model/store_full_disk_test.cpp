// A save onto a full file system fails with the IO error and leaves the old file as it was,
// on a small tmpfs the test mounts itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../support/small_file_system.hpp"
#include "model/stores.hpp"

using namespace nuvrel_core::model;
namespace fs = std::filesystem;
using nuvrel_test::SmallFileSystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

LocalProfile profile(std::string id, std::size_t name_size) {
    LocalProfile p;
    p.id = std::move(id);
    p.name = std::string(name_size, 'n');
    return p;
}

TEST(StoreOnAFullDisk, TheFailedSaveLeavesTheOldFile) {
    SmallFileSystem disk;
    NUVREL_NEED_SMALL_DISK(disk);
    const fs::path dir = disk.path() / ".nuvrel";
    const std::vector<LocalProfile> first{profile("a", 10)};
    ASSERT_TRUE(save_local_profiles(dir, first));
    const std::string before = read_file(dir / kLocalProfilesFile);

    disk.fill();
    const std::vector<LocalProfile> bigger{profile("a", 10), profile("b", 32 * 1024)};
    auto saved = save_local_profiles(dir, bigger);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display().rfind("IO error: ", 0), 0u) << saved.error().display();
    EXPECT_EQ(read_file(dir / kLocalProfilesFile), before);
    auto loaded = load_local_profiles(dir);
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, first);
    // No half-written temporary file is left to fill the disk further.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 1u);
}

}  // namespace
