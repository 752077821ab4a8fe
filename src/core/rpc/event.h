#pragma once

// One front-end notification {"ns", "method", "params"}: "ns" names the namespace, whose message
// group reads "method" and "params" from the members left (tagged.h, `method_group`).
//
// Each namespace reads through one group reader of the table in event.cpp: its type and
// `method_group` descriptor stand beside it, and the type is one alternative of `Message`.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "base/json/error.h"
#include "core/rpc/action_command.h"
#include "core/rpc/action_event.h"
#include "core/rpc/auth_event.h"
#include "core/rpc/client_event.h"
#include "core/rpc/load_event.h"
#include "core/rpc/page_event.h"
#include "core/rpc/remote_event.h"
#include "core/rpc/router_event.h"
#include "core/rpc/routing_event.h"
#include "core/rpc/tracing_event.h"
#include "core/rpc/view_event.h"
#include "core/rpc/window_event.h"
#include "library/event_loop/event.h"

namespace tuvel_core::rpc {

enum class Namespace : std::uint8_t {
  Router,
  Client,
  Remote,
  Load,
  Action,
  Command,
  Auth,
  Routing,
  Page,
  Window,
  View,
  Library,
  Tracing,
};

// Indexed by `Namespace`.
inline constexpr std::array<std::string_view, 13> kNamespaceNames = {
    "router",  "client", "remote", "load", "action",  "command", "auth",
    "routing", "page",   "window", "view", "library", "tracing"};

inline std::string_view namespace_name(Namespace ns) {
  return kNamespaceNames[static_cast<std::size_t>(ns)];
}

// The message of a notification: one value of its namespace's group, in namespace order.
using Message =
    std::variant<RouterEvent, ClientEvent, RemoteEvent, LoadEvent, ActionEvent, ActionCommand,
                 AuthEvent, RoutingEvent, PageEvent, WindowEvent, ViewEvent,
                 tuvel_library::event_loop::Event, TracingEvent>;

// Moved, never copied; its special members are defined once, in event.cpp, so that a unit that
// only passes events around compiles none of the thirteen groups' move or destruction code.
struct Event {
  Namespace ns;
  Message message;

  Event(Namespace ns, Message message);
  Event(Event&&) noexcept;
  Event& operator=(Event&&) noexcept;
  ~Event();

  // "ns" wherever it stands; then the namespace's group, whose result or error is the event's.
  static json::Result<Event> deserialize(json::Object&& notification);
};

// The first step of `Event::deserialize`: the namespace, and the members other than "ns" in their
// order. Fails with the missing-field error for `ns`, the invalid-type error expecting "variant
// identifier", or the unknown-variant error listing the thirteen names.
json::Result<std::pair<Namespace, json::Object>> take_namespace(json::Object&& notification);

}  // namespace tuvel_core::rpc
