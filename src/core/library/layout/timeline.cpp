// The timeline's data: heights, the loading of segments and cells, the visible window and what
// it writes. The layout operations are in timeline_ops.cpp.

#include "core/library/layout/timeline.h"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "base/log.h"
#include "base/panic.h"
#include "base/saturate.h"
#include "core/event_context.h"
#include "core/library/state_path.h"
#include "core/ui/justified.h"
#include "core/window.h"
#include "library/library.h"
#include "library/state/change.h"
#include "library/util/timestamp.h"

namespace tuvel_core::library::layout::timeline {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::layout::timeline";

using tuvel_base::saturate_cast;
using tuvel_base::saturating_sub;
using tuvel_library::Change;
namespace justified = ui::justified;

// Section 2, segment 0 becomes "~s2-0".
std::string key_text(SegmentKey key) {
  return "~s" + std::to_string(key.first) + "-" + std::to_string(key.second);
}

// An image more than four times as tall as wide gets a cell four times its width.
justified::ItemSize item_of(const PinCell& pin) {
  const auto w = saturate_cast<std::uint32_t>(pin.img_width);
  const auto h = saturate_cast<std::uint32_t>(pin.img_height);
  // A side of 0 makes a square in the packing; the ratio would divide by it.
  if (w == 0 || h == 0) return {w, h};
  // An image of 100 by 500 has a ratio of 5 and is packed as 100 by 400; one of 100 by 400 is
  // exactly at the limit and keeps its size.
  if (static_cast<float>(h) / static_cast<float>(w) <= 4.0f) return {w, h};
  // Multiplied in 64 bits and then clamped, since four times a large 32-bit width would wrap.
  return {w, saturate_cast<std::uint32_t>(std::uint64_t{w} * 4)};
}

}  // namespace

json::Value Cell::to_json() const {
  json::Object out;
  out.reserve(5);
  out.emplace_back("id", std::to_string(id));
  out.emplace_back("x", x);
  out.emplace_back("y", y);
  out.emplace_back("w", w);
  out.emplace_back("h", h);
  return out;
}

std::uint64_t TimelineLayout::content_width_of(const Window& window) {
  // A frame narrower than 82 gives 0 instead of wrapping to a huge width; load_cells takes 0 as no
  // room to place anything.
  return saturating_sub<std::uint64_t>(window.viewport_frame(true).w, 82);
}

std::uint64_t TimelineLayout::view_height_of(const Window& window) {
  return window.viewport_frame(true).h;
}

// The row height follows from the zoom factor alone: a factor of 50 gives rows of 250.
TimelineLayout::TimelineLayout(const Window& window, std::uint64_t zoom_factor,
                               std::vector<Filter> filters)
    : content_width_(content_width_of(window)),
      view_height_(view_height_of(window)),
      row_height_(150 + 2 * zoom_factor),
      zoom_factor_(zoom_factor),
      loader_(std::move(filters), kPageSize) {}

TimelineLayout::TimelineLayout(EventContext& ctx, std::vector<Filter> filters)
    : TimelineLayout(ctx.window, ctx.lib().config().get_layout().pin_cell_zoom_factor,
                     std::move(filters)) {}

const std::vector<store::Segment>* TimelineLayout::segments(std::size_t section) const {
  auto found = segments_.find(section);
  return found == segments_.end() ? nullptr : &found->second;
}

std::uint64_t TimelineLayout::estimate(std::uint64_t count) const {
  return estimate_height(content_width_, row_height_, kSpacing, count);
}

std::uint64_t TimelineLayout::get_segment_height(std::size_t section, std::size_t segment,
                                                 std::uint64_t count) const {
  // load_cells records a height once it has placed a segment's cells; until then the height is
  // estimated from the pin count, so positions can shift as cells load.
  auto found = segment_heights_.find({section, segment});
  return found != segment_heights_.end() ? found->second : estimate(count);
}

std::uint64_t TimelineLayout::segments_height(std::size_t section,
                                              const std::vector<store::Segment>& list) const {
  std::uint64_t sum = 0;
  for (std::size_t g = 0; g < list.size(); ++g) {
    sum += get_segment_height(section, g, list[g].count);
  }
  return sum;
}

std::uint64_t TimelineLayout::get_section_height(std::size_t section) const {
  // Takes the best figure at hand: the cached height, else the sum over the loaded segments, else
  // an estimate from the section's count. The cache comes first, so a changed segment height shows
  // only after one of the update methods has run.
  if (section < section_heights_.size()) return section_heights_[section];
  if (const auto* list = segments(section)) return segments_height(section, *list);
  return estimate(sections_.at(section).count);
}

void TimelineLayout::update_section_heights() {
  // The clearing matters: get_section_height(i) is called while the cache holds just i entries, so
  // it misses the cache and computes the height afresh.
  section_heights_.clear();
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    section_heights_.push_back(get_section_height(i));
  }
  total_height_ =
      std::accumulate(section_heights_.begin(), section_heights_.end(), std::uint64_t{0});
}

