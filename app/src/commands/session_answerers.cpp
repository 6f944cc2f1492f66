/*
 * Holds one weak reference per session, under one mutex: a claim always replaces it, while an
 * answer sets it only where none is held or the held one has expired.
 */
#include "commands/session_answerers.hpp"

namespace nuvrel_app_lib {

void SessionAnswerers::claim(std::string_view session, const std::shared_ptr<CallLanes>& page) {
    // Without lanes there is nothing to record, so the present answerer stays.
    if (!page) return;
    std::lock_guard lock(mutex_);
    auto it = answerers_.find(session);
    if (it == answerers_.end())
        answerers_.emplace(std::string(session), page);
    else
        it->second = page;
}

bool SessionAnswerers::admits(std::string_view session, const std::shared_ptr<CallLanes>& page) {
    if (!page) return true;
    std::lock_guard lock(mutex_);
    auto it = answerers_.find(session);
    if (it == answerers_.end()) {
        answerers_.emplace(std::string(session), page);
        return true;
    }
    auto current = it->second.lock();
    if (!current) {
        // Its page is gone (closed, or loaded anew): the first to answer takes over.
        it->second = page;
        return true;
    }
    // With page A recorded and alive, B gets false until B claims the session.
    return current == page;
}

void SessionAnswerers::forget(std::string_view session) {
    std::lock_guard lock(mutex_);
    // Erased by iterator, since erasing by string_view key needs C++23.
    if (auto it = answerers_.find(session); it != answerers_.end()) answerers_.erase(it);
}

}  // namespace nuvrel_app_lib
