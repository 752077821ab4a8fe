#include "core/library/layout/layout.h"

#include <string>

#include "core/event_context.h"
#include "library/change.h"

namespace tuvel_core::library::layout {

using tuvel_library::Change;

Layout::~Layout() = default;

void Layout::merge(EventContext& ctx, RouteId route_id, json::Value value) {
  if (value.if_object() == nullptr) return;
  ctx.swap(Change{Change::Merge{router::page::props_path(route_id), std::move(value)}});
}

void Layout::merge_in(EventContext& ctx, RouteId route_id, std::string_view path,
                      json::Value value) {
  std::string full = router::page::props_path(route_id);
  full += '/';
  full += path;
  ctx.swap(Change{Change::Merge{std::move(full), std::move(value)}});
}

}  // namespace tuvel_core::library::layout
