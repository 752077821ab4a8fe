#pragma once

// The window layout of the front end: kept with the preferences and stored in the key-value table.

#include <cstdint>
#include <string>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_library::config {

namespace json = tuvel_base::json;

inline std::string default_layout_mode() { return "waterfall"; }
inline constexpr std::uint64_t default_pin_cell_zoom_factor() { return 50; }
inline constexpr bool default_show_sidebar() { return true; }
inline constexpr std::uint64_t default_sidebar_width() { return 220; }

struct Layout {
  // "timeline" is the timeline layout; every other name the waterfall.
  std::string mode = default_layout_mode();
  std::uint64_t pin_cell_zoom_factor = default_pin_cell_zoom_factor();
  bool show_sidebar = default_show_sidebar();
  bool show_inspector = default_show_sidebar();
  std::uint64_t sidebar_width = default_sidebar_width();
  std::uint64_t inspector_width = default_sidebar_width();

  bool operator==(const Layout&) const = default;

  // Every key optional (absent: its default), other keys skipped, a repeated key fails; also an
  // array of the values in field order, which may stop early but not run long.
  static json::Result<Layout> deserialize(json::Value&& value);
  // The six keys in field order.
  json::Value to_json() const;
};

}  // namespace tuvel_library::config
