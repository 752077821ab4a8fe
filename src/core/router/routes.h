#pragma once

// The router's route table: routes by id, in ascending id order. Entries are shared, so a caller
// can keep the route it is working on while the table changes under it. Ids are never reused:
// new ones come only from the router's counter, which only grows.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/rpc/route.h"

namespace tuvel_core::router::router {

using route::Route;
using route::RouteId;
using route::RouteMatch;

class Routes {
 public:
  using Map = std::map<RouteId, std::shared_ptr<const Route>>;

  // Stores a copy under the route's id, replacing a route stored there.
  void insert(const Route& route);
  // Takes the route out; none for an unknown id.
  std::shared_ptr<const Route> take(RouteId id);
  std::shared_ptr<const Route> get(RouteId id) const;

  // All ids, ascending.
  std::vector<RouteId> keys() const;
  std::optional<RouteId> highest_below(RouteId id) const;
  std::optional<RouteId> lowest_above(RouteId id) const;
  // Going down from `id` (itself included), the route under the first modal route met; none when
  // no modal route lies at or below `id` or the one met is the lowest.
  std::optional<RouteId> get_back_route_id(RouteId id) const;
  bool any_shows(const RouteMatch& match) const;

  std::size_t size() const { return map_.size(); }
  const Map& map() const { return map_; }

 private:
  Map map_;
};

}  // namespace tuvel_core::router::router
