#include "core/ui/justified.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/saturate.h"

namespace tuvel_core::ui::justified {
namespace {

using tuvel_base::saturate_cast;

// The row being built. Products of sizes are taken in 64 bits and the results held to 32, so a
// wide container times a tall target cannot wrap.
struct Row {
  std::uint64_t width_sum = 0;
  std::uint32_t count = 0;
};

ItemSize usable(ItemSize item) {
  // A picture without a known size is shown as a square rather than dividing by its zero side.
  if (item.width == 0 || item.height == 0) return {1, 1};
  return item;
}

std::uint64_t scaled_width(ItemSize item, std::uint32_t target) {
  return std::uint64_t{item.width} * target / item.height;
}

// The height at which the row's items, scaled alike and `spacing` apart, fill `width` exactly.
std::uint32_t row_height(const Row& row, std::uint32_t width, std::uint32_t spacing,
                         std::uint32_t target) {
  const std::uint64_t gaps = std::uint64_t{spacing} * (row.count - 1);
  if (gaps >= width) {
    tuvel_base::panic(
        fmt::format("justified row of {} items does not fit the width {}", row.count, width));
  }
  if (row.width_sum == 0) tuvel_base::panic("attempt to divide by zero");
  return saturate_cast<std::uint32_t>((width - gaps) * target / row.width_sum);
}

// (h - target) squared; the costs of a long list of rows add up in 64 bits and stop at the top
// of the range instead of wrapping.
std::int64_t row_cost(std::uint32_t h, std::uint32_t target) {
  const std::int64_t diff = std::int64_t{h} - std::int64_t{target};
  std::int64_t out = 0;
  if (__builtin_mul_overflow(diff, diff, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

std::int64_t add_cost(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

// A possible end of a row: the row ends at item `end` and starts after the node `parent`.
struct BreakNode {
  std::uint32_t id = 0;
  std::size_t end = 0;
  std::int64_t cost = 0;
  std::uint32_t parent = 0;
};

std::uint32_t height_bound(std::uint32_t target, float factor) {
  return saturate_cast<std::uint32_t>(static_cast<float>(target) * factor);
}

}  // namespace

std::vector<ItemRect> layout(std::span<const ItemSize> input, std::uint32_t width,
                             std::uint32_t spacing, std::uint32_t height, float ratio) {
  if (!(ratio > 0.0f && ratio < 1.0f)) {
    tuvel_base::panic("assertion failed: ratio > 0.0 && ratio < 1.0");
  }
  if (input.empty()) return {};

  std::vector<ItemSize> items;
  items.reserve(input.size());
  for (ItemSize item : input) items.push_back(usable(item));
  const std::size_t n = items.size();
  const std::uint32_t min_h = height_bound(height, 1.0f - ratio);
  const std::uint32_t max_h = height_bound(height, 1.0f + ratio);

  // Nodes are made in the order the search visits them (each expansion appends its list behind
  // the ones before), so one vector in id order is the whole queue and the id is the index.
  std::vector<BreakNode> nodes{BreakNode{}};
  std::optional<std::uint32_t> best;
  std::optional<std::size_t> last_start;
  bool last_reached_end = false;

  for (std::size_t visit = 0; visit < nodes.size(); ++visit) {
    const BreakNode node = nodes[visit];
    const std::size_t start = node.id == 0 ? 0 : node.end + 1;
    // Each start is expanded once, and starts only grow along the search.
    if (last_start && start <= *last_start) continue;
    if (start >= n || (last_reached_end && start >= n - 1)) break;
    last_start = start;

    Row row;
    bool listed = false;
    for (std::size_t k = start;; ++k) {
      row.width_sum += scaled_width(items[k], height);
      row.count += 1;
      const std::uint32_t h = row_height(row, width, spacing, height);
      const auto next_id = static_cast<std::uint32_t>(nodes.size());
      if (k == n - 1) {
        const std::int64_t cost = add_cost(node.cost, row_cost(h, height));
        nodes.push_back(BreakNode{next_id, k, cost, node.id});
        // Of equal costs the sequence found first stays the best.
        if (!best || cost < nodes[*best].cost) best = next_id;
        last_reached_end = true;
        break;
      }
      if (h < min_h) {
        // Too wide: a row from here must end somewhere, so the first end is forced when no
        // candidate was found.
        if (!listed) {
          nodes.push_back(BreakNode{next_id, k, add_cost(node.cost, row_cost(h, height)), node.id});
        }
        last_reached_end = false;
        break;
      }
      if (h <= max_h) {
        nodes.push_back(BreakNode{next_id, k, add_cost(node.cost, row_cost(h, height)), node.id});
        listed = true;
      }
    }
  }

  // Every expansion reaches the last item or leaves a node further on, so a final node exists.
  std::vector<std::size_t> ends;
  for (std::uint32_t id = *best; id != 0; id = nodes[id].parent) ends.push_back(nodes[id].end);

  std::vector<ItemRect> out;
  out.reserve(n);
  std::uint64_t y = 0;
  std::size_t first = 0;
  for (auto e = ends.rbegin(); e != ends.rend(); ++e) {
    const std::size_t last = *e;
    Row row;
    for (std::size_t k = first; k <= last; ++k) {
      row.width_sum += scaled_width(items[k], height);
      row.count += 1;
    }
    std::uint32_t h = row_height(row, width, spacing, height);
    // A row that would be too tall (in practice the last) keeps the target height, short of
    // the right edge.
    if (h > max_h) h = height;
    std::int64_t x = 0;
    for (std::size_t k = first; k <= last; ++k) {
      std::uint32_t w =
          saturate_cast<std::uint32_t>(std::uint64_t{h} * items[k].width / items[k].height);
      if (k == last && w > 0) {
        // The last item meets the right edge when that changes it by under 5 per cent.
        const std::int64_t rem = std::int64_t{width} - x;
        const float off =
            static_cast<float>(std::llabs(rem - std::int64_t{w})) / static_cast<float>(w);
        if (0.05f > off) w = saturate_cast<std::uint32_t>(rem);
      }
      out.push_back(
          ItemRect{saturate_cast<std::uint32_t>(x), saturate_cast<std::uint32_t>(y), w, h});
      x += std::int64_t{w} + spacing;
    }
    y += std::uint64_t{h} + spacing;
    first = last + 1;
  }
  return out;
}

}  // namespace tuvel_core::ui::justified
