#pragma once
// The GTK main thread: every GTK and WebKit call happens there. Other threads hand it work.
#include <functional>

namespace nuvrel_app_lib::desktop {

// Records the calling thread as the GTK thread; call once before the main loop runs.
void mark_gtk_thread();
bool on_gtk_thread();

// Queues `work` on the GTK main loop and returns at once.
void post_to_gtk(std::function<void()> work);

// Runs `work` on the GTK thread and waits for it; runs it in place when already there.
void run_on_gtk(const std::function<void()>& work);

// The GTK thread's hold on the main context for as long as it has windows. Without it, GLib
// runs work posted from another thread right there on that thread whenever no loop is running.
// Work still queued when the hold ends runs then, on this thread.
class MainContextOwnership {
public:
    MainContextOwnership();
    ~MainContextOwnership();
    MainContextOwnership(const MainContextOwnership&) = delete;
    MainContextOwnership& operator=(const MainContextOwnership&) = delete;

private:
    bool owned_;
};

}  // namespace nuvrel_app_lib::desktop
