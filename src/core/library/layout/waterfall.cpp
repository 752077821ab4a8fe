/*
 * Lays out a pin list in columns and keeps the route's written state in step with it. Pages read
 * by the loader are appended to cells_ and fed in the same order to waterfall_, so an index means
 * the same pin in both, and the boundary of waterfall_ is a range of such indexes. Scrolling and
 * resizing can move that range; load_if_short then reads more pins if it reaches past the loaded
 * ones, and sync_state writes the records in it. synced_ids_ spares records the route already has.
 * A removal or a new zoom places all pins again from cells_.
 */
#include "core/library/layout/waterfall.h"

#include <algorithm>
#include <string>

#include "base/log.h"
#include "base/saturate.h"
#include "core/event_context.h"
#include "core/library/state_path.h"
#include "core/window.h"
#include "library/library.h"
#include "library/state/change.h"

namespace tuvel_core::library::layout::waterfall {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::layout::waterfall";

using tuvel_base::saturate_cast;
using tuvel_library::Change;
using ui::waterfall::WaterfallBuilder;

constexpr std::uint64_t kMargin = 32;
// The boundary a cleared layout starts from, whatever its page size.
constexpr std::uint64_t kClearedHigh = 20;

// The stored factor is capped here but not snapped to a step of 5; only set_zoom_factor does that.
std::uint64_t stored_zoom_factor(EventContext& ctx) {
  return std::min(ctx.lib().config().get_layout().pin_cell_zoom_factor, kMaxZoomFactor);
}

Waterfall build_waterfall(const Window& window, const ZoomOptions& options) {
  const Frame viewport = window.viewport_frame(true);
  return WaterfallBuilder{.viewport_width = viewport.w,
                          .viewport_height = viewport.h,
                          .cell_width = options.column_width,
                          .cell_spacing = options.gap,
                          .cell_margin = options.margin,
                          .page_size = std::nullopt}
      .build();
}

}  // namespace

// Factor 50 gives 50 / 100 * 200 = 100, so columns of 200 with a gap of 20. Factor 0 gives columns
// of 100 with a gap of 10; from 200 upwards the gap stays at 20.
ZoomOptions zoom_options(std::uint64_t zoom_factor) {
  // Single precision, division first, as the zoom control's labels were made.
  const float scaled = static_cast<float>(zoom_factor) / 100.0f * 200.0f;
  const auto column_width =
      static_cast<std::uint64_t>(std::max<std::int64_t>(100 + saturate_cast<std::int32_t>(scaled), 0));
  return ZoomOptions{column_width, std::clamp<std::uint64_t>(column_width / 10, 5, 20), kMargin};
}

// Rounds down to a step of 5 after the cap: 37 / 5 = 7.4 is cut to 7 and gives 35.
std::uint64_t snap_zoom_factor(std::uint64_t factor) {
  const float steps = static_cast<float>(std::min(factor, kMaxZoomFactor)) / 5.0f;
  return 5 * saturate_cast<std::uint64_t>(steps);
}

// Each initializer reads the member before it, so the class has to declare zoom_factor_, options_,
// waterfall_ and loader_ in this order. The upper end of the fresh boundary is handed to the
// loader.
WaterfallLayout::WaterfallLayout(EventContext& ctx, std::vector<Filter> filters)
    : zoom_factor_(stored_zoom_factor(ctx)),
      options_(zoom_options(zoom_factor_)),
      waterfall_(build_waterfall(ctx.window, options_)),
      loader_(std::move(filters), waterfall_.boundary.high) {}

void WaterfallLayout::load(EventContext& ctx, const Route& route) {
  // One page per turn until the pins fill the viewport, the list ends or the boundary stops
  // asking for more.
  for (;;) {
    auto page = loader_.search(ctx, route);
    if (!page) {
      LOG_ERROR("Error loading pins: {}", page.error().debug());
      return;
    }
    // An empty page ends the loading, but the state is still written, so that an empty list and
    // its "have_more" reach the route.
    if (page->empty()) {
      sync_state(ctx, route);
      return;
    }
    // feed has to come before the insert, which moves the pins out of the page.
    waterfall_.feed(*page);
    cells_.insert(cells_.end(), std::make_move_iterator(page->begin()),
                  std::make_move_iterator(page->end()));
    if (waterfall_.height >= ctx.window.viewport_frame(true).h || !loader_.have_more()) {
      sync_state(ctx, route);
      return;
    }
    waterfall_.scroll_top = 0;
    waterfall_.update_window();
    // This exit writes no state itself. scroll, resize, set_zoom_factor and remove_at, which get
    // here through load_if_short, call sync_state afterwards.
    if (!waterfall_.update_boundary() || waterfall_.cells.size() >= waterfall_.boundary.high) {
      return;
    }
  }
}

