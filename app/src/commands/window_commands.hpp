#pragma once
// Window and tab commands: mini windows and the tabs handed to them, tab transfer and merge
// back into the main window, window information, closing, and the saved window layout.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/command_table.hpp"
#include "model/window.hpp"

namespace nuvrel_app_lib {

namespace model = nuvrel_core::model;

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMiniWindowPrefix = "mini-";
inline constexpr std::string_view kMiniWindowPage = "src/mini-window.html";

// Tabs waiting for the mini window that was opened for them: window label -> PendingTab
// ({serializedBuffer, sourceWindowId, tabData, tabId}). Process-wide, never saved.
class PendingTabs {
public:
    static PendingTabs& global();

    // Replaces an entry already stored under `label`.
    void put(const std::string& label, JsonValue tab);
    // Removes and returns the entry; every later call for the label gets nothing.
    std::optional<JsonValue> take(std::string_view label);

private:
    std::mutex mutex_;
    std::map<std::string, JsonValue, std::less<>> tabs_;
};

// Tabs given back to the main window ({serializedBuffer, tabData, tabId}), in arrival order.
// Process-wide, never saved.
class PendingMerges {
public:
    static PendingMerges& global();

    void push(JsonValue request);
    // Every queued request, oldest first; the queue is left empty.
    std::vector<JsonValue> take_all();

private:
    std::mutex mutex_;
    std::vector<JsonValue> requests_;
};

// Stores the tab under a new "mini-<uuid>" label, opens the mini-window page there and
// announces "tab:removed". Answers {"window_id": label}.
CommandResult create_mini_window(App& app, std::string tab_id, JsonValue tab_data,
                                 std::optional<model::Position> position,
                                 std::optional<model::Size> size,
                                 std::optional<std::string> serialized_buffer);
// The PendingTab stored for `window_id`, taken out, or null.
JsonValue get_pending_tab(std::string_view window_id);

// Sends "tab:transferred" then "tab:removed"; keeps nothing.
void transfer_tab(App& app, std::string source_window_id, std::string target_window_id,
                  std::string tab_id, JsonValue tab_data,
                  std::optional<std::string> serialized_buffer,
                  std::optional<std::uint64_t> insert_index);
// Queues the tab for the main window, then destroys the asking window (never "main").
void request_merge_to_main(App& app, std::string_view window_id, std::string tab_id,
                           JsonValue tab_data, std::optional<std::string> serialized_buffer);
// Every queued merge request as an array, oldest first; each is handed out once.
JsonValue get_pending_merges();
// The label of the first other, non-minimized window whose top 60 logical pixels contain the
// logical screen point, or null.
JsonValue find_merge_target(WindowBackend& windows, std::string_view source_window_id,
                            double screen_x, double screen_y);

// The window's label, outer geometry in physical pixels, visibility and focus.
CommandResult get_window_info(WindowBackend& windows, const std::string& window_id);
// Refuses "main"; sends "window:closing", then destroys the window.
CommandResult close_window(App& app, const std::string& window_id);
// The saved layout of the data directory, or null when none was saved. Blocking file I/O.
CommandResult load_window_layout(App& app);
// Writes the layout file whole (temporary file, then rename). Blocking file I/O.
CommandResult save_window_layout(App& app, const model::WindowLayout& layout);

void register_window_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
