// The saved window layout and the window command results.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/schema.hpp"

namespace nuvrel_core::model {

// The values index the positions in Enum<WindowType>::names below: Main is 0, Mini is 1. Keep both
// in the same order.
enum class WindowType : uint8_t { Main, Mini };

// Equality compares the doubles exactly, with no tolerance, so 10.0 and 10.0001 are different
// positions.
struct Position {
    double x = 0;
    double y = 0;
    bool operator==(const Position&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// One window as it is stored inside a WindowLayout. Equality includes the order of the tabs, so
// moving a tab makes two states differ.
struct WindowState {
    std::string id;
    WindowType window_type = WindowType::Main;
    Position position;
    Size size;
    std::vector<std::string> tabs;
    // None is a separate state from an empty id, and the two compare unequal.
    std::optional<std::string> active_tab_id;

    bool operator==(const WindowState&) const = default;
};

// The root value of the window layout file. A save writes it whole, including every window in the
// order of the vector.
struct WindowLayout {
    std::vector<WindowState> windows;
    // Refers to a window by id, not by index, so reordering windows does not change which one is
    // meant.
    std::string active_window_id;
    // The page's ISO 8601 text, stored unparsed.
    std::string saved_at;

    bool operator==(const WindowLayout&) const = default;
};

// Not reachable from WindowLayout, so saving a layout writes neither the visibility nor the focus
// flag.
struct WindowInfo {
    std::string id;
    Position position;
    Size size;
    bool is_visible = false;
    bool is_focused = false;

    bool operator==(const WindowInfo&) const = default;
};

struct CreatedWindow {
    std::string window_id;
    bool operator==(const CreatedWindow&) const = default;
};

}  // namespace nuvrel_core::model

namespace nuvrel_core::json {

// The JSON side of the types above: each specialization pairs a key with a member pointer, or
// lists the enumerator names. A field added to a struct must also be added here, or it stays out
// of its JSON.
template <>
struct Enum<model::WindowType> {
    static constexpr std::string_view name = "WindowType";
    static constexpr std::array<std::string_view, 2> names = {"Main", "Mini"};
};

template <>
struct Record<model::Position> {
    using T = model::Position;
    static constexpr std::string_view name = "Position";
    static constexpr auto members = std::make_tuple(field("x", &T::x), field("y", &T::y));
};

template <>
struct Record<model::Size> {
    using T = model::Size;
    static constexpr std::string_view name = "Size";
    static constexpr auto members =
        std::make_tuple(field("width", &T::width), field("height", &T::height));
};

template <>
struct Record<model::WindowState> {
    using T = model::WindowState;
    static constexpr std::string_view name = "WindowState";
    // These keys are the format of layout files already on disk, so renaming one changes what an
    // older file has to contain. Nested values go through the Record of their own type.
    static constexpr auto members =
        std::make_tuple(field("id", &T::id), field("window_type", &T::window_type),
                        field("position", &T::position), field("size", &T::size),
                        field("tabs", &T::tabs), field("active_tab_id", &T::active_tab_id));
};

template <>
struct Record<model::WindowLayout> {
    using T = model::WindowLayout;
    static constexpr std::string_view name = "WindowLayout";
    static constexpr auto members = std::make_tuple(field("windows", &T::windows),
                                                    field("active_window_id", &T::active_window_id),
                                                    field("saved_at", &T::saved_at));
};

template <>
struct Record<model::WindowInfo> {
    using T = model::WindowInfo;
    static constexpr std::string_view name = "WindowInfo";
    static constexpr auto members = std::make_tuple(
        field("id", &T::id), field("position", &T::position), field("size", &T::size),
        field("is_visible", &T::is_visible), field("is_focused", &T::is_focused));
};

template <>
struct Record<model::CreatedWindow> {
    using T = model::CreatedWindow;
    static constexpr std::string_view name = "CreatedWindow";
    static constexpr auto members = std::make_tuple(field("window_id", &T::window_id));
};

}  // namespace nuvrel_core::json