// Reads more only if the boundary reaches past the placed pins: with 20 placed and an upper end of
// 40 it loads, with 40 placed it does not.
void WaterfallLayout::load_if_short(EventContext& ctx, const Route& route) {
  if (waterfall_.cells.size() < waterfall_.boundary.high) load(ctx, route);
}

void WaterfallLayout::scroll(EventContext& ctx, const Route& route, std::uint64_t,
                             std::uint64_t y) {
  waterfall_.scroll_top = y;
  waterfall_.update_window();
  // As long as the boundary stays the same, the records in it have been dealt with and nothing is
  // written.
  if (!waterfall_.update_boundary()) return;
  load_if_short(ctx, route);
  sync_state(ctx, route);
}

void WaterfallLayout::scroll_to(EventContext&, const Route&, std::string_view, float) {}

void WaterfallLayout::resize(EventContext& ctx, const Route& route) {
  const Frame viewport = ctx.window.viewport_frame(true);
  waterfall_.viewport_width = viewport.w;
  waterfall_.viewport_height = viewport.h;
  // False means there is nothing to write for the new size, so loading and writing are both
  // skipped.
  if (!waterfall_.reposition(false)) return;
  load_if_short(ctx, route);
  sync_state(ctx, route);
}

bool WaterfallLayout::set_zoom_factor(EventContext& ctx, const Route& route,
                                      std::uint64_t factor) {
  // The snapped value is what gets compared and stored: at zoom 35 a request for 37 changes
  // nothing and returns false.
  const std::uint64_t zoom = snap_zoom_factor(factor);
  if (zoom == zoom_factor_) return false;
  zoom_factor_ = zoom;
  store_zoom_factor(ctx, zoom);
  options_ = zoom_options(zoom);
  // waterfall_ still holds the measures of the last placement, so this tells whether the pins have
  // to be placed again.
  if (options_.column_width != waterfall_.cell_width || options_.gap != waterfall_.cell_spacing ||
      options_.margin != waterfall_.cell_margin) {
    replace_all();
    waterfall_.reposition(true);
    load_if_short(ctx, route);
    sync_state(ctx, route);
  }
  return true;
}

// Needs no reading, as cells_ still has every loaded pin. The measures have to be set before feed,
// which places the pins by them. The boundary is not set here; callers follow up with
// reposition(true).
void WaterfallLayout::replace_all() {
  waterfall_.cell_width = options_.column_width;
  waterfall_.cell_spacing = options_.gap;
  waterfall_.cell_margin = options_.margin;
  waterfall_.clear_cells();
  waterfall_.feed(cells_);
}

std::optional<std::size_t> WaterfallLayout::find(std::int64_t pin_id) const {
  const auto at = std::find_if(cells_.begin(), cells_.end(),
                               [pin_id](const PinCell& cell) { return cell.id == pin_id; });
  if (at == cells_.end()) return std::nullopt;
  return static_cast<std::size_t>(at - cells_.begin());
}

// Taking out one pin shifts the index of all later ones, so everything is placed anew to keep
// cells_ and waterfall_ parallel. The list may then be too short for the boundary, hence the load
// before the write.
void WaterfallLayout::remove_at(EventContext& ctx, const Route& route, std::size_t index) {
  cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(index));
  replace_all();
  waterfall_.reposition(true);
  load_if_short(ctx, route);
  sync_state(ctx, route);
}

CellUpdate WaterfallLayout::update_cell(EventContext& ctx, const Route& route,
                                        std::int64_t pin_id) {
  const auto index = find(pin_id);
  if (!index) return CellUpdate::Unchanged;
  const auto pin = ctx.lib().get_pin(pin_id);
  if (!pin || !*pin) return CellUpdate::Unchanged;
  // An edit can make a pin fall outside the route's list; it is then removed as if deleted.
  if (!belongs(route, **pin)) {
    remove_at(ctx, route, *index);
    return CellUpdate::Removed;
  }
  // The placed cell keeps its position and height; only its record is written again.
  cells_[*index] = ctx.lib().pin_to_cell(**pin);
  // The id is normally in synced_ids_ already, so without `force` the changed record would be
  // skipped. The sync_state after it finds the id there and does not write the record a second
  // time.
  sync_cells(ctx, route, *index, *index + 1, true);
  sync_state(ctx, route);
  return CellUpdate::Updated;
}

