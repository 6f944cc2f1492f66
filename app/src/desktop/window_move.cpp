/*
 * Starts a window move from a press on the page, in steps that share the flags and press point of
 * one object. The press handler notes that the first button is down and where, arm() records the
 * page's request if the button is still held, and the motion handler begins the move once the
 * pointer passes GTK's drag threshold. A release clears both flags, so a later request without a
 * new press does nothing.
 */
#include "desktop/window_move.hpp"

#include <gtk/gtk.h>

namespace nuvrel_app_lib::desktop {

void PendingMove::watch(GtkWidget* window, GtkWidget* view) {
    window_ = window;
    // The handlers get the raw `this` and are not disconnected here, so the object must keep its
    // address for as long as the view can emit these signals.
    g_signal_connect(view, "button-press-event", G_CALLBACK(pressed), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(motion), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(released), this);
}

void PendingMove::arm() {
    armed_ = false;
    GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : nullptr;
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer || !down_) return;
    GdkModifierType buttons{};
    // down_ rests on events delivered to the view, while this asks for the button's present state,
    // so a release not yet handled here still stops the request.
    gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &buttons);
    if (!(buttons & GDK_BUTTON1_MASK)) return;
    armed_ = true;
}

int PendingMove::pressed(GtkWidget*, GdkEventButton* event, void* data) {
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
    auto* self = static_cast<PendingMove*>(data);
    self->down_ = true;
    self->press_x_ = static_cast<int>(event->x_root);
    self->press_y_ = static_cast<int>(event->y_root);
    return FALSE;
}

int PendingMove::motion(GtkWidget* view, GdkEventMotion* event, void* data) {
    auto* self = static_cast<PendingMove*>(data);
    if (!self->armed_) return FALSE;
    if (!(event->state & GDK_BUTTON1_MASK)) {
        self->armed_ = false;
        return FALSE;
    }
    const int x = static_cast<int>(event->x_root), y = static_cast<int>(event->y_root);
    if (!gtk_drag_check_threshold(view, self->press_x_, self->press_y_, x, y)) return FALSE;
    self->armed_ = false;
    // From the press point, so the window keeps where the pointer took hold of it.
    gtk_window_begin_move_drag(GTK_WINDOW(self->window_), 1, self->press_x_, self->press_y_,
                               event->time);
    return TRUE;
}

int PendingMove::released(GtkWidget*, GdkEventButton* event, void* data) {
    if (event->button != 1) return FALSE;
    auto* self = static_cast<PendingMove*>(data);
    self->armed_ = false;
    self->down_ = false;
    return FALSE;
}

}  // namespace nuvrel_app_lib::desktop
