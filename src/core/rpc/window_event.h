#pragma once

// The "window" message group: the front end's window geometry and layout settings.

#include <cstdint>
#include <variant>

#include "base/json/error.h"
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

  // "method" and "params" from the members of a notification.
  static json::Result<WindowEvent> deserialize(json::Object&& members);

  bool operator==(const WindowEvent&) const = default;
};

}  // namespace tuvel_core::rpc
