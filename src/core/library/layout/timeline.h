#pragma once

// The timeline: a pin list in month sections (newest first), each cut into runs of one day
// (segments), the pins of a segment packed into justified rows. Only the segments within a margin
// of the visible area are read, placed and written; every other section or segment stands in by a
// height estimated from its pin count until it is placed. The timeline never holds filters of
// its own (the pins page switches to the waterfall for filtered lists).
//
// Under the route's props entry it writes "pins" (each pin's record once per route), the visible
// "segments" with their "cells", the content "height", the "scrollbar" anchors (one per month)
// and the "zoom".

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/library/layout/id_parts.h"
#include "core/library/layout/layout.h"
#include "core/library/layout/timeline_geometry.h"
#include "core/library/loader.h"
#include "library/store/pin.h"
#include "library/store/pin_timeline.h"

namespace tuvel_core {
struct Window;
}

namespace tuvel_core::library::layout::timeline {

using tuvel_library::models::PinCell;
namespace store = tuvel_library::store;

// One placed pin, relative to the top-left corner of its segment's rows.
struct Cell {
  std::int64_t id = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;

  // {"id" (decimal string), "x", "y", "w", "h"}.
  json::Value to_json() const;
  bool operator==(const Cell&) const = default;
};

// (section index, segment index); ordered by section, then segment: newest first.
using SegmentKey = std::pair<std::size_t, std::size_t>;

class TimelineLayout final : public Layout {
 public:
  static constexpr std::uint64_t kSpacing = 10;
  static constexpr float kRatio = 0.2f;
  static constexpr std::uint64_t kPageSize = 20;
  // The first section's top, the room below each segment's rows, and the margin of the visible
  // window above and below the visible area.
  static constexpr std::uint64_t kTop = 98;
  static constexpr std::uint64_t kSegmentFooter = 40;
  static constexpr std::uint64_t kWindowMargin = 1000;

  // Geometry from `window`, the zoom factor from the stored layout; nothing loaded.
  TimelineLayout(const Window& window, std::uint64_t zoom_factor, std::vector<Filter> filters);
  // The same from the running core's window and stored layout.
  TimelineLayout(EventContext& ctx, std::vector<Filter> filters);

  // The width rows are packed into and the height of the visible area, from the window.
  static std::uint64_t content_width_of(const Window& window);
  static std::uint64_t view_height_of(const Window& window);

  // --- What the layout operations are built of.

  // Reads the section's segments unless they are loaded; a failure is logged and leaves the
  // section unloaded (the next walk tries again).
  void load_segments(EventContext& ctx, const Route& route, std::size_t section);
  // Reads and places the pins of one segment of a loaded section.
  void load_cells(EventContext& ctx, const Route& route, std::size_t section, std::size_t segment);
  void update_section_heights();
  void update_section_height(std::size_t section);
  std::uint64_t get_segment_height(std::size_t section, std::size_t segment,
                                   std::uint64_t count) const;
  std::uint64_t get_section_height(std::size_t section) const;
  // The height of `count` pins not placed yet.
  std::uint64_t estimate(std::uint64_t count) const;
  // Recomputes the visible segments from the scroll position; true when they changed.
  bool update_visibles(EventContext& ctx, const Route& route);
  // Places the visible segments not placed yet and writes the visible window.
  void assoc_visibles(EventContext& ctx, const Route& route);
  // The scroll-bar entries, one per section in section order.
  std::vector<Anchor> anchors() const;

  // --- The layout operations.

