/*
 * Keeps the window's sizes, scroll position and panel settings, and derives the content area from
 * them. A stored layout seeds the record, events then overwrite the fields they carry, and
 * store_into writes the layout part back. The frame is computed afresh on each call, so it
 * reflects the events applied so far.
 */
#include "core/window.h"

#include <string>
#include <type_traits>
#include <variant>

#include "base/saturate.h"
#include "core/rpc/window_event.h"
#include "library/config/layout.h"

namespace tuvel_core {

using tuvel_base::saturate_cast;
using tuvel_base::saturating_sub;

json::Value Frame::to_json() const {
  json::Object out;
  out.emplace_back("x", x);
  out.emplace_back("y", y);
  out.emplace_back("w", w);
  out.emplace_back("h", h);
  return out;
}

Window Window::from_layout(const tuvel_library::config::Layout& layout) {
  Window window;
  window.mode = rpc::layout_mode_from_str(layout.mode);
  window.sidebar_width = layout.sidebar_width;
  window.inspector_width = layout.inspector_width;
  window.show_sidebar = layout.show_sidebar;
  window.show_inspector = layout.show_inspector;
  return window;
}

Frame Window::viewport_frame(bool with_scrollbar) const {
  // A hidden sidebar takes no room but keeps its width for when it is shown again. With the
  // default sizes and both panels shown, the frame starts at x 220, y 64 and measures 360 (800 -
  // 220 - 220) by 536 (600 - 64).
  const std::uint64_t left = show_sidebar ? sidebar_width : 0;
  std::uint64_t w = saturating_sub(width, left);
  // Each subtraction stops at 0: a width of 300 leaves 80 beside a 220 sidebar, then 0 after a 220
  // inspector.
  if (show_inspector) w = saturating_sub(w, inspector_width);
  if (with_scrollbar) w = saturating_sub(w, scrollbar_width);
  return Frame{saturate_cast<std::int32_t>(left), saturate_cast<std::int32_t>(navbar_height), w,
               saturating_sub(height, navbar_height)};
}

void Window::apply(const rpc::WindowEvent& event) {
  using E = rpc::WindowEvent;
  // What both a resize and a connect report.
  auto set_sizes = [this](const auto& m) {
    width = m.width;
    height = m.height;
    navbar_height = m.navbar_height;
    scrollbar_width = m.scrollbar_width;
  };
  std::visit(
      [this, &set_sizes](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, E::Scroll>) {
          scroll_x = m.x;
          scroll_y = m.y;
        } else if constexpr (std::is_same_v<M, E::Resize>) {
          set_sizes(m);
          sidebar_width = m.sidebar_width;
          inspector_width = m.inspector_width;
        } else if constexpr (std::is_same_v<M, E::Layout>) {
          mode = m.mode;
          show_sidebar = m.show_sidebar;
          show_inspector = m.show_inspector;
        } else if constexpr (std::is_same_v<M, E::Connect>) {
          // A connect leaves the panel widths as they are, unlike a resize, so those taken from
          // the stored layout survive it.
          set_sizes(m);
        }
      },
      event.value);
}

void Window::store_into(tuvel_library::config::Layout& layout) const {
  layout.mode = std::string(rpc::as_str(mode));
  layout.show_sidebar = show_sidebar;
  layout.show_inspector = show_inspector;
  layout.sidebar_width = sidebar_width;
  layout.inspector_width = inspector_width;
}

}  // namespace tuvel_core
