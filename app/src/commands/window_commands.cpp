// Window and tab commands. The two process-wide tables are held only for one insert, remove,
// append or take; never while a window is built, destroyed or queried, or an event is sent.
#include "commands/window_commands.hpp"

#include "log/log.hpp"
#include "model/stores.hpp"
#include "runtime/ids.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_app_lib {

namespace {

constexpr const char* kWindowCommandsLog = "nuvrel_app_lib::commands";

// Height of the band below a window's top edge that takes a dragged tab (logical pixels).
constexpr double kMergeBandHeight = 60.0;

// Each pair stands in as a whole when the page leaves out the size or the position.
constexpr double kDefaultMiniWidth = 800, kDefaultMiniHeight = 600;
constexpr double kDefaultMiniX = 100, kDefaultMiniY = 100;

// A missing text becomes JSON null, so the key is still present in the payload and the page can
// rely on its shape.
JsonValue string_or_null(const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue();
}

}  // namespace

// ---- tables --------------------------------------------------------------------------

PendingTabs& PendingTabs::global() {
    // Built on first use; C++ makes the initialization of a local static thread-safe, so two first
    // callers still get the same table.
    static PendingTabs tabs;
    return tabs;
}

// Keyed by window label. A second put under the same label replaces the earlier tab instead of
// queueing behind it.
void PendingTabs::put(const std::string& label, JsonValue tab) {
    std::lock_guard lock(mutex_);
    tabs_.insert_or_assign(label, std::move(tab));
}