  loader::Loader& loader() override { return loader_; }
  const loader::Loader& loader() const override { return loader_; }
  // (Re)reads the month sections; what was loaded before stays until `clear`.
  void load(EventContext& ctx, const Route& route) override;
  void scroll(EventContext& ctx, const Route& route, std::uint64_t x, std::uint64_t y) override;
  // `target` is an anchor id ("section-3"), `offset` the point within that section from 0 (its
  // top) to 1 (its bottom); an offset outside that range (or NaN) is refused and changes nothing.
  void scroll_to(EventContext& ctx, const Route& route, std::string_view target,
                 float offset) override;
  void resize(EventContext& ctx, const Route& route) override;
  bool set_zoom_factor(EventContext& ctx, const Route& route, std::uint64_t factor) override;
  CellUpdate update_cell(EventContext& ctx, const Route& route, std::int64_t pin_id) override;
  bool delete_cell(EventContext& ctx, const Route& route, std::int64_t pin_id) override;
  std::vector<std::int64_t> loaded_ids(EventContext& ctx, const Route& route) override;
  std::optional<std::int64_t> selected(EventContext& ctx, const Route& route,
                                       const std::unordered_set<std::int64_t>& excluded) override;
  PinNeighbours get_context(EventContext& ctx, const Route& route, std::int64_t pin_id) override;
  void clear() override;
  void clear_cache() override;
  void sync_state(EventContext& ctx, const Route& route) override;
  void clear_state(EventContext& ctx, RouteId route_id) override;

  // --- Read access for the page and the tests.

  std::uint64_t content_width() const { return content_width_; }
  std::uint64_t view_height() const { return view_height_; }
  std::uint64_t row_height() const { return row_height_; }
  std::uint64_t zoom_factor() const { return zoom_factor_; }
  std::uint64_t total_height() const { return total_height_; }
  std::uint64_t scroll_y() const { return scroll_y_; }
  const std::vector<store::Section>& sections() const { return sections_; }
  const std::vector<std::uint64_t>& section_heights() const { return section_heights_; }
  const std::vector<SegmentKey>& visible() const { return visible_; }
  const std::map<SegmentKey, std::vector<Cell>>& cells() const { return cells_; }
  const std::vector<store::Segment>* segments(std::size_t section) const;

 private:
  struct Found {
    SegmentKey key;
    std::size_t index;
  };
  // The pin among the placed cells.
  std::optional<Found> find_cell(std::int64_t pin_id) const;
  // The sum of the heights of a section's segments.
  std::uint64_t segments_height(std::size_t section, const std::vector<store::Segment>& list) const;
  // The y of a section's top and of a segment's top.
  std::uint64_t section_top(std::size_t section) const;
  std::uint64_t segment_top(std::size_t section, std::size_t segment) const;
  // The position `offset` of the way through the section; 0 for an index past the sections.
  std::uint64_t scroll_position(std::size_t section, float offset) const;
  // Drops what the geometry decides (placed cells and their heights) and writes the visible
  // window again.
  void replace(EventContext& ctx, const Route& route);
  // The first or last cell id of a segment, placing it when needed; none for an empty one.
  std::optional<std::int64_t> edge_cell(EventContext& ctx, const Route& route, SegmentKey key,
                                        bool last);
  json::Value zoom_json() const;

  std::uint64_t content_width_ = 0;
  std::uint64_t view_height_ = 0;
  std::uint64_t row_height_ = 0;
  std::uint64_t zoom_factor_ = 0;
  loader::Loader loader_;
  std::vector<store::Section> sections_;
  std::unordered_map<std::size_t, std::vector<store::Segment>> segments_;
  // What goes with a segment's placed cells: each cell's pin record, in the cells' order, and
  // whether every one of those pins was written since `synced_ids_` last lost an id.
  struct Records {
    std::vector<PinCell> pins;
    bool synced = false;
  };
  // Drops a segment's cells and their records.
  void drop_cells(SegmentKey key);
  // After `synced_ids_` lost ids: every segment's pins are looked up again on the next write.
  void unmark_synced();

  // `records_` has an entry for each one of `cells_`, the records of its cells.
  std::map<SegmentKey, std::vector<Cell>> cells_;
  std::map<SegmentKey, Records> records_;
  IdParts<std::unordered_set<std::int64_t>> synced_ids_;
  Route synced_route_ = Route::blank();
  std::vector<std::uint64_t> section_heights_;
  std::map<SegmentKey, std::uint64_t> segment_heights_;
  std::uint64_t total_height_ = 0;
  std::vector<SegmentKey> visible_;
  std::uint64_t scroll_y_ = 0;
};

}  // namespace tuvel_core::library::layout::timeline
