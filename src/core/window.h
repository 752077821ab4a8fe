#pragma once

// The core's record of the front end's window: its size, the heights and widths of the panels
// around the content, the scroll position and the layout settings. Pages compute the visible
// content area from it as a `Frame`.

#include <cstdint>

#include "base/json/value.h"
#include "core/rpc/layout_mode.h"

namespace tuvel_core::rpc {
struct WindowEvent;
}

namespace tuvel_library::config {
struct Layout;
}

namespace tuvel_core {

namespace json = tuvel_base::json;

// A rectangle: x and y signed, the sizes never negative.
struct Frame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint64_t w = 0;
  std::uint64_t h = 0;

  // {"x", "y", "w", "h"}, all integers.
  json::Value to_json() const;

  bool operator==(const Frame&) const = default;
};

// Sizes and positions as the front end sends them.
struct Window {
  std::uint64_t width = 800;
  std::uint64_t height = 600;
  std::uint64_t navbar_height = 64;
  std::uint64_t scrollbar_width = 0;
  std::uint64_t scroll_x = 0;
  std::uint64_t scroll_y = 0;
  std::uint64_t sidebar_width = 220;
  std::uint64_t inspector_width = 220;
  rpc::LayoutMode mode = rpc::LayoutMode::Waterfall;
  bool show_sidebar = true;
  bool show_inspector = true;

  // The defaults with the stored layout's mode ("timeline" exactly, else waterfall), panel
  // widths and panel switches.
  static Window from_layout(const tuvel_library::config::Layout& layout);

  // The content area: right of the shown sidebar, below the navigation bar, left of the shown
  // inspector and, when asked, of the scroll bar. Panels wider than the window or a bar taller
  // than it leave a size of 0, never a wrapped one; a panel size past the signed range of x or y
  // is held to its end.
  Frame viewport_frame(bool with_scrollbar) const;

  // Stores what the message carries (scroll position, sizes, layout settings); a disconnect
  // changes nothing.
  void apply(const rpc::WindowEvent& event);
  // `layout` with the mode, panel switches and panel widths of this window; the rest (the zoom
  // factor) stays.
  void store_into(tuvel_library::config::Layout& layout) const;

  bool operator==(const Window&) const = default;
};

}  // namespace tuvel_core
