#pragma once

// What a pins page holds to show its list: a pin layout. It owns the list's `Loader`, keeps the
// cells of the pins loaded so far, places them, and writes its keys into the page's props entry
// ("/props/~i" and the route id). The waterfall layout places the pins in columns, the timeline
// layout in month sections of justified rows. Main thread only, inside the page's calls.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json/value.h"
#include "core/router/page.h"
#include "core/rpc/route.h"
#include "library/store/filter.h"
#include "library/store/pin.h"

namespace tuvel_core {
struct EventContext;
}

namespace tuvel_core::library::loader {
class Loader;
}

namespace tuvel_core::library::layout {

namespace json = tuvel_base::json;
using router::page::PinNeighbours;
using router::route::Route;
using router::route::RouteId;
using tuvel_library::models::Filter;

// What `update_cell` did with a changed pin.
enum class CellUpdate : std::uint8_t {
  // Not among the loaded pins, or it could not be read.
  Unchanged = 0,
  // It no longer belongs to the list: its cell was taken out.
  Removed = 1,
  // Its cell was replaced in place.
  Updated = 2,
};

// Whether a changed pin still belongs to the route's list: off the uncategorized list once it
// is on a board, off the deleted one once restored, and so on. A list that does not follow from
// the pin's own fields keeps every pin.
bool belongs(const Route& route, const tuvel_library::models::Pin& pin);

class Layout {
 public:
  virtual ~Layout();

  // The loader that runs the list's query.
  virtual loader::Loader& loader() = 0;
  virtual const loader::Loader& loader() const = 0;
  // The number of pins of the query.
  std::uint64_t count(EventContext& ctx, const Route& route);

  // The filter operations change only the loader; the page clears and reloads afterwards.
  // Each is true when the filters changed (`del_filters` always is, `clear_filters` is false
  // when there were none).
  bool set_filters(std::span<const Filter> filters);
  bool add_filters(std::span<const Filter> filters);
  bool del_filters(std::span<const Filter> filters);
  bool clear_filters();
  const std::vector<Filter>& filters() const;

  // Loads the next page of pins, places them and writes the state.
  virtual void load(EventContext& ctx, const Route& route) = 0;
  // The view was scrolled to (x, y).
  virtual void scroll(EventContext& ctx, const Route& route, std::uint64_t x,
                      std::uint64_t y) = 0;
  // A jump to a scroll-bar target.
  virtual void scroll_to(EventContext& ctx, const Route& route, std::string_view target,
                         float offset) = 0;
  // The window geometry in `ctx` has changed.
  virtual void resize(EventContext& ctx, const Route& route) = 0;
  // True when the zoom changed.
  virtual bool set_zoom_factor(EventContext& ctx, const Route& route, std::uint64_t factor) = 0;
  // A pin changed: its cell is refreshed, or taken out when the pin left the list.
  virtual CellUpdate update_cell(EventContext& ctx, const Route& route, std::int64_t pin_id) = 0;
  // A pin was deleted: true when its cell was loaded (and is now taken out).
  virtual bool delete_cell(EventContext& ctx, const Route& route, std::int64_t pin_id) = 0;
  // The ids of all loaded pins, in list order.
  virtual std::vector<std::int64_t> loaded_ids(EventContext& ctx, const Route& route) = 0;
  // The first loaded pin that `excluded` does not hold.
  virtual std::optional<std::int64_t> selected(EventContext& ctx, const Route& route,
                                               const std::unordered_set<std::int64_t>& excluded) = 0;
  // The pin's neighbours in list order.
  virtual PinNeighbours get_context(EventContext& ctx, const Route& route,
                                    std::int64_t pin_id) = 0;
  // Forgets all loaded pins and positions and starts the query again.
  virtual void clear() = 0;
  // Forgets which cells were written: the next sync writes them again.
  virtual void clear_cache() = 0;
  // Writes the layout's state into the page props.
  virtual void sync_state(EventContext& ctx, const Route& route) = 0;
  // Removes the layout's keys from the page props.
  virtual void clear_state(EventContext& ctx, RouteId route_id) = 0;

  // Merge at the props entry when the value is an object; any other value records nothing.
  virtual void merge(EventContext& ctx, RouteId route_id, json::Value value);
  // Merge at the props entry, "/" and `path`, whatever the value's kind.
  virtual void merge_in(EventContext& ctx, RouteId route_id, std::string_view path,
                        json::Value value);

 protected:
  // Keeps the zoom factor in the stored layout when it differs and writes the preferences that
  // carry it; the zoom still applies to the page when it cannot be stored.
  static void store_zoom_factor(EventContext& ctx, std::uint64_t factor);
};

}  // namespace tuvel_core::library::layout
