#pragma once

// The "view" message group: one of the front end's views was scrolled or resized, or the user
// asks to jump to a scrollbar anchor or to zoom. Every message names the view it concerns; a page
// acts only on its own view's messages.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json/error.h"
#include "core/rpc/point.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct ViewEvent {
  struct Scroll {
    std::uint64_t view_id;
    std::uint64_t x;
    std::uint64_t y;
    bool operator==(const Scroll&) const = default;
  };
  struct Resize {
    std::uint64_t view_id;
    std::uint64_t width;
    std::uint64_t height;
    bool operator==(const Resize&) const = default;
  };
  // Jump to the anchor `target` of the view's scrollbar, `offset` the fraction of its section
  // (0 its top, 1 its bottom; no range is checked).
  struct ScrollTo {
    std::uint64_t view_id;
    std::string target;
    float offset;
    bool operator==(const ScrollTo&) const = default;
  };
  // `factor` on the front end's zoom scale of 0 to 100.
  struct Zoom {
    std::uint64_t view_id;
    std::uint64_t factor;
    std::optional<Point> point;
    bool operator==(const Zoom&) const = default;
  };
  struct ZoomIn {
    std::uint64_t view_id;
    bool operator==(const ZoomIn&) const = default;
  };
  struct ZoomOut {
    std::uint64_t view_id;
    bool operator==(const ZoomOut&) const = default;
  };
  struct ZoomFit {
    std::uint64_t view_id;
    bool operator==(const ZoomFit&) const = default;
  };
  struct ZoomFitWidth {
    std::uint64_t view_id;
    bool operator==(const ZoomFitWidth&) const = default;
  };
  struct ZoomOne {
    std::uint64_t view_id;
    bool operator==(const ZoomOne&) const = default;
  };

  std::variant<Scroll, Resize, ScrollTo, Zoom, ZoomIn, ZoomOut, ZoomFit, ZoomFitWidth, ZoomOne>
      value;

  // "method" and "params" from the members of a notification.
  static json::Result<ViewEvent> deserialize(json::Object&& members);

  bool operator==(const ViewEvent&) const = default;
};

}  // namespace tuvel_core::rpc
