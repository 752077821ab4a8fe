#pragma once

// The "router" message group: navigation between routes. The core itself queues "refresh" and
// "do_close_modal" into its own incoming queue.

#include <string>
#include <variant>

#include "base/json/engine.h"
#include "core/router/route.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct RouterEvent {
  // The router shows the current route again; the name is not consulted.
  struct Switch {
    std::string name;
    bool operator==(const Switch&) const = default;
  };
  struct Replace {
    router::route::Route route;
    bool operator==(const Replace&) const = default;
  };
  struct Push {
    router::route::Route route;
    bool operator==(const Push&) const = default;
  };
  struct Backward {
    bool operator==(const Backward&) const = default;
  };
  struct Forward {
    bool operator==(const Forward&) const = default;
  };
  struct CloseModal {
    bool operator==(const CloseModal&) const = default;
  };
  struct DoCloseModal {
    bool operator==(const DoCloseModal&) const = default;
  };
  struct Clear {
    bool operator==(const Clear&) const = default;
  };
  struct Refresh {
    bool operator==(const Refresh&) const = default;
  };

  std::variant<Switch, Replace, Push, Backward, Forward, CloseModal, DoCloseModal, Clear, Refresh>
      value;

  bool operator==(const RouterEvent&) const = default;
};

inline constexpr auto kRouterEventGroup = json::method_group<RouterEvent>(
    "RouterEvent",
    json::kind<RouterEvent::Switch>("switch",
                                    json::field("name", &RouterEvent::Switch::name, json::text)),
    json::kind<RouterEvent::Replace>(
        "replace", json::field("route", &RouterEvent::Replace::route, router::route::kRouteReader)),
    json::kind<RouterEvent::Push>(
        "push", json::field("route", &RouterEvent::Push::route, router::route::kRouteReader)),
    json::unit<RouterEvent::Backward>("backward"), json::unit<RouterEvent::Forward>("forward"),
    json::unit<RouterEvent::CloseModal>("close_modal"),
    json::unit<RouterEvent::DoCloseModal>("do_close_modal"),
    json::unit<RouterEvent::Clear>("clear"), json::unit<RouterEvent::Refresh>("refresh"));

}  // namespace tuvel_core::rpc
