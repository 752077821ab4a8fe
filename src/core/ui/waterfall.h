#pragma once

// Column packing for the waterfall views (a pin list, the boards page): cells of one fixed width
// and varying height go one by one into the column that is lowest at that moment. Besides the
// positions it tracks a window around the scroll position and from it a range of cell indices,
// the boundary, which the owner publishes and uses to decide when to load the next page. It
// knows nothing of the library or the state tree; owners set the viewport, scroll and window
// fields directly and call the operations. Main thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/json/value.h"

namespace tuvel_library::models {
struct PinCell;
}

namespace tuvel_core::ui::waterfall {

namespace json = tuvel_base::json;

struct WaterfallCell {
  std::int64_t id = 0;
  std::uint64_t height = 0;
  // Column index × (cell width + spacing); neither includes the margin.
  std::uint64_t x = 0;
  // The column's height when the cell was placed.
  std::uint64_t y = 0;

  bool operator==(const WaterfallCell&) const = default;
};

// A half-open range of cell indices, both ends multiples of the boundary step.
struct Boundary {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  bool operator==(const Boundary&) const = default;
};

struct Waterfall {
  std::vector<WaterfallCell> cells;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t viewport_width = 0;
  std::uint64_t viewport_height = 0;
  std::uint64_t cell_width = 0;
  std::uint64_t cell_spacing = 0;
  std::uint64_t cell_margin = 0;
  std::uint64_t scroll_top = 0;
  std::uint64_t cols = 0;
  std::vector<std::uint64_t> column_heights;
  std::uint64_t boundary_step = 10;
  std::uint64_t window_top = 0;
  std::uint64_t window_bottom = 0;
  Boundary boundary;

  // The columns the current widths give: (viewport width + spacing − 2 × margin) ÷ (cell width +
  // spacing); 0 when the margins take more than the viewport or the widths are both 0.
  std::uint64_t column_count() const;

  // Places pin cells after the ones placed, each as high as its image scaled to the column width
  // (at most five column widths; an image without a width or a height as a square), then
  // updates the height.
  void feed(std::span<const tuvel_library::models::PinCell> pins);
  // Appends one cell of that height in the lowest column (the leftmost on ties). Without a
  // column the cell is kept at 0, 0 and placed once columns exist.
  void place(std::int64_t id, std::uint64_t cell_height);
  // Recomputes the column count and places every cell again when it changed (and is not 0) or
  // when forced; then the height, the window from the scroll position and the boundary. True
  // when it placed.
  bool reposition(bool force);
  // The height of the tallest column.
  void update_height();
  // Window top and bottom from the scroll position: two and a half viewports each way, never
  // more than the content height.
  void update_window();
  // The boundary from the window; true when it changed.
  bool update_boundary();
  // Removes every cell; scroll position, window and boundary stay.
  void clear_cells();
  // The published state: sizes, columns, the boundary and the cells of its range {"id", "x", "y"}.
  json::Value get_state() const;

 private:
  void reset_columns();
};

struct WaterfallBuilder {
  std::uint64_t viewport_width = 0;
  std::uint64_t viewport_height = 0;
  std::uint64_t cell_width = 0;
  std::uint64_t cell_spacing = 0;
  std::uint64_t cell_margin = 0;
  // None: as many cells as one and a half viewports of square cells hold, at least 20.
  std::optional<std::uint64_t> page_size;

  Waterfall build() const;
};

}  // namespace tuvel_core::ui::waterfall
