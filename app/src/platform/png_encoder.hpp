#pragma once
// PNG encoding of captured pictures (8-bit RGBA, the encoder's default settings).
#include <cstdint>
#include <string>
#include <vector>

namespace nuvrel_app_lib::platform {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
};

// The PNG file bytes, or the encoder's error text in `error`.
struct PngOutcome {
    std::vector<std::uint8_t> bytes;
    std::string error;
    bool ok() const { return error.empty(); }
};

PngOutcome encode_png(const RgbaImage& image);

}  // namespace nuvrel_app_lib::platform
