#pragma once
// The real program on a display of the test's own (program_screen.hpp), with what only tests
// need: pictures kept as artifacts and a home under the test's temporary folder.
#include <gtest/gtest.h>

#include "program_screen.hpp"

namespace desktop_test {

inline fs::path artifacts_dir() {
    const char* named = std::getenv("NUVREL_ARTIFACTS");
    fs::path dir = named && *named ? fs::path(named)
                                   : fs::path(NUVREL_SOURCE_DIR) / "build/e2e-artifacts/desktop";
    fs::create_directories(dir);
    return dir;
}

inline void keep(const RgbaImage& image, const std::string& name) {
    PngOutcome png = encode_png(image);
    ASSERT_TRUE(png.ok()) << png.error;
    std::ofstream(artifacts_dir() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.bytes.data()),
               static_cast<std::streamsize>(png.bytes.size()));
}

// A home folder of the test's own for the program, empty.
inline fs::path fresh_home(const std::string& name) {
    fs::path home = fs::path(testing::TempDir()) / (name + "-" + std::to_string(getpid()));
    fs::remove_all(home);
    return home;
}

}  // namespace desktop_test
