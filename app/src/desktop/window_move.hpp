#pragma once
// A press on a page's title area, taken as the title bars of window managers take it: the
// window moves only once the pointer has gone past the drag threshold with the button still
// down. A press released before that was a click, so a second quick press (a double click,
// which the page answers by toggling maximize) reaches the page; a move begun at the first
// press would hand the second one to the window manager. The move starts from where the button
// went down, not from where the pointer is when the page's request arrives (on a busy machine
// it has moved on by then), so the window keeps the point the user took hold of. Called on the
// GTK thread.

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEventMotion GdkEventMotion;
typedef struct _GdkEventButton GdkEventButton;

namespace nuvrel_app_lib::desktop {

class PendingMove {
public:
    // Follows the pointer over `view`, the page of `window`; both outlive this watch.
    void watch(GtkWidget* window, GtkWidget* view);
    // The page asks to move the window after a press; nothing when the button is up again.
    void arm();

private:
    static int pressed(GtkWidget* view, GdkEventButton* event, void* data);
    static int motion(GtkWidget* view, GdkEventMotion* event, void* data);
    static int released(GtkWidget* view, GdkEventButton* event, void* data);

    GtkWidget* window_ = nullptr;
    bool armed_ = false;
    bool down_ = false;  // the first button is down over the page since press_x_, press_y_
    int press_x_ = 0;    // root coordinates of the first button's last press
    int press_y_ = 0;
};

}  // namespace nuvrel_app_lib::desktop
