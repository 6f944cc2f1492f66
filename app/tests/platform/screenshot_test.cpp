/*
 * Checks that pixels survive PNG encoding and decoding, and that screen captures give either an
 * image of the expected size or the expected error text. Captures are decoded again so that their
 * dimensions can be compared. The last test changes DISPLAY for the whole process and puts it
 * back.
 */
#include "platform/screenshot.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <thread>

#include "decoded_png.hpp"
#include "platform/png_encoder.hpp"
#include "private_display.hpp"

using namespace nuvrel_app_lib::platform;

TEST(PngEncoder, RoundTripsPixels) {
    RgbaImage image{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255}};
    PngOutcome png = encode_png(image);
    ASSERT_TRUE(png.ok()) << png.error;
    DecodedPng back = decode_png(png.bytes);
    EXPECT_EQ(back.width, 2);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.rgba, image.pixels);
}

TEST(PngEncoder, RefusesMismatchedBuffer) {
    // A 4x4 RGBA image needs 4 * 4 * 4 = 64 bytes, so 10 cannot fill it.
    RgbaImage image{4, 4, std::vector<std::uint8_t>(10)};
    EXPECT_FALSE(encode_png(image).ok());
}

TEST(Screenshot, UnknownModesAreRefusedAsSent) {
    for (const char* mode : {"Fullscreen", "active-window", "", " fullscreen"}) {
        ScreenshotOutcome outcome = capture_screenshot(mode);
        EXPECT_EQ(outcome.error, std::string("지원하지 않는 캡처 모드: ") + mode);
        EXPECT_TRUE(outcome.png.empty());
    }
}

TEST(Screenshot, FullscreenCapturesTheFirstMonitorAndActiveWindowAnotherProgram) {
    PrivateDisplay display("800x600");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";

    ScreenshotOutcome full = capture_screenshot("fullscreen");
    ASSERT_TRUE(full.ok()) << full.error;
    DecodedPng picture = decode_png(full.png);
    EXPECT_EQ(picture.width, 800);
    EXPECT_EQ(picture.height, 600);

    // Must run before the spawn below, while no other program has a window here.
    EXPECT_EQ(capture_screenshot("active_window").error, "활성 윈도우를 찾을 수 없습니다");

    display.spawn({"xmessage", "-geometry", "300x120+10+20", "capture me"});
    ScreenshotOutcome window;
    // The window takes time to appear, so this retries for about 100 * 50 ms = 5 s.
    for (int i = 0; i < 100; ++i) {
        window = capture_screenshot("active_window");
        if (window.ok()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(window.ok()) << window.error;
    DecodedPng shot = decode_png(window.png);
    EXPECT_EQ(shot.width, 300);
    EXPECT_EQ(shot.height, 120);
}

TEST(Screenshot, NoDisplayFailsWithTheListingText) {
    const char* saved = getenv("DISPLAY");
    // Copied because setenv may invalidate the pointer getenv returned.
    std::string keep = saved ? saved : "";
    setenv("DISPLAY", ":9999", 1);
    // rfind from position 0 matches only a prefix, leaving the rest of the message free.
    EXPECT_EQ(capture_screenshot("fullscreen").error.rfind("모니터 목록 조회 실패: ", 0), 0u);
    EXPECT_EQ(capture_screenshot("active_window").error.rfind("윈도우 목록 조회 실패: ", 0), 0u);
    if (saved)
        setenv("DISPLAY", keep.c_str(), 1);
    else
        unsetenv("DISPLAY");
}
