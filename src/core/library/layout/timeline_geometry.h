#pragma once

// The timeline's arithmetic on heights, apart from loading: the estimate of pins not placed
// yet, the scroll-bar anchors of the month sections and the position of a point in a section.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/json/value.h"
#include "library/store/pin_timeline.h"

namespace tuvel_core::library::layout::timeline {

namespace json = tuvel_base::json;

// One scroll-bar entry per month section.
struct Anchor {
  std::string id;                      // "section-" and the section index
  std::string label;                   // year and month: "2019.5"
  std::optional<std::string> section;  // the year, on the first section of each year
  std::uint32_t top = 0;
  std::uint32_t weight = 0;

  // {"id", "label", "section" (string or null), "top", "weight"}.
  json::Value to_json() const;
  bool operator==(const Anchor&) const = default;
};

// Rows of `row_height` with `spacing` between them, as many pins a row as fit `content_width`,
// plus the footer below the rows: at least one row, also for no pins.
std::uint64_t estimate_height(std::uint64_t content_width, std::uint64_t row_height,
                              std::uint64_t spacing, std::uint64_t count);

// Each section's share of `view_height` by its height (at least 1); each top is the sum of the
// shares before it (without that minimum).
std::vector<Anchor> make_anchors(std::span<const tuvel_library::store::Section> sections,
                                 std::span<const std::uint64_t> heights, std::uint64_t total_height,
                                 std::uint64_t view_height);

// `top` plus the sections above `section` plus `offset` of its own height (in single precision,
// cut to an integer); 0 for an index past the sections.
std::uint64_t section_point(std::span<const std::uint64_t> heights, std::uint64_t top,
                            std::size_t section, float offset);

}  // namespace tuvel_core::library::layout::timeline
