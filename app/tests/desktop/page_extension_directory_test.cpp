#include "desktop/page_extension_directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace nuvrel_app_lib::desktop {
namespace {

namespace fs = std::filesystem;

// The extension is written whole into a directory only this user may enter, under the user's
// runtime directory when that is private, and goes with the object.
TEST(PageExtensionDirectory, WrittenWholeIntoAPrivateDirectoryAndRemovedAfter) {
    const fs::path runtime = fs::path(testing::TempDir()) / ("runtime-" + std::to_string(getpid()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = before ? before : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    fs::path made;
    {
        std::string error;
        auto directory = PageExtensionDirectory::create(error);
        ASSERT_TRUE(directory) << error;
        made = directory->path();
        EXPECT_EQ(made.parent_path(), runtime);
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        std::ifstream in(made / PageExtensionDirectory::kFileName, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(bytes.size(), kPageExtensionSize);
        EXPECT_EQ(bytes.substr(0, 4), "\177ELF");
    }
    EXPECT_FALSE(fs::exists(made));

    // A runtime directory others may enter is not used.
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_exec,
                    fs::perm_options::replace);
    {
        std::string error;
        auto directory = PageExtensionDirectory::create(error);
        ASSERT_TRUE(directory) << error;
        EXPECT_NE(fs::path(directory->path()).parent_path(), runtime);
    }
    if (before)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime);
}

}  // namespace
}  // namespace nuvrel_app_lib::desktop
