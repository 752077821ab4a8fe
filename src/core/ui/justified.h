#pragma once

// Justified rows: items of known size packed into rows of one container width, each row scaled
// so that it fills the width at a height close to a target row height. The rows are chosen by
// the least total cost (the squared distance of each row's height from the target) over the
// row ends that keep a row within the tolerance. Pure: it reads only its arguments.

#include <cstdint>
#include <span>
#include <vector>

namespace tuvel_core::ui::justified {

struct ItemSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ItemSize&) const = default;
};

// Relative to the container's top-left corner; the first row starts at y 0.
struct ItemRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const ItemRect&) const = default;
};

// One rectangle per item, the k-th for the k-th item. `ratio` is the tolerance of a row's height
// (between 0 and 1, exclusive; anything else is a fatal failure): rows between (1 - ratio) and
// (1 + ratio) times `height` are candidates. An item with a width or a height of 0 is placed as
// a square. A `width` that cannot hold a row's gaps is a fatal failure.
std::vector<ItemRect> layout(std::span<const ItemSize> items, std::uint32_t width,
                             std::uint32_t spacing, std::uint32_t height, float ratio);

}  // namespace tuvel_core::ui::justified
