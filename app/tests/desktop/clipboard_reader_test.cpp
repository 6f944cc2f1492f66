/*
 * Checks how clipboard contents become file paths or text, first by parsing uri-list bodies
 * directly and then through a real X clipboard. For the second part xclip acts as the other
 * program: offer() starts it, read_when_offered() polls until its target shows up, and the readers
 * run after that.
 */
#include "desktop/clipboard_reader.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "private_display.hpp"

using namespace nuvrel_app_lib::desktop;
using nuvrel_app_lib::platform::ClipboardFilesOutcome;
using nuvrel_app_lib::platform::ClipboardTextOutcome;

// Of the four lines only the two file URIs survive: the comment and the https address are dropped,
// and %20 is decoded, so a%20b.txt becomes "a b.txt".
TEST(ClipboardFiles, UriListBodiesGiveLocalPathsInOrder) {
    EXPECT_EQ(
        paths_from_uri_list(
            "# comment\r\nfile:///tmp/a%20b.txt\r\nhttps://example.com/x\r\nfile:///srv/c\r\n"),
        (std::vector<std::string>{"/tmp/a b.txt", "/srv/c"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
}

namespace {

// Puts `body` on the display's clipboard as `target` through xclip, which keeps serving it.
void offer(PrivateDisplay& display, const char* target, const std::string& body) {
    std::string file = testing::TempDir() + "clipboard-body";
    FILE* f = std::fopen(file.c_str(), "w");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    display.spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.c_str()});
}

ClipboardFilesOutcome read_when_offered(const char* target) {
    ClipboardFilesOutcome outcome;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // xclip needs time to take the clipboard after it is spawned. The loop looks up to 100 times,
    // 50 ms apart, so about five seconds, then reads regardless and leaves the failure to the
    // caller's assertions.
    for (int i = 0; i < 100; ++i) {
        if (gtk_clipboard_wait_is_target_available(clipboard, gdk_atom_intern(target, FALSE)))
            break;
        g_usleep(50000);
    }
    return read_clipboard_files();
}

}  // namespace

// One GTK connection per process, so the uri-list and text cases share one display.
TEST(ClipboardFiles, ReadsTheFileListOrTheTextAnotherProgramOffers) {
    PrivateDisplay display("640x480");
    ASSERT_TRUE(display.ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    offer(display, "text/uri-list", "file:///tmp/one.txt\r\nfile:///tmp/two%20words.md\r\n");
    ClipboardFilesOutcome files = read_when_offered("text/uri-list");
    ASSERT_TRUE(files.ok()) << files.error;
    EXPECT_EQ(files.paths, (std::vector<std::string>{"/tmp/one.txt", "/tmp/two words.md"}));

    // No text is offered with the file list.
    ClipboardTextOutcome none = read_clipboard_text();
    // Missing text counts as a successful read of an empty string, whereas missing files give an
    // error below.
    ASSERT_TRUE(none.ok()) << none.error;
    EXPECT_EQ(none.text, "");

    offer(display, "UTF8_STRING", "just text, 붙여넣기\n");
    // Called only for its wait: the first offer had no UTF8_STRING target, so seeing it means the
    // new owner has taken over.
    read_when_offered("UTF8_STRING");
    ClipboardFilesOutcome text = read_clipboard_files();
    EXPECT_EQ(text.error, "클립보드 읽기 실패: OSError(61): No data available");
    ClipboardTextOutcome pasted = read_clipboard_text();
    ASSERT_TRUE(pasted.ok()) << pasted.error;
    EXPECT_EQ(pasted.text, "just text, 붙여넣기\n");
}