void TimelineLayout::update_section_height(std::size_t section) {
  if (section >= sections_.size()) {
    tuvel_base::panic(fmt::format("section {} of {} sections", section, sections_.size()));
  }
  // A cache of another length does not fit the current sections, so all heights are rebuilt
  // instead of one entry being patched.
  if (section_heights_.size() != sections_.size()) {
    update_section_heights();
    return;
  }
  // A section without segments keeps the height it has.
  if (const auto* list = segments(section)) {
    section_heights_[section] = segments_height(section, *list);
  }
  total_height_ =
      std::accumulate(section_heights_.begin(), section_heights_.end(), std::uint64_t{0});
}

void TimelineLayout::load_segments(EventContext& ctx, const Route& route, std::size_t section) {
  // A failed read stores no entry, so a later call tries again. A successful one is kept, even
  // when its list is empty.
  if (segments_.contains(section)) return;
  auto read = loader_.load_segments(ctx, route, sections_.at(section));
  if (!read) {
    LOG_ERROR("Error loading segments: {}", read.error().text());
  } else {
    // The segments are kept in the reverse of the order read, and segment indexes everywhere else
    // refer to this reversed order.
    std::reverse(read->begin(), read->end());
    segments_[section] = std::move(*read);
  }
  update_section_height(section);
}

void TimelineLayout::load_cells(EventContext& ctx, const Route& route, std::size_t section,
                                std::size_t segment) {
  // The section's segments must be loaded already, since at() throws otherwise. After a failed
  // read an empty entry is still stored, so assoc_visibles finds the key and does not read it
  // again until it is dropped.
  auto read = loader_.load_cells(ctx, route, segments_.at(section).at(segment));
  std::vector<PinCell> pins;
  if (!read) {
    LOG_ERROR("Error loading cells: {}", read.error().text());
  } else {
    pins = std::move(*read);
  }

  std::vector<Cell> cells;
  Records records;
  // A window narrower than its panels leaves no width to pack into: nothing is placed until a
  // resize gives it one.
  if (!pins.empty() && content_width_ > 0) {
    std::vector<justified::ItemSize> items;
    items.reserve(pins.size());
    for (const PinCell& pin : pins) items.push_back(item_of(pin));
    const auto rects = justified::layout(items, saturate_cast<std::uint32_t>(content_width_),
                                         saturate_cast<std::uint32_t>(kSpacing),
                                         saturate_cast<std::uint32_t>(row_height_), kRatio);
    cells.reserve(pins.size());
    for (std::size_t k = 0; k < pins.size(); ++k) {
      cells.push_back(Cell{pins[k].id, rects[k].x, rects[k].y, rects[k].w, rects[k].h});
    }
  }
  if (!cells.empty()) {
    const Cell& last = cells.back();
    // The last cell lies in the bottom row, so its lower edge closes the segment: y 500 and h 200
    // give 700 plus the footer. The sum is widened first so that two 32-bit values cannot wrap.
    // With no cells placed, the earlier height or the estimate stays.
    segment_heights_[{section, segment}] = std::uint64_t{last.y} + last.h + kSegmentFooter;
    update_section_height(section);
  }
  // Either there is one record for each cell, at the same index, or both lists are empty;
  // assoc_visibles relies on this when it pairs them by k.
  if (!cells.empty()) records.pins = std::move(pins);
  cells_.insert_or_assign(SegmentKey{section, segment}, std::move(cells));
  records_.insert_or_assign(SegmentKey{section, segment}, std::move(records));
}

void TimelineLayout::drop_cells(SegmentKey key) {
  // Both maps hold the same keys, so an entry leaves them together.
  cells_.erase(key);
  records_.erase(key);
}

void TimelineLayout::unmark_synced() {
  // Resets just the flags. For the pins to be written again synced_ids_ must be emptied as well,
  // as assoc_visibles does on a route change.
  for (auto& [key, records] : records_) records.synced = false;
}

bool TimelineLayout::update_visibles(EventContext& ctx, const Route& route) {
  // Near the top of the list the subtraction stops at 0 instead of wrapping, which would put every
  // section above the window.
  const std::uint64_t top = saturating_sub(scroll_y_, kWindowMargin);
  const std::uint64_t bottom = scroll_y_ + view_height_ + kWindowMargin;

  // The sections' tops come from this walk, before any segments are loaded below: a section
  // whose height changes by loading moves the ones after it in the next call.
  std::vector<std::pair<std::size_t, std::uint64_t>> shown;
  std::uint64_t y = kTop;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (y >= bottom) break;
    const std::uint64_t h = get_section_height(i);
    // A section that merely touches the window's upper edge counts as shown, while one that starts
    // exactly at the bottom does not.
    if (y + h >= top) shown.emplace_back(i, y);
    y += h;
  }

  std::vector<SegmentKey> next;
  for (const auto& [s, section_y] : shown) {
    if (!segments_.contains(s)) load_segments(ctx, route, s);
    const auto* list = segments(s);
    // Loading failed, so this section contributes nothing for now and the walk goes on with the
    // next one.
    if (list == nullptr) continue;
    std::uint64_t sy = section_y;
    bool ended = false;
    for (std::size_t g = 0; g < list->size(); ++g) {
      if (sy >= bottom) {
        ended = true;
        break;
      }
      const std::uint64_t h = get_segment_height(s, g, (*list)[g].count);
      if (sy + h >= top) next.emplace_back(s, g);
      sy += h;
    }
    // A segment at or past the bottom ends the whole walk, as the later sections follow further
    // down.
    if (ended) break;
  }
  // Compares the keys alone: when heights change but the same segments stay in view, the result is
  // false.
  if (next == visible_) return false;
  visible_ = std::move(next);
  return true;
}