bool WaterfallLayout::delete_cell(EventContext& ctx, const Route& route, std::int64_t pin_id) {
  const auto index = find(pin_id);
  if (!index) return false;
  remove_at(ctx, route, *index);
  return true;
}

std::vector<std::int64_t> WaterfallLayout::loaded_ids(EventContext&, const Route&) {
  std::vector<std::int64_t> ids;
  ids.reserve(cells_.size());
  for (const auto& cell : cells_) ids.push_back(cell.id);
  return ids;
}

std::optional<std::int64_t> WaterfallLayout::selected(
    EventContext&, const Route&, const std::unordered_set<std::int64_t>& excluded) {
  for (const auto& cell : cells_) {
    if (!excluded.contains(cell.id)) return cell.id;
  }
  return std::nullopt;
}

PinNeighbours WaterfallLayout::get_context(EventContext& ctx, const Route& route,
                                           std::int64_t pin_id) {
  auto index = find(pin_id);
  if (!index) return {};
  // The last loaded pin's next one is the first of the next page; a load that adds nothing (it
  // failed, or the list ended) ends the wait.
  while (*index + 1 == cells_.size() && loader_.have_more()) {
    // With 40 pins loaded and the wanted one at index 39, a page of 20 makes 60 and index 40
    // becomes the next pin. The unchanged size is what stops the loop when "have_more" stays true
    // after a failed read.
    const std::size_t before = cells_.size();
    load(ctx, route);
    if (cells_.size() == before) break;
    index = find(pin_id);
    if (!index) return {};
  }
  PinNeighbours out;
  // The first pin of the list has no "prev", and the last has no "next" once nothing more can be
  // loaded.
  if (*index > 0) out.prev = cells_[*index - 1].id;
  if (*index + 1 < cells_.size()) out.next = cells_[*index + 1].id;
  return out;
}

// cells_ and waterfall_ have to be emptied together to stay parallel. Zoom, column measures and
// viewport size are kept for the next load.
void WaterfallLayout::clear() {
  cells_.clear();
  waterfall_.clear_cells();
  waterfall_.scroll_top = 0;
  waterfall_.window_top = 0;
  waterfall_.window_bottom = 0;
  waterfall_.boundary = ui::waterfall::Boundary{0, kClearedHigh};
  loader_.clear();
  clear_cache();
}

void WaterfallLayout::clear_cache() { synced_ids_.clear(); }

void WaterfallLayout::sync_state(EventContext& ctx, const Route& route) {
  LOG_DEBUG("sync_state");
  const auto& boundary = waterfall_.boundary;
  // The boundary may reach past the loaded pins, so its upper end is cut to their number: 40 with
  // 25 loaded writes up to 25.
  sync_cells(ctx, route, boundary.low, std::min<std::uint64_t>(boundary.high, cells_.size()),
             false);
  json::Object zoom;
  zoom.emplace_back("factor", zoom_factor_);
  zoom.emplace_back("label", std::to_string(options_.column_width) + "px");
  json::Object state;
  state.emplace_back("have_more", loader_.have_more());
  state.emplace_back("waterfall", waterfall_.get_state());
  state.emplace_back("zoom", std::move(zoom));
  merge(ctx, route.id, std::move(state));
}

void WaterfallLayout::sync_cells(EventContext& ctx, const Route& route, std::size_t from,
                                 std::size_t to, bool force) {
  // synced_ids_ describes a single route. On another one the records are not there yet, so the set
  // is emptied before it is consulted and the pins in the range are written again.
  if (route != synced_route_) {
    LOG_DEBUG("route changed, clear cache");
    clear_cache();
    synced_route_ = route;
  }
  to = std::min(to, cells_.size());
  json::Object pins;
  for (std::size_t i = from; i < to; ++i) {
    const auto& cell = cells_[i];
    if (!force && synced_ids_.contains(cell.id)) continue;
    pins.emplace_back(state_path::id_key(cell.id), cell.to_json());
    synced_ids_.insert(cell.id);
  }
  // If all pins in the range were written before, there is no change to send.
  if (pins.empty()) return;
  merge_in(ctx, route.id, "pins", std::move(pins));
}

void WaterfallLayout::clear_state(EventContext& ctx, RouteId route_id) {
  const std::string base = router::page::props_path(route_id) + "/";
  // Matches the keys that sync_state and sync_cells write; a key added there has to be added here
  // too.
  for (const char* key : {"pins", "have_more", "waterfall", "zoom"}) {
    ctx.swap(Change{Change::Dissoc{base + key}});
  }
}

}  // namespace tuvel_core::library::layout::waterfall
