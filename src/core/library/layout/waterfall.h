#pragma once

// The waterfall layout of a pin list: the loaded pins in columns of one width, which follows the
// zoom factor of the stored layout. It loads the next page whenever the waterfall's boundary
// reaches past the loaded pins (or the pins do not fill the viewport yet), and writes each pin's
// cell record only once per route, so that a scroll sends positions only.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/library/layout/layout.h"
#include "core/library/loader.h"
#include "core/ui/waterfall.h"
#include "library/store/pin.h"

namespace tuvel_core::library::layout::waterfall {

using tuvel_library::models::PinCell;
using ui::waterfall::Waterfall;

// Zoom factors run from 0 to this; a larger one (from the front end or the stored layout) is
// taken as it, so a column never outgrows what the zoom control offers.
inline constexpr std::uint64_t kMaxZoomFactor = 100;

// What a zoom factor gives the waterfall.
struct ZoomOptions {
  std::uint64_t column_width = 0;
  std::uint64_t gap = 0;
  std::uint64_t margin = 0;

  bool operator==(const ZoomOptions&) const = default;
};

// Column width 100 + zoom ÷ 100 × 200 in single precision, truncated; the gap a tenth of it,
// from 5 to 20; margin 32.
ZoomOptions zoom_options(std::uint64_t zoom_factor);
// The factor taken as at most the largest one, then down to a multiple of 5 (52 gives 50).
std::uint64_t snap_zoom_factor(std::uint64_t factor);

class WaterfallLayout final : public Layout {
 public:
  // Nothing loaded; the zoom from the stored layout, the page size from the waterfall.
  WaterfallLayout(EventContext& ctx, std::vector<Filter> filters);

  loader::Loader& loader() override { return loader_; }
  const loader::Loader& loader() const override { return loader_; }
  void load(EventContext& ctx, const Route& route) override;
  void scroll(EventContext& ctx, const Route& route, std::uint64_t x, std::uint64_t y) override;
  // The waterfall has no scroll-bar targets.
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

  // Writes the records of the cells [from, to) not yet written for this route (all of them
  // when forced); indices past the loaded cells are not read.
  void sync_cells(EventContext& ctx, const Route& route, std::size_t from, std::size_t to,
                  bool force);

  const std::vector<PinCell>& cells() const { return cells_; }
  const Waterfall& waterfall() const { return waterfall_; }
  std::uint64_t zoom_factor() const { return zoom_factor_; }
  const ZoomOptions& options() const { return options_; }

 private:
  // The index of the pin among the loaded cells.
  std::optional<std::size_t> find(std::int64_t pin_id) const;
  // Loads when the boundary reaches past the placed cells.
  void load_if_short(EventContext& ctx, const Route& route);
  // Places every loaded cell again with the current options.
  void replace_all();
  // Takes out cell `index`, places the rest again, loads when short and writes the state.
  void remove_at(EventContext& ctx, const Route& route, std::size_t index);

  // The zoom comes first: the waterfall is built from it, the loader's page size from the
  // waterfall.
  std::uint64_t zoom_factor_ = 0;
  ZoomOptions options_;
  std::vector<PinCell> cells_;
  Waterfall waterfall_;
  std::unordered_set<std::int64_t> synced_ids_;
  Route synced_route_ = Route::blank();
  loader::Loader loader_;
};

}  // namespace tuvel_core::library::layout::waterfall
