#include "core/rpc/layout_mode.h"

namespace tuvel_core::rpc {

std::string_view as_str(LayoutMode mode) {
  return mode == LayoutMode::Timeline ? "timeline" : "waterfall";
}

LayoutMode layout_mode_from_str(std::string_view text) {
  return text == "timeline" ? LayoutMode::Timeline : LayoutMode::Waterfall;
}

}  // namespace tuvel_core::rpc
