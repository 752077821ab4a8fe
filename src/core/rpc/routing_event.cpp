/*
 * Reads a routing notification into a `RoutingEvent` by looking up its method in one constant
 * table.
 */
#include "core/rpc/routing_event.h"

#include "core/rpc/filter_kinds.h"

namespace tuvel_core::rpc {
namespace {

// The first four kinds are constants from the shared filter header, so a change to them there
// alters this group as well. Only the last three are spelled out here.
constexpr auto kRoutingEventGroup = json::method_group<RoutingEvent>(
    "RoutingEvent", kAddFiltersKind, kSetFiltersKind, kDelFiltersKind, kClearFiltersKind,
    json::unit<RoutingEvent::SyncState>("sync_state"),
    json::kind<RoutingEvent::AddTag>("add_tag",
                                     json::field("tag", &RoutingEvent::AddTag::tag, json::text)),
    json::kind<RoutingEvent::AddColor>(
        "add_color", json::field("color", &RoutingEvent::AddColor::color, json::text)));

}  // namespace

json::Result<RoutingEvent> RoutingEvent::deserialize(json::Object&& members) {
  return kRoutingEventGroup.read(std::move(members));
}

}  // namespace tuvel_core::rpc
