// Serve mode never opens a window, so the real program serving a page has none of the window
// libraries in memory (they cost most of its start-up): only a window loads them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "served_program.hpp"

namespace nuvrel_app_lib {
namespace {

using testing::ServedProgram;

TEST(ProgramLibraries, ServeModeMapsNoWindowLibrary) {
    ServedProgram program({.env = {testing::kInspectable}});
    ASSERT_TRUE(program.serving());
    ASSERT_TRUE(program.connect());
    ASSERT_TRUE(program.call("get_app_info", nuvrel_core::json::JsonValue::object()));

    std::ifstream maps("/proc/" + std::to_string(program.pid()) + "/maps");
    ASSERT_TRUE(maps.is_open());
    std::vector<std::string> mapped;
    std::size_t lines = 0;
    for (std::string line; std::getline(maps, line); ++lines) {
        for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcore"})
            if (line.find(library) != std::string::npos) mapped.push_back(line);
    }
    EXPECT_GT(lines, 0u);
    EXPECT_TRUE(mapped.empty()) << mapped.front();
}

}  // namespace
}  // namespace nuvrel_app_lib
