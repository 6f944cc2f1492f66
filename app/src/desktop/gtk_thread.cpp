#include "desktop/gtk_thread.hpp"

#include <glib.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <atomic>
#include <future>
#include <thread>

namespace nuvrel_app_lib::desktop {
namespace {

std::atomic<std::thread::id> gtk_thread_id{};

// GLib's queue orders the hand-over of posted work to the GTK thread, but ThreadSanitizer does
// not see into GLib (uninstrumented, its locks futexes of its own): these two say so, at the
// address of the work. Nothing in other builds.
#if defined(__SANITIZE_THREAD__)
void handed_over(void* work) {
    __tsan_release(work);
}
void taken_over(void* work) {
    __tsan_acquire(work);
}
#else
void handed_over(void*) {}
void taken_over(void*) {}
#endif

gboolean run_posted(gpointer data) {
    taken_over(data);
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    delete work;
    return G_SOURCE_REMOVE;
}

}  // namespace

void mark_gtk_thread() {
    gtk_thread_id = std::this_thread::get_id();
}

bool on_gtk_thread() {
    return gtk_thread_id.load() == std::this_thread::get_id();
}

void post_to_gtk(std::function<void()> work) {
    auto* posted = new std::function<void()>(std::move(work));
    handed_over(posted);
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, posted, nullptr);
}

void run_on_gtk(const std::function<void()>& work) {
    if (on_gtk_thread()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post_to_gtk([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

MainContextOwnership::MainContextOwnership() : owned_(g_main_context_acquire(nullptr) != 0) {}

MainContextOwnership::~MainContextOwnership() {
    if (!owned_) return;
    g_main_context_release(nullptr);
    // Callers of run_on_gtk may be waiting on work that was queued while the context was held.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
}

}  // namespace nuvrel_app_lib::desktop
