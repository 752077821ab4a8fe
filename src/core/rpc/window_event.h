#pragma once

// The "window" message group: the front end's window geometry and layout settings.

#include <cstdint>
#include <variant>

#include "base/json/engine.h"
#include "core/rpc/layout_mode.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct WindowEvent {
  struct Scroll {
    std::uint64_t x;
    std::uint64_t y;
    bool operator==(const Scroll&) const = default;
  };
  // The sidebar and inspector widths count only while those panels are shown.
  struct Resize {
    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t navbar_height;
    std::uint64_t sidebar_width;
    std::uint64_t inspector_width;
    std::uint64_t scrollbar_width;
    bool operator==(const Resize&) const = default;
  };
  struct Layout {
    LayoutMode mode;
    bool show_sidebar;
    bool show_inspector;
    bool operator==(const Layout&) const = default;
  };
  // The window as the front end (re)connects; it reports no panel widths.
  struct Connect {
    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t navbar_height;
    std::uint64_t scrollbar_width;
    bool operator==(const Connect&) const = default;
  };
  struct Disconnect {
    bool operator==(const Disconnect&) const = default;
  };

  std::variant<Scroll, Resize, Layout, Connect, Disconnect> value;

  bool operator==(const WindowEvent&) const = default;
};

inline constexpr auto kWindowEventGroup = json::method_group<WindowEvent>(
    "WindowEvent",
    json::kind<WindowEvent::Scroll>("scroll",
                                    json::field("x", &WindowEvent::Scroll::x, json::usize),
                                    json::field("y", &WindowEvent::Scroll::y, json::usize)),
    json::kind<WindowEvent::Resize>(
        "resize", json::field("width", &WindowEvent::Resize::width, json::usize),
        json::field("height", &WindowEvent::Resize::height, json::usize),
        json::field("navbar_height", &WindowEvent::Resize::navbar_height, json::usize),
        json::field("sidebar_width", &WindowEvent::Resize::sidebar_width, json::usize),
        json::field("inspector_width", &WindowEvent::Resize::inspector_width, json::usize),
        json::field("scrollbar_width", &WindowEvent::Resize::scrollbar_width, json::usize)),
    json::kind<WindowEvent::Layout>(
        "layout", json::field("mode", &WindowEvent::Layout::mode, kLayoutModeReader),
        json::field("show_sidebar", &WindowEvent::Layout::show_sidebar, json::boolean),
        json::field("show_inspector", &WindowEvent::Layout::show_inspector, json::boolean)),
    json::kind<WindowEvent::Connect>(
        "connect", json::field("width", &WindowEvent::Connect::width, json::usize),
        json::field("height", &WindowEvent::Connect::height, json::usize),
        json::field("navbar_height", &WindowEvent::Connect::navbar_height, json::usize),
        json::field("scrollbar_width", &WindowEvent::Connect::scrollbar_width, json::usize)),
    json::unit<WindowEvent::Disconnect>("disconnect"));

}  // namespace tuvel_core::rpc
