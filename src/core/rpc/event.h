#pragma once

// One front-end notification {"ns", "method", "params"}: "ns" names the namespace, whose message
// group reads "method" and "params" from the members left (tagged.h, `method_group`).
//
// Each namespace reads through one group reader of the table in event.cpp. Adding a group is:
// declare its type and `method_group` descriptor beside it, add the type to `Message`, and put
// `&read_group<kItsGroup>` in the namespace's slot of the table. Until then the namespace is
// known (it is listed in unknown-namespace errors) but its notifications fail to read with
// "no message reader for namespace `<ns>`".

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "base/json/engine.h"
#include "core/rpc/client_event.h"
#include "core/rpc/remote_event.h"
#include "core/rpc/tracing_event.h"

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

// The message of a notification: one value of its namespace's group.
using Message = std::variant<ClientEvent, RemoteEvent, TracingEvent>;

struct Event {
  Namespace ns;
  Message message;

  // "ns" wherever it stands; then the namespace's group, whose result or error is the event's.
  static json::Result<Event> deserialize(json::Object&& notification);
};

// The first step of `Event::deserialize`: the namespace, and the members other than "ns" in their
// order. Fails with the missing-field error for `ns`, the invalid-type error expecting "variant
// identifier", or the unknown-variant error listing the thirteen names.
json::Result<std::pair<Namespace, json::Object>> take_namespace(json::Object&& notification);

}  // namespace tuvel_core::rpc
