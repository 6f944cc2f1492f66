// Order of one page's calls through the real program: keystrokes and resizes sent over one page
// connection without waiting for their replies reach the shell in the order sent.
#include <gtest/gtest.h>

#include <fstream>

#include "served_program.hpp"

namespace nuvrel_app_lib {
namespace {

namespace fs = std::filesystem;
using nuvrel_core::json::JsonValue;
using testing::byte_array;
using testing::ServedProgram;

// Types 10,000 single keystrokes into a shell, then sends 2,001 resizes and one last command,
// without waiting for replies in between. The shell itself is the witness: it writes the
// keystrokes to a file that is compared with what was sent, and reports the terminal size it ends
// up with. Markers in the output tell the test when the shell is ready and when it is done.
TEST(ProgramOrdering, WritesAndResizesSentWithoutWaitingArriveInOrder) {
    ServedProgram program;
    ASSERT_TRUE(program.serving());
    ASSERT_TRUE(program.connect());
    auto created = program.call(
        "create_local_session",
        JsonValue::object(
            {{"request",
              JsonValue::object({{"cols", 80}, {"rows", 24}, {"shell_path", "/bin/bash"}})}}));
    ASSERT_TRUE(created && created->get("ok") && created->get("ok")->as_string());
    const std::string sid = *created->get("ok")->as_string();
    program.watch(sid);
    auto write = [&](std::string_view text) {
        program.send("session_write",
                     JsonValue::object({{"sessionId", sid}, {"data", byte_array(text)}}));
    };

    const fs::path typed = program.home() / "typed.txt";
    // Raw mode without echo passes each byte on at once and unchanged. READY2 is printed after
    // that switch, so no key is typed too early, and head ends by itself after exactly 10,000
    // bytes.
    write("stty raw -echo; echo READY$((1+1)); head -c 10000 > " + typed.string() +
          "; stty sane; echo DONE$((2+2))\n");
    ASSERT_NE(program.output_until(sid, "READY2").find("READY2"), std::string::npos);
    std::string keys;
    for (int i = 0; i < 10000; ++i) {
        // Steps of 7 through 26 letters (a, h, o, v, c) repeat only after 26 keys, so two swapped
        // neighbours always show up as a difference.
        keys.push_back(static_cast<char>('a' + (i * 7) % 26));
        write(keys.substr(keys.size() - 1));
    }
    auto done = program.output_until(sid, "DONE4", std::chrono::seconds(60));
    ASSERT_NE(done.find("DONE4"), std::string::npos)
        << done.substr(done.size() > 300 ? done.size() - 300 : 0);
    std::ifstream in(typed);
    std::string arrived((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Equal sizes also keep the comparison below within the bounds of the file's text.
    ASSERT_EQ(arrived.size(), keys.size());
    std::size_t first_wrong = 0;
    while (first_wrong < keys.size() && arrived[first_wrong] == keys[first_wrong])
        ++first_wrong;
    EXPECT_EQ(first_wrong, keys.size()) << "out of order from keystroke " << first_wrong;

    for (int i = 0; i <= 2000; ++i) {
        // The final size cannot occur earlier: 123 columns needs i % 200 = 103, which goes with 10
        // + 3 = 13 rows, never 45. A late older resize would therefore show.
        const int cols = i == 2000 ? 123 : 20 + i % 200;
        const int rows = i == 2000 ? 45 : 10 + i % 50;
        program.send("session_resize",
                     JsonValue::object({{"sessionId", sid}, {"cols", cols}, {"rows", rows}}));
    }
    // stty prints rows before columns, hence "45 123". An echo of the typed line holds "$(stty
    // size)" and cannot match.
    write("echo SIZE=[$(stty size)]\n");
    auto size = program.output_until(sid, "SIZE=[45 123]", std::chrono::seconds(30));
    EXPECT_NE(size.find("SIZE=[45 123]"), std::string::npos)
        << size.substr(size.size() > 300 ? size.size() - 300 : 0);
}

}  // namespace
}  // namespace nuvrel_app_lib
