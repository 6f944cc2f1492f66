/*
 * Checks which label a message box reports for each way of answering it. The helper answer() shows
 * a box, finds it among GTK's top-level windows, sends it a response code in place of a click and
 * drains the main loop before returning the label.
 */
#include "desktop/dialogs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "private_display.hpp"

using namespace nuvrel_app_lib::desktop;

namespace {

GtkDialog* open_message_box() {
    GList* windows = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data)) found = GTK_DIALOG(item->data);
    }
    // Frees only the list nodes; the windows belong to GTK, so the returned dialog stays valid.
    g_list_free(windows);
    return found;
}

void init_gtk() {
    static const bool has_display = shared_or_private_display();
    ASSERT_TRUE(has_display);
    static const bool ready = gtk_init_check(nullptr, nullptr);
    ASSERT_TRUE(ready);
}

// Answers the box shown for `spec` with `response` and returns the label reported.
std::optional<std::string> answer(const MessageBoxSpec& spec, int response) {
    std::optional<std::string> pressed;
    // The callback writes to a local by reference, so it has to run before answer() returns.
    show_message_box(nullptr, spec, [&](std::string label) { pressed = std::move(label); });
    GtkDialog* dialog = open_message_box();
    if (!dialog) return std::nullopt;
    gtk_dialog_response(dialog, response);
    while (g_main_context_iteration(nullptr, FALSE)) {}
    return pressed;
}

}  // namespace

TEST(MessageBox, AnswersTheLabelOfThePressedButtonOrTheCancelLabelWhenClosed) {
    init_gtk();
    MessageBoxSpec two{"실행 중인 로컬 셸이 있습니다. 종료할까요?", "Nuvrel", "warning", "종료",
                       "취소"};
    EXPECT_EQ(answer(two, 1), "종료");
    EXPECT_EQ(answer(two, 2), "취소");
    EXPECT_EQ(answer(two, GTK_RESPONSE_DELETE_EVENT), "취소");

    // With no labels given, closing the box reports the default OK label, as there is no cancel
    // label.
    MessageBoxSpec one{"저장했습니다", std::nullopt, "info", std::nullopt, std::nullopt};
    EXPECT_EQ(answer(one, GTK_RESPONSE_DELETE_EVENT), kDefaultOkLabel);
    EXPECT_EQ(open_message_box(), nullptr) << "every box is destroyed after its answer";
}
