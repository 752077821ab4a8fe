/*
 * Keeps the routes in an ordered map, so finding a neighbour is one bound lookup and at most one
 * step back. Stored routes are const and shared. Inserting over a used id swaps the pointer, and
 * whoever fetched the old route keeps it.
 */
#include "core/router/routes.h"

#include <iterator>

namespace tuvel_core::router::router {

void Routes::insert(const Route& route) {
  map_.insert_or_assign(route.id, std::make_shared<const Route>(route));
}

std::shared_ptr<const Route> Routes::take(RouteId id) {
  auto it = map_.find(id);
  if (it == map_.end()) return nullptr;
  auto route = std::move(it->second);
  map_.erase(it);
  return route;
}

std::shared_ptr<const Route> Routes::get(RouteId id) const {
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : it->second;
}

std::vector<RouteId> Routes::keys() const {
  std::vector<RouteId> out;
  out.reserve(map_.size());
  for (const auto& [id, route] : map_) out.push_back(id);
  return out;
}

std::optional<RouteId> Routes::highest_below(RouteId id) const {
  auto it = map_.lower_bound(id);
  // Also covers an empty table, where std::prev would be undefined.
  if (it == map_.begin()) return std::nullopt;
  return std::prev(it)->first;
}

std::optional<RouteId> Routes::lowest_above(RouteId id) const {
  auto it = map_.upper_bound(id);
  if (it == map_.end()) return std::nullopt;
  return it->first;
}

// With routes 1, 2 (modal) and 5, starting from 5 gives 1 and starting from 1 gives none. The
// route returned may itself be modal.
std::optional<RouteId> Routes::get_back_route_id(RouteId id) const {
  for (auto it = map_.upper_bound(id); it != map_.begin();) {
    --it;
    if (!it->second->modal) continue;
    if (it == map_.begin()) return std::nullopt;
    return std::prev(it)->first;
  }
  return std::nullopt;
}

bool Routes::any_shows(const RouteMatch& match) const {
  for (const auto& [id, route] : map_) {
    if (route->page == match) return true;
  }
  return false;
}

}  // namespace tuvel_core::router::router
