#pragma once

#include <cstdint>
#include <string>

namespace tuvel_library::config {

inline std::string default_layout_mode() { return "waterfall"; }
inline constexpr std::uint64_t default_pin_cell_zoom_factor() { return 50; }
inline constexpr bool default_show_sidebar() { return true; }
inline constexpr std::uint64_t default_sidebar_width() { return 220; }

// The window layout of the front end.
struct Layout {
  std::string mode = default_layout_mode();
  std::uint64_t pin_cell_zoom_factor = default_pin_cell_zoom_factor();
  bool show_sidebar = default_show_sidebar();
  bool show_inspector = default_show_sidebar();
  std::uint64_t sidebar_width = default_sidebar_width();
  std::uint64_t inspector_width = default_sidebar_width();

  bool operator==(const Layout&) const = default;
};

}  // namespace tuvel_library::config
