/*
 * Holds what the pin layouts share: forwarding counts and filters to the loader of the concrete
 * layout, storing the zoom factor and merging values into the page's props. The loader is reached
 * through a virtual call, so the filters have one owner and no second copy here. Writes go out as
 * changes on the event context.
 */
#include "core/library/layout/layout.h"

#include <string>
#include <variant>

#include "core/event_context.h"
#include "core/library/loader.h"
#include "core/library/sync.h"
#include "library/library.h"
#include "library/state/change.h"

namespace tuvel_core::library::layout {

using router::route::RouteMatch;
using tuvel_library::Change;

bool belongs(const Route& route, const tuvel_library::models::Pin& pin) {
  const auto& page = route.page.value;
  if (std::holds_alternative<RouteMatch::PinsUncategorized>(page)) return !pin.board_id;
  if (std::holds_alternative<RouteMatch::PinsDeleted>(page)) return pin.is_deleted();
  if (std::holds_alternative<RouteMatch::PinsLocalized>(page)) return is_local(pin);
  if (const auto* board = std::get_if<RouteMatch::PinsBoard>(&page)) {
    // A pin without a board compares unequal to the board's id, so taking it off the board also
    // removes it from this list.
    return pin.board_id == board->board_id;
  }
  return true;
}

Layout::~Layout() = default;

std::uint64_t Layout::count(EventContext& ctx, const Route& route) {
  return loader().count(ctx, route);
}

bool Layout::set_filters(std::span<const Filter> filters) {
  return loader().set_filters(filters);
}

bool Layout::add_filters(std::span<const Filter> filters) {
  return loader().add_filters(filters);
}

bool Layout::del_filters(std::span<const Filter> filters) {
  return loader().del_filters(filters);
}

bool Layout::clear_filters() { return loader().clear_filters(); }

const std::vector<Filter>& Layout::filters() const { return loader().filters(); }

void Layout::store_zoom_factor(EventContext& ctx, std::uint64_t factor) {
  const auto& config = ctx.lib().config();
  auto stored = config.get_layout();
  // An unchanged factor ends here, which spares both the write to the configuration and the
  // preferences sync.
  if (stored.pin_cell_zoom_factor == factor) return;
  stored.pin_cell_zoom_factor = factor;
  // A failed write still keeps the new layout in memory, which the preferences branch shows.
  (void)config.save_layout(stored);
  sync::sync_preferences(ctx);
}

void Layout::merge(EventContext& ctx, RouteId route_id, json::Value value) {
  if (value.if_object() == nullptr) return;
  ctx.swap(Change{Change::Merge{router::page::props_path(route_id), std::move(value)}});
}

void Layout::merge_in(EventContext& ctx, RouteId route_id, std::string_view path,
                      json::Value value) {
  // The slash is added here, so `path` comes without a leading one: "pins" ends up as the entry's
  // path followed by "/pins".
  std::string full = router::page::props_path(route_id);
  full += '/';
  full += path;
  ctx.swap(Change{Change::Merge{std::move(full), std::move(value)}});
}

}  // namespace tuvel_core::library::layout