std::uint64_t TimelineLayout::section_top(std::size_t section) const {
  std::uint64_t y = kTop;
  for (std::size_t i = 0; i < section; ++i) y += get_section_height(i);
  return y;
}

// Needs the section's segments to be loaded, as at() throws otherwise. Adds the heights of the
// segments before this one to the section's top.
std::uint64_t TimelineLayout::segment_top(std::size_t section, std::size_t segment) const {
  std::uint64_t y = section_top(section);
  const auto& list = segments_.at(section);
  for (std::size_t g = 0; g < segment; ++g) y += get_segment_height(section, g, list[g].count);
  return y;
}

void TimelineLayout::assoc_visibles(EventContext& ctx, const Route& route) {
  // Pins written for one route are not in another route's props, so both records of what was
  // written are reset before anything is skipped because of them.
  if (route != synced_route_) {
    LOG_DEBUG("route changed, clear cache");
    synced_ids_.clear();
    unmark_synced();
    synced_route_ = route;
  }
  // All missing cells are loaded before any position is computed, because each load can replace an
  // estimated height and move everything below it. It also ensures that the at() lookups further
  // down find their keys.
  for (const SegmentKey& key : visible_) {
    if (!cells_.contains(key)) load_cells(ctx, route, key.first, key.second);
  }

  json::Object pins;
  json::Object cells;
  json::Array segments;
  std::size_t unsynced = 0;
  for (const SegmentKey& key : visible_) {
    // An upper bound for the reservation, since some of these pins may already have been written
    // through another segment.
    if (!records_.at(key).synced) unsynced += cells_.at(key).size();
  }
  pins.reserve(unsynced);
  cells.reserve(visible_.size());
  segments.reserve(visible_.size());
  for (const SegmentKey& key : visible_) {
    const auto& [s, g] = key;
    const store::Segment& seg = segments_.at(s).at(g);
    const auto& placed = cells_.at(key);
    Records& records = records_.at(key);
    // A segment whose pins were all written has none to look up.
    if (!records.synced) {
      for (std::size_t k = 0; k < placed.size(); ++k) {
        const std::int64_t id = placed[k].id;
        // The insertion succeeds only the first time an id is seen, so a pin is written once per
        // route even if its segment is dropped and loaded again.
        if (synced_ids_.part(id).insert(id).second) {
          pins.emplace_back(state_path::id_key(id), records.pins[k].to_json());
        }
      }
      records.synced = true;
    }
    // Cell positions are written on every call, unlike the pins: a repacked segment has new
    // rectangles for pins the page already holds.
    json::Array cell_list;
    cell_list.reserve(placed.size());
    for (const Cell& cell : placed) cell_list.push_back(cell.to_json());
    cells.emplace_back(key_text(key), std::move(cell_list));

    const std::uint64_t section_y = section_top(s);
    const std::uint64_t top = segment_top(s, g);
    json::Object segment;
    segment.emplace_back("section", s);
    segment.emplace_back("index", g);
    segment.emplace_back("from", tuvel_library::models::datetime_text::format(seg.first));
    segment.emplace_back("to", tuvel_library::models::datetime_text::format(seg.last));
    segment.emplace_back("count", seg.count);
    segment.emplace_back("top", top);
    segment.emplace_back("height", get_segment_height(s, g, seg.count));
    // Cannot go below 0, since segment_top starts from the section's top: a section at 1000 and a
    // segment at 1300 give 300.
    segment.emplace_back("offset", top - section_y);
    segment.emplace_back("section-height", get_section_height(s));
    segments.push_back(std::move(segment));
  }
  // The pins go out before the cells that name them by id.
  if (!pins.empty()) merge_in(ctx, route.id, "pins", std::move(pins));
  json::Object value;
  value.emplace_back("segments", std::move(segments));
  value.emplace_back("cells", std::move(cells));
  value.emplace_back("height", total_height_);
  merge(ctx, route.id, std::move(value));
  // Removed on every call, so a jump target in the props does not outlast the write of the new
  // positions.
  ctx.swap(Change{Change::Dissoc{router::page::props_path(route.id) + "/scrollbar/scroll-to"}});
}

std::vector<Anchor> TimelineLayout::anchors() const {
  // Works from the cached section heights and total, so these must have been updated since the
  // sections last changed.
  return make_anchors(sections_, section_heights_, total_height_, view_height_);
}

}  // namespace tuvel_core::library::layout::timeline
