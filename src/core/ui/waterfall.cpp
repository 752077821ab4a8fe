#include "core/ui/waterfall.h"

#include <algorithm>
#include <string>

#include "base/saturate.h"
#include "library/store/pin.h"

namespace tuvel_core::ui::waterfall {
namespace {

using tuvel_base::saturate_cast;

// Cells past the last placed one that the boundary reaches when the window ends below them all:
// the owner loads that many more.
constexpr std::uint64_t kLookahead = 20;

std::uint64_t content_width(std::uint64_t cols, std::uint64_t cell_width,
                            std::uint64_t cell_spacing) {
  if (cols == 0) return 0;
  return cols * (cell_width + cell_spacing) - cell_spacing;
}

std::uint64_t round_down(std::uint64_t value, std::uint64_t step) { return value / step * step; }

std::uint64_t round_up(std::uint64_t value, std::uint64_t step) {
  return (value + step - 1) / step * step;
}

// The image scaled to the column width, at most five column widths high. An image that gives no
// ratio (a width or height of 0, or a negative one) is shown as a square rather than divided by.
std::uint64_t cell_height(const tuvel_library::models::PinCell& pin, std::uint64_t cell_width) {
  const std::uint64_t cap = 5 * cell_width;
  if (pin.img_width <= 0 || pin.img_height <= 0) return cell_width;
  const auto w = static_cast<std::uint64_t>(pin.img_width);
  const auto h = static_cast<std::uint64_t>(pin.img_height);
  if (h >= 5 * w) return cap;
  return std::min(h * cell_width / w, cap);
}

}  // namespace

std::uint64_t Waterfall::column_count() const {
  const std::uint64_t d = cell_width + cell_spacing;
  const std::uint64_t room = viewport_width + cell_spacing;
  if (d == 0 || room < 2 * cell_margin) return 0;
  return (room - 2 * cell_margin) / d;
}

void Waterfall::reset_columns() {
  column_heights.assign(cols, 0);
  width = content_width(cols, cell_width, cell_spacing);
}

void Waterfall::place(std::int64_t id, std::uint64_t cell_height) {
  if (column_heights.empty()) {
    cells.push_back(WaterfallCell{id, cell_height, 0, 0});
    return;
  }
  const auto lowest = std::min_element(column_heights.begin(), column_heights.end());
  const auto column = static_cast<std::uint64_t>(lowest - column_heights.begin());
  cells.push_back(WaterfallCell{id, cell_height, column * (cell_width + cell_spacing), *lowest});
  *lowest += cell_height + cell_spacing;
}

void Waterfall::feed(std::span<const tuvel_library::models::PinCell> pins) {
  // No reserve of the exact new size: feeding page after page, that copied every cell placed so
  // far on each page (quadratic in a long scroll); the vector's own growth keeps it amortized.
  for (const auto& pin : pins) place(pin.id, cell_height(pin, cell_width));
  update_height();
}

bool Waterfall::reposition(bool force) {
  const std::uint64_t count = column_count();
  if (!force && (count == 0 || count == cols)) return false;
  cols = count;
  reset_columns();
  std::vector<WaterfallCell> placed = std::move(cells);
  cells.clear();
  cells.reserve(placed.size());
  for (const auto& cell : placed) place(cell.id, cell.height);
  update_height();
  update_window();
  update_boundary();
  return true;
}

void Waterfall::update_height() {
  height = column_heights.empty()
               ? 0
               : *std::max_element(column_heights.begin(), column_heights.end());
}

void Waterfall::update_window() {
  const std::uint64_t margin = std::min(5 * viewport_height, 2 * height) / 2;
  window_top = scroll_top < margin ? 0 : scroll_top - margin;
  window_bottom = scroll_top + margin;
}

bool Waterfall::update_boundary() {
  std::uint64_t start = 0;
  if (window_top != 0) {
    // From the last cell back: once every column has a cell that begins at or above the window
    // top, the cells before lie wholly above the window.
    std::vector<bool> covered(cols, false);
    std::uint64_t covered_count = 0;
    for (std::size_t i = cells.size(); i-- > 0;) {
      if (covered_count >= cols) {
        start = i;
        break;
      }
      const auto& cell = cells[i];
      if (cell.y > window_top) continue;
      const std::uint64_t d = cell_width + cell_spacing;
      const std::uint64_t column = d == 0 ? 0 : cell.x / d;
      if (column < cols && !covered[column]) {
        covered[column] = true;
        ++covered_count;
      }
    }
  }
  std::uint64_t end = cells.size() + kLookahead;
  for (std::size_t i = start; i < cells.size(); ++i) {
    if (cells[i].y > window_bottom) {
      end = i;
      break;
    }
  }
  const Boundary next{round_down(start, boundary_step), round_up(end, boundary_step)};
  if (next == boundary) return false;
  boundary = next;
  return true;
}

void Waterfall::clear_cells() {
  cells.clear();
  reset_columns();
  height = 0;
}

json::Value Waterfall::get_state() const {
  json::Array shown;
  const std::uint64_t to = std::min<std::uint64_t>(boundary.high, cells.size());
  for (std::uint64_t i = boundary.low; i < to; ++i) {
    const auto& cell = cells[i];
    json::Object item;
    item.emplace_back("id", std::to_string(cell.id));
    item.emplace_back("x", cell.x);
    item.emplace_back("y", cell.y);
    shown.push_back(std::move(item));
  }
  json::Object range;
  range.emplace_back("high", boundary.high);
  range.emplace_back("low", boundary.low);
  json::Object state;
  state.emplace_back("boundary", std::move(range));
  state.emplace_back("cell_margin", cell_margin);
  state.emplace_back("cell_spacing", cell_spacing);
  state.emplace_back("cell_width", cell_width);
  state.emplace_back("cells", std::move(shown));
  state.emplace_back("cols", cols);
  state.emplace_back("height", height);
  state.emplace_back("viewport_height", viewport_height);
  state.emplace_back("viewport_width", viewport_width);
  state.emplace_back("width", width);
  return state;
}

Waterfall WaterfallBuilder::build() const {
  Waterfall waterfall;
  waterfall.viewport_width = viewport_width;
  waterfall.viewport_height = viewport_height;
  waterfall.cell_width = cell_width;
  waterfall.cell_spacing = cell_spacing;
  waterfall.cell_margin = cell_margin;
  waterfall.cols = waterfall.column_count();
  waterfall.column_heights.assign(waterfall.cols, 0);
  waterfall.width = content_width(waterfall.cols, cell_width, cell_spacing);
  std::uint64_t size = 0;
  if (page_size) {
    size = *page_size;
  } else {
    // In single precision, in this order: both products, the quotient, the column count.
    const float rows = (static_cast<float>(viewport_height) * 1.5f) /
                       (static_cast<float>(cell_width) * 1.5f);
    size = std::max<std::uint64_t>(
        20, saturate_cast<std::uint64_t>(rows * static_cast<float>(waterfall.cols)));
  }
  waterfall.boundary = Boundary{0, size};
  return waterfall;
}

}  // namespace tuvel_core::ui::waterfall
