/*
 * Checks how system error numbers become Korean text that still carries the number, and what
 * happens when no Korean text exists. A bare errno, an error_code from Boost or the standard
 * library, and a finished sentence from a library each have their own entry point, and the same
 * Korean wording is expected from all three. Input that matches no system error must come through
 * with its original words intact.
 */
#include "posix/errno_text.hpp"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>
#include <future>
#include <set>
#include <system_error>

namespace nuvrel_core::posix {
namespace {

TEST(ErrnoText, CommonErrorsReadInKoreanWithTheirNumber) {
    struct Case {
        int err;
        const char* text;
    };
    // The numbers in the texts are those of Linux, so the table holds only there: EADDRINUSE is 98
    // on Linux but differs on other systems.
    const Case cases[] = {
        {ENOENT, "파일이나 폴더가 없습니다 (os error 2)"},
        {EACCES, "권한이 없습니다 (os error 13)"},
        {ENOSPC, "디스크에 남은 공간이 없습니다 (os error 28)"},
        {EADDRINUSE, "주소가 이미 사용 중입니다 (os error 98)"},
        {ECONNREFUSED, "연결이 거부되었습니다 (os error 111)"},
        {ETIMEDOUT, "연결 시간이 초과되었습니다 (os error 110)"},
        {EEXIST, "파일이 이미 있습니다 (os error 17)"},
        {EISDIR, "폴더입니다 (os error 21)"},
        {ENOTDIR, "폴더가 아닙니다 (os error 20)"},
        {EROFS, "읽기 전용 파일 시스템입니다 (os error 30)"},
        {EMFILE, "열린 파일이 너무 많습니다 (os error 24)"},
        {EPIPE, "파이프가 끊겼습니다 (os error 32)"},
        {ECONNRESET, "상대가 연결을 끊었습니다 (os error 104)"},
        {EHOSTUNREACH, "호스트에 닿을 수 없습니다 (os error 113)"},
        {ENETUNREACH, "네트워크에 닿을 수 없습니다 (os error 101)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errno_text(c.err), c.text) << c.err;
}

TEST(ErrnoText, AnErrorOutsideTheTableKeepsTheSystemText) {
    // ENODATA is a real errno without a Korean entry, so the C library's own wording is expected,
    // with the number still appended.
    EXPECT_EQ(errno_text(ENODATA), "No data available (os error 61)");
    EXPECT_EQ(errno_text(4242), "Unknown error 4242 (os error 4242)");
    // The lookup itself reports a miss as an empty result; the English fallback above belongs to
    // errno_text.
    EXPECT_FALSE(korean_errno_text(4242));
}

TEST(ErrnoText, EachNumberHasOneTextAndEveryTextIsKorean) {
    std::set<int> seen;
    for (const auto& entry : kErrnoTexts) {
        // insert().second is false when the number was already in the set, which catches two
        // entries for one errno.
        EXPECT_TRUE(seen.insert(entry.number).second) << "twice: " << entry.number;
        // An empty text would pass the letter loop below without a single check, so it is ruled
        // out first. The loop reads bytes as unsigned char; those of Hangul are all above 0x7F and
        // cannot fall into the Latin ranges.
        ASSERT_FALSE(entry.korean.empty()) << entry.number;
        // Hangul takes 3 bytes in UTF-8 and starts with 0xEA..0xED; no Latin letters.
        for (unsigned char ch : entry.korean)
            EXPECT_FALSE((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) << entry.korean;
    }
}

TEST(ErrnoText, ErrorCodesOfTheSystemGoThroughTheTableOthersKeepTheirMessage) {
    EXPECT_EQ(
        error_code_text(boost::system::errc::make_error_code(boost::system::errc::address_in_use)),
        "주소가 이미 사용 중입니다 (os error 98)");
    // make_error_code(std::errc) gives the generic category, while the next check uses the system
    // category. Both carry errno values here, so both must reach the table.
    EXPECT_EQ(error_code_text(std::make_error_code(std::errc::connection_refused)),
              "연결이 거부되었습니다 (os error 111)");
    EXPECT_EQ(error_code_text(std::error_code(EACCES, std::system_category())),
              "권한이 없습니다 (os error 13)");
    EXPECT_EQ(error_code_text(boost::system::error_code(ENOSPC, boost::system::system_category())),
              "디스크에 남은 공간이 없습니다 (os error 28)");
    // A library's own errors are no errno.
    const auto broken = std::make_error_code(std::future_errc::broken_promise);
    // The value of a future_errc could coincide with some errno, so the category has to decide,
    // not the number alone.
    EXPECT_EQ(error_code_text(broken), broken.message());
}

TEST(ErrnoText, LibrarySentencesEndingInASystemErrorGetTheKoreanTextFirst) {
    struct Case {
        const char* library;
        const char* shown;
    };
    // Only the end of the sentence counts: "Permission denied while reading a key" contains a
    // system text but goes on after it, so it stays unchanged. On a match the whole library
    // sentence is kept in parentheses behind the Korean text.
    const Case cases[] = {
        {"Could not connect: No such file or directory",
         "파일이나 폴더가 없습니다 (Could not connect: No such file or directory)"},
        {"Connection refused", "연결이 거부되었습니다 (Connection refused)"},
        {"Socket error: Connection reset by peer",
         "상대가 연결을 끊었습니다 (Socket error: Connection reset by peer)"},
        // Nothing of the system's at the end: left as the library wrote it.
        {"Access denied. Authentication that can continue: publickey",
         "Access denied. Authentication that can continue: publickey"},
        {"Permission denied while reading a key", "Permission denied while reading a key"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_korean_system_text(c.library), c.shown) << c.library;
}

}  // namespace
}  // namespace nuvrel_core::posix
