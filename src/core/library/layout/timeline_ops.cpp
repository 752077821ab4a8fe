// The layout operations of the timeline, on the data and writing routines of timeline.cpp.

#include <charconv>
#include <limits>

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/layout/timeline.h"
#include "core/window.h"
#include "library/library.h"
#include "library/state/change.h"

namespace tuvel_core::library::layout::timeline {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::layout::timeline";

using tuvel_library::Change;

// The section index of an anchor id: two parts around one "-", the second a decimal number.
std::optional<std::uint64_t> target_section(std::string_view target) {
  // The text before the dash is not compared with anything: "section-3" and "x-3" both give 3,
  // while "3" and "a-b-3" are refused.
  const auto dash = target.find('-');
  if (dash == std::string_view::npos || target.find('-', dash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view digits = target.substr(dash + 1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole rest has to be digits: "section-" and "section-3x" are refused, and so is a number
  // too large for 64 bits, which from_chars reports as an error.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// On a failed read the previous sections and their heights stay as they were. Nothing is written
// to the route here; that is left to sync_state.
void TimelineLayout::load(EventContext& ctx, const Route& route) {
  auto read = loader_.load_sections(ctx, route);
  if (!read) {
    LOG_ERROR("Error loading pins sections: {}", read.error().debug());
    return;
  }
  sections_ = std::move(*read);
  update_section_heights();
}

// Many scroll events stay within the same visible segments; these only move scroll_y_ and write
// nothing.
void TimelineLayout::scroll(EventContext& ctx, const Route& route, std::uint64_t, std::uint64_t y) {
  scroll_y_ = y;
  if (update_visibles(ctx, route)) assoc_visibles(ctx, route);
}

std::uint64_t TimelineLayout::scroll_position(std::size_t section, float offset) const {
  return section_point(section_heights_, kTop, section, offset);
}

void TimelineLayout::scroll_to(EventContext& ctx, const Route& route, std::string_view target,
                               float offset) {
  const auto parsed = target_section(target);
  if (!parsed) return;
  // A NaN fails both comparisons.
  if (!(offset >= 0.0f && offset <= 1.0f)) return;
  // An index past the sections becomes the largest size_t, for which scroll_position gives 0:
  // "section-99" with 12 sections goes to the very top.
  const std::size_t s = *parsed < sections_.size() ? static_cast<std::size_t>(*parsed)
                                                   : std::numeric_limits<std::size_t>::max();
  if (s < sections_.size()) load_segments(ctx, route, s);
  // Walking the window may load segments and so move the point: repeat until it stays.
  for (;;) {
    // Each pass derives the position from the current heights and walks the window there. The loop
    // ends once a walk has left the heights above and within the section such that the position
    // comes out the same.
    const std::uint64_t position = scroll_position(s, offset);
    if (scroll_y_ == position) break;
    scroll_y_ = position;
    update_visibles(ctx, route);
  }
  assoc_visibles(ctx, route);
  // Placing the segments puts real heights where estimates stood, so the point is worked out once
  // more, and this final value is the one written to "scroll-to".
  scroll_y_ = scroll_position(s, offset);
  ctx.swap(Change{
      Change::Assoc{router::page::props_path(route.id) + "/scrollbar/scroll-to", scroll_y_}});
}

// Needed whenever content width, view height or row height changes. The placed heights have to go
// before update_section_heights, which would otherwise sum values of the old geometry. visible_ is
// emptied so that update_visibles reports a change even when the same segments are visible again;
// without that the new cells would not be written. Sections, segments and synced_ids_ stay, as
// they don't depend on the geometry.
void TimelineLayout::replace(EventContext& ctx, const Route& route) {
  segment_heights_.clear();
  cells_.clear();
  records_.clear();
  update_section_heights();
  visible_.clear();
  if (update_visibles(ctx, route)) assoc_visibles(ctx, route);
}

void TimelineLayout::resize(EventContext& ctx, const Route& route) {
  const std::uint64_t width = content_width_of(ctx.window);
  const std::uint64_t height = view_height_of(ctx.window);
  if (width == content_width_ && height == view_height_) return;
  content_width_ = width;
  view_height_ = height;
  replace(ctx, route);
}

json::Value TimelineLayout::zoom_json() const {
  json::Object zoom;
  zoom.emplace_back("factor", zoom_factor_);
  zoom.emplace_back("label", std::to_string(row_height_) + "px");
  return zoom;
}

// True means that the rows were placed again. The factor is stored before the row height is
// compared, so it is kept even when false is returned for an equal height. Factor 25 gives rows of
// 150 + 2 * 25 = 200, labelled "200px".
bool TimelineLayout::set_zoom_factor(EventContext& ctx, const Route& route, std::uint64_t factor) {
  if (factor == zoom_factor_) return false;
  zoom_factor_ = factor;
  store_zoom_factor(ctx, factor);
  const std::uint64_t row_height = 150 + 2 * factor;
  if (row_height == row_height_) return false;
  row_height_ = row_height;
  replace(ctx, route);
  json::Object value;
  value.emplace_back("zoom", zoom_json());
  merge(ctx, route.id, std::move(value));
  return true;
}

// The first and last id of a segment rule most segments out without a scan. With cells 90, 85, 80
// the id 95 skips the segment, while 87 is scanned for, not found, and the search goes on with the
// next segment.
std::optional<TimelineLayout::Found> TimelineLayout::find_cell(std::int64_t pin_id) const {
  for (const auto& [key, list] : cells_) {
    // A segment's cells run in descending id order.
    if (list.empty() || pin_id < list.back().id || pin_id > list.front().id) continue;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id == pin_id) return Found{key, i};
    }
  }
  return std::nullopt;
}

CellUpdate TimelineLayout::update_cell(EventContext& ctx, const Route& route, std::int64_t pin_id) {
  const auto found = find_cell(pin_id);
  if (!found) return CellUpdate::Unchanged;
  auto pin = ctx.lib().get_pin(pin_id);
  if (!pin || !*pin) return CellUpdate::Unchanged;
  if (belongs(route, **pin)) {
    // The cell keeps its place and size; only the record at the same index changes. The id has to
    // leave synced_ids_ and the segments have to be unmarked before assoc_visibles, or the pin
    // would count as written already and the new record would not go out.
    records_.at(found->key).pins.at(found->index) = ctx.lib().pin_to_cell(**pin);
    synced_ids_.part(pin_id).erase(pin_id);
    unmark_synced();
    assoc_visibles(ctx, route);
    return CellUpdate::Updated;
  }
  // The whole segment is dropped, not just the one cell, because the rows are justified and a
  // missing pin shifts the ones after it. assoc_visibles places the segment again if it is
  // visible.
  drop_cells(found->key);
  assoc_visibles(ctx, route);
  return CellUpdate::Removed;
}

bool TimelineLayout::delete_cell(EventContext& ctx, const Route& route, std::int64_t pin_id) {
  const auto found = find_cell(pin_id);
  if (!found) return false;
  drop_cells(found->key);
  assoc_visibles(ctx, route);
  return true;
}

// Takes the span from the newest placed cell to the oldest and asks the loader for its ids. Placed
// segments with ids 90 to 80 and 40 to 30 give lower 30 and upper 91, a span that also covers
// segments between them that are not placed. An empty segment at either end opens that side of the
// span.
std::vector<std::int64_t> TimelineLayout::loaded_ids(EventContext& ctx, const Route& route) {
  if (cells_.empty()) return {};
  const auto& first = cells_.begin()->second;
  const auto& last = cells_.rbegin()->second;
  const std::int64_t upper =
      first.empty() ? std::numeric_limits<std::int64_t>::max() : first.front().id + 1;
  const std::int64_t lower = last.empty() ? 0 : last.back().id;
  auto ids = loader_.load_ids(ctx, route, lower, upper);
  if (!ids) {
    LOG_ERROR("Error loading ids, {}", ids.error().text());
    return {};
  }
  return std::move(*ids);
}

// The map is ordered newest first, so this is the newest placed pin not in `excluded`; nothing is
// loaded to find one.
std::optional<std::int64_t> TimelineLayout::selected(
    EventContext&, const Route&, const std::unordered_set<std::int64_t>& excluded) {
  for (const auto& [key, list] : cells_) {
    for (const Cell& cell : list) {
      if (!excluded.contains(cell.id)) return cell.id;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> TimelineLayout::edge_cell(EventContext& ctx, const Route& route,
                                                      SegmentKey key, bool last) {
  if (!cells_.contains(key)) load_cells(ctx, route, key.first, key.second);
  // `at` throws without an entry, so load_cells has to leave one for the segment, even if its list
  // is empty.
  const auto& list = cells_.at(key);
  if (list.empty()) return std::nullopt;
  return last ? list.back().id : list.front().id;
}

// "prev" is the newer pin and "next" the older. Neighbours come from the pin's own segment where
// possible; at its edge the adjacent segment is taken, across the section border if necessary. A
// segment with a single pin goes through both edge cases.
PinNeighbours TimelineLayout::get_context(EventContext& ctx, const Route& route,
                                          std::int64_t pin_id) {
  const auto found = find_cell(pin_id);
  if (!found) return {};
  const auto [s, g] = found->key;
  PinNeighbours out;
  {
    const auto& list = cells_.at(found->key);
    if (found->index > 0) out.prev = list[found->index - 1].id;
    if (found->index + 1 < list.size()) out.next = list[found->index + 1].id;
  }
  if (found->index == 0) {
    std::optional<SegmentKey> before;
    if (g > 0) {
      before = SegmentKey{s, g - 1};
    } else if (s > 0) {
      load_segments(ctx, route, s - 1);
      // The list is null when the section's segments could not be read. Then, as for an empty
      // neighbour segment, "prev" stays unset; the search does not go further back.
      if (const auto* list = segments(s - 1); list != nullptr && !list->empty()) {
        before = SegmentKey{s - 1, list->size() - 1};
      }
    }
    if (before) out.prev = edge_cell(ctx, route, *before, true);
  }
  // Placing the segment before may not move this one's cells: the map keeps its entries.
  if (found->index + 1 == cells_.at(found->key).size()) {
    std::optional<SegmentKey> after;
    const auto* own = segments(s);
    if (own != nullptr && g + 1 < own->size()) {
      after = SegmentKey{s, g + 1};
    } else if (s + 1 < sections_.size()) {
      load_segments(ctx, route, s + 1);
      if (const auto* list = segments(s + 1); list != nullptr && !list->empty()) {
        after = SegmentKey{s + 1, 0};
      }
    }
    if (after) out.next = edge_cell(ctx, route, *after, false);
  }
  return out;
}

// Window geometry, zoom and scroll_y_ are kept. cells_ and records_ have to be emptied together,
// as each entry of one has its counterpart in the other.
void TimelineLayout::clear() {
  sections_.clear();
  segments_.clear();
  cells_.clear();
  records_.clear();
  segment_heights_.clear();
  section_heights_.clear();
  visible_.clear();
  loader_.clear();
  synced_ids_.clear();
}

void TimelineLayout::clear_cache() {
  // Emptying the ids is not enough: a segment still marked as synced would be taken as written, so
  // the marks have to go as well.
  synced_ids_.clear();
  unmark_synced();
}

void TimelineLayout::sync_state(EventContext& ctx, const Route& route) {
  json::Array anchor_list;
  for (const Anchor& a : anchors()) anchor_list.push_back(a.to_json());
  json::Object scrollbar;
  scrollbar.emplace_back("anchors", std::move(anchor_list));
  json::Object value;
  value.emplace_back("scrollbar", std::move(scrollbar));
  value.emplace_back("zoom", zoom_json());
  merge(ctx, route.id, std::move(value));
  // The window is walked only if none is known yet, but it is written in either case.
  if (visible_.empty()) update_visibles(ctx, route);
  assoc_visibles(ctx, route);
}

void TimelineLayout::clear_state(EventContext& ctx, RouteId route_id) {
  const std::string base = router::page::props_path(route_id) + "/";
  // These are the keys the timeline writes under the props entry; a new one has to be added here
  // or it outlives the layout.
  for (const char* key : {"pins", "segments", "cells", "height", "scrollbar", "zoom"}) {
    ctx.swap(Change{Change::Dissoc{base + key}});
  }
}

}  // namespace tuvel_core::library::layout::timeline
