/*
 * Works out heights and positions in the timeline from plain numbers and keeps no state. Section
 * heights, measured or estimated, go to make_anchors, which scales them to the visible area for
 * the scroll bar, and to section_point, which turns a place within a section into a scroll
 * position. Both go by index, so the heights have to be in section order.
 */
#include "core/library/layout/timeline_geometry.h"

#include <algorithm>

#include "base/saturate.h"

namespace tuvel_core::library::layout::timeline {

json::Value Anchor::to_json() const {
  json::Object out;
  out.emplace_back("id", id);
  out.emplace_back("label", label);
  out.emplace_back("section", section ? json::Value(*section) : json::Value(nullptr));
  out.emplace_back("top", top);
  out.emplace_back("weight", weight);
  return out;
}

std::uint64_t estimate_height(std::uint64_t content_width, std::uint64_t row_height,
                              std::uint64_t spacing, std::uint64_t count) {
  // Both divisions round down: width 1000, row height 200 and spacing 10 give 1010 / 210 = 4
  // columns, and 10 pins then make 2 rows, 2 * 200 + 10 + 40 = 450.
  const std::uint64_t columns =
      std::max<std::uint64_t>((content_width + spacing) / (row_height + spacing), 1);
  const std::uint64_t rows = std::max<std::uint64_t>(count / columns, 1);
  return rows * row_height + (rows - 1) * spacing + 40;
}

std::vector<Anchor> make_anchors(std::span<const tuvel_library::store::Section> sections,
                                 std::span<const std::uint64_t> heights, std::uint64_t total_height,
                                 std::uint64_t view_height) {
  std::vector<Anchor> out;
  out.reserve(sections.size());
  std::uint64_t top = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    const std::uint64_t height = i < heights.size() ? heights[i] : 0;
    // A section of 500 in a total of 2000 gets 200 of a view of 800. A zero total is caught first,
    // as 0 / 0 would be NaN.
    const std::uint64_t share =
        total_height == 0 ? 0
                          : tuvel_base::saturate_cast<std::uint64_t>(
                                static_cast<double>(height) / static_cast<double>(total_height) *
                                static_cast<double>(view_height));
    Anchor a;
    a.id = "section-" + std::to_string(i);
    a.label = std::to_string(s.year) + "." + std::to_string(s.month);
    // Compares with the previous section only, so the sections of a year have to be adjacent.
    if (i == 0 || sections[i - 1].year != s.year) a.section = std::to_string(s.year);
    a.top = tuvel_base::saturate_cast<std::uint32_t>(top);
    a.weight = std::max<std::uint32_t>(tuvel_base::saturate_cast<std::uint32_t>(share), 1);
    out.push_back(std::move(a));
    top += share;
  }
  return out;
}

std::uint64_t section_point(std::span<const std::uint64_t> heights, std::uint64_t top,
                            std::size_t section, float offset) {
  if (section >= heights.size()) return 0;
  std::uint64_t y = top;
  for (std::size_t i = 0; i < section; ++i) y += heights[i];
  // With top 98, heights 300 and 500, section 1 and offset 0.5 the result is 98 + 300 + 250 = 648.
  const float part = static_cast<float>(heights[section]) * offset;
  return y + tuvel_base::saturate_cast<std::uint64_t>(part);
}

}  // namespace tuvel_core::library::layout::timeline
