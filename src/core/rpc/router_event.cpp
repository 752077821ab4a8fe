/*
 * Turns the members of a router notification into a `RouterEvent` through one constant table keyed
 * by method name. `deserialize` only passes the members on to it.
 */
#include "core/rpc/router_event.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {
namespace {

// "replace" and "push" carry a whole route object under "route", so the route's defaults hold here
// too: with "id" and "modal" left out, the event gets route 0, not modal.
constexpr auto kRouterEventGroup = json::method_group<RouterEvent>(
    "RouterEvent",
    json::kind<RouterEvent::Switch>("switch",
                                    json::field("name", &RouterEvent::Switch::name, json::text)),
    json::kind<RouterEvent::Replace>(
        "replace", json::field("route", &RouterEvent::Replace::route, json::nested<router::route::Route>)),
    json::kind<RouterEvent::Push>(
        "push", json::field("route", &RouterEvent::Push::route, json::nested<router::route::Route>)),
    json::unit<RouterEvent::Backward>("backward"), json::unit<RouterEvent::Forward>("forward"),
    json::unit<RouterEvent::CloseModal>("close_modal"),
    json::unit<RouterEvent::DoCloseModal>("do_close_modal"),
    json::unit<RouterEvent::Clear>("clear"), json::unit<RouterEvent::Refresh>("refresh"));

}  // namespace

json::Result<RouterEvent> RouterEvent::deserialize(json::Object&& members) {
  return kRouterEventGroup.read(std::move(members));
}

}  // namespace tuvel_core::rpc
