/*
 * Learns which pages want a say in closing by watching their listen and unlisten calls pass by.
 * Each label maps to a set of handler ids, filled and emptied by those calls and dropped whole
 * when the page goes; a label counts as listening while its set has members. One mutex guards the
 * map for all three methods.
 */
#include "desktop/close_listeners.hpp"

#include "json/writer.hpp"

namespace nuvrel_app_lib::desktop {
namespace {

// Handler ids arrive as numbers or texts; one canonical text keys both.
std::string id_text(const nuvrel_core::json::JsonValue& id) {
    return nuvrel_core::json::to_string(id);
}

}  // namespace

void CloseListeners::observe(std::string_view label, std::string_view command,
                             const PageArgs& args) {
    if (command != "plugin:event|listen" && command != "plugin:event|unlisten") return;
    const auto* event = args.get("event");
    if (!event || !event->is_string() || *event->as_string() != kCloseRequestedEvent) return;
    std::lock_guard lock(mutex_);
    if (command == "plugin:event|listen") {
        if (const auto* handler = args.get("handler"))
            ids_[std::string(label)].insert(id_text(*handler));
        return;
    }
    auto it = ids_.find(label);
    if (it == ids_.end()) return;
    if (const auto* id = args.get("eventId")) it->second.erase(id_text(*id));
    // An emptied set is removed with its label, so the map holds no entries for pages that stopped
    // listening.
    if (it->second.empty()) ids_.erase(it);
}

bool CloseListeners::listening(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = ids_.find(label);
    return it != ids_.end() && !it->second.empty();
}

void CloseListeners::forget(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = ids_.find(label); it != ids_.end()) ids_.erase(it);
}

}  // namespace nuvrel_app_lib::desktop