// Hands a tab out once: the entry is erased in the same locked step, so of two callers with the
// same label one gets the tab and the other nullopt.
std::optional<JsonValue> PendingTabs::take(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = tabs_.find(label);
    if (it == tabs_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the entry and makes the iterator invalid.
    JsonValue tab = std::move(it->second);
    tabs_.erase(it);
    return tab;
}

// One queue for the whole process, built on first use. It needs no label as a key, because every
// request in it is bound for the main window.
PendingMerges& PendingMerges::global() {
    static PendingMerges merges;
    return merges;
}

// Requests are kept in order of arrival, and a tab pushed twice appears twice.
void PendingMerges::push(JsonValue request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::vector<JsonValue> PendingMerges::take_all() {
    std::lock_guard lock(mutex_);
    // Leaves an empty list behind and returns the old one under a single lock. A request pushed at
    // the same moment lands in this batch or the next, but never in both or neither.
    return std::exchange(requests_, {});
}

// ---- mini windows --------------------------------------------------------------------

CommandResult create_mini_window(App& app, std::string tab_id, JsonValue tab_data,
                                 std::optional<model::Position> position,
                                 std::optional<model::Size> size,
                                 std::optional<std::string> serialized_buffer) {
    // One label serves as the key of the pending tab, the new window's label and the id returned
    // to the page. It has to be the same in all three, or the new page would not find its tab.
    std::string label = std::string(kMiniWindowPrefix) + nuvrel_core::runtime::new_uuid_v4();

    // Stored before the window exists: its page may ask for the tab as soon as it runs.
    PendingTabs::global().put(label, JsonValue::object({
                                         {"serializedBuffer", string_or_null(serialized_buffer)},
                                         {"sourceWindowId", JsonValue(kMainWindowLabel)},
                                         {"tabData", std::move(tab_data)},
                                         {"tabId", JsonValue(tab_id)},
                                     }));

    WindowConfig config;
    config.label = label;
    config.url = std::string(kMiniWindowPage);
    config.title = "Nuvrel";
    // Size and position fall back independently: a position of 20, 30 without a size gives an 800
    // by 600 window at 20, 30.
    config.width = size ? size->width : kDefaultMiniWidth;
    config.height = size ? size->height : kDefaultMiniHeight;
    config.x = position ? position->x : kDefaultMiniX;
    config.y = position ? position->y : kDefaultMiniY;
    // The pending tab has to be taken back out on failure; the label is freshly made, so the entry
    // would otherwise stay in the table for the life of the process.
    if (auto built = app.windows().create_window(config); !built) {
        // No window will ever ask for this tab.
        (void)PendingTabs::global().take(label);
        // Returning here also skips "tab:removed", so no page is told to drop a tab that has no
        // new window to live in.
        return command_error("윈도우 생성 실패: " + built.error());
    }

    (void)app.emit("tab:removed", JsonValue::object({{"tabId", JsonValue(std::move(tab_id))},
                                                     {"targetWindowId", JsonValue(label)}}));
    // The label is moved only now, after the table, the window configuration and the event have
    // had their copies.
    return record_result(model::CreatedWindow{std::move(label)});
}

// The window's page gets its tab on the first call only; asking again, for instance after a
// reload, gives null.
JsonValue get_pending_tab(std::string_view window_id) {
    auto tab = PendingTabs::global().take(window_id);
    return tab ? std::move(*tab) : JsonValue();
}

// ---- transfer and merge --------------------------------------------------------------

void transfer_tab(App& app, std::string source_window_id, std::string target_window_id,
                  std::string tab_id, JsonValue tab_data,
                  std::optional<std::string> serialized_buffer,
                  std::optional<std::uint64_t> insert_index) {
    (void)app.emit("tab:transferred",
                   JsonValue::object({
                       {"insertIndex", insert_index ? JsonValue(*insert_index) : JsonValue()},
                       {"serializedBuffer", string_or_null(serialized_buffer)},
                       {"sourceWindowId", JsonValue(source_window_id)},
                       {"tabData", std::move(tab_data)},
                       {"tabId", JsonValue(tab_id)},
                       {"targetWindowId", JsonValue(target_window_id)},
                   }));
    (void)app.emit("tab:removed", JsonValue::object({
                                      {"sourceWindowId", JsonValue(std::move(source_window_id))},
                                      {"tabId", JsonValue(std::move(tab_id))},
                                      {"targetWindowId", JsonValue(std::move(target_window_id))},
                                  }));
}

// Queues the tab for the main window and then destroys the window it came from. No event is sent
// from here: the tab waits until get_pending_merges is called.
void request_merge_to_main(App& app, std::string_view window_id, std::string tab_id,
                           JsonValue tab_data, std::optional<std::string> serialized_buffer) {
    // Queued first, so the tab is waiting by the time its window disappears.
    PendingMerges::global().push(JsonValue::object({
        {"serializedBuffer", string_or_null(serialized_buffer)},
        {"tabData", std::move(tab_data)},
        {"tabId", JsonValue(std::move(tab_id))},
    }));
    if (window_id == kMainWindowLabel) {
        // Destroying the main window would end the application with every other tab.
        NUVREL_LOG_WARN(kWindowCommandsLog, "메인 윈도우는 병합 후에도 닫지 않습니다",
                        {"label", window_id});
        // Only the closing is skipped; the request queued above stays and is handed out like any
        // other.
        return;
    }
    auto& windows = app.windows();
    // A window that is already gone is no error, and the result of the destroy is dropped: the tab
    // is in the queue either way.
    if (windows.has_window(window_id)) (void)windows.destroy_window(window_id);
}

JsonValue get_pending_merges() {
    // Empties the queue, so each request reaches one caller. With nothing waiting the page gets an
    // empty array, not null.
    json::JsonArray out = PendingMerges::global().take_all();
    return JsonValue(std::move(out));
}

// Gives the label of a window whose top band contains the screen point, or null. The point is
// compared in logical pixels. Where bands overlap, the first window in the order of window_labels
// wins; which one lies on top is not considered.
JsonValue find_merge_target(WindowBackend& windows, std::string_view source_window_id,
                            double screen_x, double screen_y) {
    for (const std::string& label : windows.window_labels()) {
        // The window the tab is dragged from can't be its own target.
        if (label == source_window_id) continue;
        auto minimized = windows.is_minimized(label);
        // A window whose state, position or size can't be read is passed over instead of ending
        // the search, since it may have closed after the labels were listed.
        if (!minimized || *minimized) continue;
        auto position = windows.outer_position(label);
        if (!position) continue;
        auto size = windows.outer_size(label);
        if (!size) continue;
        auto scale_result = windows.scale_factor(label);
        // An unreadable scale counts as 1.0, so unlike the reads above it does not rule the window
        // out.
        const double scale = scale_result ? *scale_result : 1.0;

        // Physical to logical pixels. At scale 1.5 a window at 300, 150 with width 1200 becomes
        // 200, 100 with width 800, so its band covers x from 200 to 1000 and y from 100 to 160.
        const double wx = static_cast<double>(position->x) / scale;
        const double wy = static_cast<double>(position->y) / scale;
        const double ww = static_cast<double>(size->width) / scale;
        NUVREL_LOG_DEBUG(kWindowCommandsLog, "병합 대상 좌표 비교", {"label", label}, {"wx", wx},
                         {"wy", wy}, {"ww", ww}, {"scale", scale}, {"screen_x", screen_x},
                         {"screen_y", screen_y});
        // All four edges count as inside. The window's own height plays no part; only the band's
        // height limits y.
        if (screen_x >= wx && screen_x <= wx + ww && screen_y >= wy &&
            screen_y <= wy + kMergeBandHeight) {
            return JsonValue(label);
        }
    }
    return JsonValue();
}

// ---- window information and closing -------------------------------------------------

CommandResult get_window_info(WindowBackend& windows, const std::string& window_id) {
    if (!windows.has_window(window_id)) return command_error("윈도우를 찾을 수 없습니다");
    auto position = windows.outer_position(window_id);
    if (!position) return command_error("위치 조회 실패: " + position.error());
    auto size = windows.outer_size(window_id);
    if (!size) return command_error("크기 조회 실패: " + size.error());
    // Unlike position and size, these two may fail without failing the command: an unreadable
    // state is reported as false below.
    auto visible = windows.is_visible(window_id);
    auto focused = windows.is_focused(window_id);

    model::WindowInfo info;
    info.id = window_id;
    // Passed on as the backend gives them, without the division by scale that find_merge_target
    // does, so the two sets of coordinates differ on a scaled screen.
    info.position = {static_cast<double>(position->x), static_cast<double>(position->y)};
    info.size = {static_cast<double>(size->width), static_cast<double>(size->height)};
    info.is_visible = visible && *visible;
    info.is_focused = focused && *focused;
    return record_result(info);
}

CommandResult close_window(App& app, const std::string& window_id) {
    // Checked before anything is sent or looked up, so a request for the main window has no side
    // effects.
    if (window_id == kMainWindowLabel) return command_error("메인 윈도우는 닫을 수 없습니다");
    auto& windows = app.windows();
    // Comes before the event, so no page hears of the closing of a window that doesn't exist.
    if (!windows.has_window(window_id)) return command_error("윈도우를 찾을 수 없습니다");
    (void)app.emit("window:closing", JsonValue::object({{"remainingTabs", JsonValue::array()},
                                                        {"windowId", JsonValue(window_id)}}));
    // Destroyed after "window:closing", which thus goes out while the window still exists.
    if (auto destroyed = windows.destroy_window(window_id); !destroyed) {
        return command_error("윈도우 닫기 실패: " + destroyed.error());
    }
    return JsonValue();
}

// ---- the layout file -----------------------------------------------------------------

CommandResult load_window_layout(App& app) {
    // Loading and saving derive the directory from the same application identifier, so a saved
    // layout is found again; change both together.
    auto dir = app.windows().data_directory(app.context().identifier);
    if (!dir) return command_error("앱 데이터 디렉토리 조회 실패: " + dir.error());
    // A layout that was never saved counts as success here; only a failed read takes the error
    // path.
    auto loaded = model::load_window_layout_file(*dir);
    if (!loaded) return command_error("레이아웃 불러오기 실패: " + loaded.error().display());
    return record_result(*loaded);  // null when none was saved
}

CommandResult save_window_layout(App& app, const model::WindowLayout& layout) {
    auto dir = app.windows().data_directory(app.context().identifier);
    if (!dir) return command_error("앱 데이터 디렉토리 조회 실패: " + dir.error());
    // Answers null once the file is written; on failure the error text is put behind a message for
    // the user.
    if (auto saved = model::save_window_layout_file(*dir, layout); !saved) {
        return command_error("레이아웃 저장 실패: " + saved.error().display());
    }
    return JsonValue();
}

// ---- registration --------------------------------------------------------------------

void register_window_commands(CommandTable& table) {
    // The names in braces are the page's argument keys and line up by position with the handler's
    // parameters after the context. Changing the order of one list means changing the other.
    table.add("create_mini_window", {"tabId", "tabData", "position", "size", "serializedBuffer"},
              [](CommandContext& ctx, std::string tab_id, JsonValue tab_data,
                 std::optional<model::Position> position, std::optional<model::Size> size,
                 std::optional<std::string> serialized_buffer) -> CommandResult {
                  return create_mini_window(ctx.app(), std::move(tab_id), std::move(tab_data),
                                            position, size, std::move(serialized_buffer));
              });
    // windowId is the label create_mini_window returned, which is also the key of the pending tab.
    table.add("get_pending_tab", {"windowId"},
              [](CommandContext&, std::string window_id) -> CommandResult {
                  return get_pending_tab(window_id);
              });
    table.add(
        "transfer_tab",
        {"sourceWindowId", "targetWindowId", "tabId", "tabData", "serializedBuffer", "insertIndex"},
        [](CommandContext& ctx, std::string source, std::string target, std::string tab_id,
           JsonValue tab_data, std::optional<std::string> serialized_buffer,
           std::optional<std::uint64_t> insert_index) -> CommandResult {
            // The function returns nothing and drops the results of its emits, so the page gets
            // null even if an event could not be sent.
            transfer_tab(ctx.app(), std::move(source), std::move(target), std::move(tab_id),
                         std::move(tab_data), std::move(serialized_buffer), insert_index);
            return JsonValue();
        });
    table.add("request_merge_to_main", {"windowId", "tabId", "tabData", "serializedBuffer"},
              [](CommandContext& ctx, std::string window_id, std::string tab_id, JsonValue tab_data,
                 std::optional<std::string> serialized_buffer) -> CommandResult {
                  request_merge_to_main(ctx.app(), window_id, std::move(tab_id),
                                        std::move(tab_data), std::move(serialized_buffer));
                  return JsonValue();
              });
    table.add("get_pending_merges", {},
              [](CommandContext&) -> CommandResult { return get_pending_merges(); });
    // screenX and screenY are expected in logical pixels, the unit the window positions are
    // converted to.
    table.add("find_merge_target", {"sourceWindowId", "screenX", "screenY"},
              [](CommandContext& ctx, std::string source, double screen_x,
                 double screen_y) -> CommandResult {
                  return find_merge_target(ctx.app().windows(), source, screen_x, screen_y);
              });
    table.add("get_window_info", {"windowId"},
              [](CommandContext& ctx, std::string window_id) -> CommandResult {
                  return get_window_info(ctx.app().windows(), window_id);
              });
    table.add("close_window", {"windowId"},
              [](CommandContext& ctx, std::string window_id) -> CommandResult {
                  return close_window(ctx.app(), window_id);
              });
    // File I/O goes to the blocking pool, off the runtime's workers.
    table.add("load_window_layout", {}, [](CommandContext& ctx) -> Task<CommandResult> {
        // The job gets the App's address and no copy, so the App has to outlive it. The command
        // waits for the job to finish before it answers.
        App* app = &ctx.app();
        auto job = [app] { return load_window_layout(*app); };
        co_return co_await nuvrel_core::runtime::spawn_blocking(std::move(job));
    });
    table.add("save_window_layout", {"layout"},
              [](CommandContext& ctx, model::WindowLayout layout) -> Task<CommandResult> {
                  App* app = &ctx.app();
                  // The layout is moved into the job, so the pool thread reads data that belongs
                  // to it alone.
                  auto job = [app, layout = std::move(layout)] {
                      return save_window_layout(*app, layout);
                  };
                  co_return co_await nuvrel_core::runtime::spawn_blocking(std::move(job));
              });
}

}  // namespace nuvrel_app_lib
