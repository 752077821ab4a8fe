#pragma once

// The "router" message group: navigation between routes. The core itself queues "refresh" and
// "do_close_modal" into its own incoming queue.

#include <string>
#include <variant>

#include "base/json/error.h"
#include "core/rpc/route.h"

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

  // "method" and "params" from the members of a notification.
  static json::Result<RouterEvent> deserialize(json::Object&& members);

  bool operator==(const RouterEvent&) const = default;
};

}  // namespace tuvel_core::rpc
