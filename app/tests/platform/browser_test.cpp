/*
 * Checks which addresses open_in_browser passes to its launcher and how it reports a failure. The
 * tests supply their own launchers, so no real browser starts; a launcher returns nothing on
 * success and an error text otherwise.
 */
#include "platform/browser.hpp"

#include <gtest/gtest.h>

using namespace nuvrel_app_lib::platform;

TEST(OpenInBrowser, OnlyAbsoluteHttpUrlsReachTheLauncher) {
    struct Case {
        const char* url;
        bool opens;
    } cases[] = {
        {"http://127.0.0.1:3000/", true},
        {"HTTPS://example.com/path?q=1#x", true},
        {"http://user@host", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/home/user/readme.txt", false},
        {"not a url", false},
        {"http:/missing-slash", false},
        {"http://", false},
        {"https://:443/", false},
        {"http://host/\nline", false},
        {"ftp://host/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> launched;
        UrlLauncher recorder = [&](const std::string& url) -> std::optional<std::string> {
            launched.push_back(url);
            return std::nullopt;
        };
        auto error = open_in_browser(c.url, recorder);
        EXPECT_EQ(!error.has_value(), c.opens) << c.url;
        // Counting launches as well catches an address that is reported as refused but was
        // launched anyway.
        EXPECT_EQ(launched.size(), c.opens ? 1u : 0u) << c.url;
        if (error) {
            EXPECT_EQ(error->rfind("브라우저 열기 실패: ", 0), 0u) << *error;
        }
    }
}

TEST(OpenInBrowser, SystemFailureIsReported) {
    UrlLauncher failing = [](const std::string&) -> std::optional<std::string> {
        return "no handler";
    };
    EXPECT_EQ(open_in_browser("https://example.com", failing), "브라우저 열기 실패: no handler");
}
