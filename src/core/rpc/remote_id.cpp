/*
 * Reads, builds and writes the addressee of a remote call. The reader and to_json use the same
 * "type" tags and field names, so an id sent out with a call can be read back from its answer;
 * to_string gives a separate text form.
 */
#include "core/rpc/remote_id.h"

#include <fmt/format.h>

#include "base/json/engine.h"

namespace tuvel_core::rpc {
namespace {

// The tags and field names here must stay in step with to_json below.
constexpr auto kRemoteIdReader = json::internally_tagged<RemoteId>(
    "type", "RemoteId",
    json::kind<RemoteId::Core>("core", json::field("token", &RemoteId::Core::token, json::usize)),
    json::kind<RemoteId::Route>("route",
                                json::field("route_id", &RemoteId::Route::route_id, json::usize),
                                json::field("token", &RemoteId::Route::token, json::usize)),
    json::kind<RemoteId::Action>(
        "action", json::field("action_id", &RemoteId::Action::action_id, json::usize),
        json::field("token", &RemoteId::Action::token, json::usize)));

}  // namespace

// The token starts at 0 and is usually not the final one: route(3).token(1) addresses route 3 with
// token 1.
RemoteId RemoteId::route(std::uint64_t route_id) { return RemoteId{Route{route_id, 0}}; }

RemoteId RemoteId::token(std::uint64_t token) const {
  RemoteId out = *this;
  // The generic lambda compiles only while every kind has a member called token, so a new kind
  // needs one too.
  std::visit([token](auto& kind) { kind.token = token; }, out.value);
  return out;
}

json::Result<RemoteId> RemoteId::deserialize(json::Value&& value) {
  return kRemoteIdReader.read(std::move(value));
}

// Route 3 with token 1 becomes {"type": "route", "route_id": 3, "token": 1}. The last branch takes
// whatever is neither Core nor Route to be an Action, so a fourth kind would make std::get throw
// until it has its own branch here and in to_string.
json::Value RemoteId::to_json() const {
  json::Object out;
  if (const auto* core = std::get_if<Core>(&value)) {
    out.set("type", "core");
    out.set("token", core->token);
  } else if (const auto* route = std::get_if<Route>(&value)) {
    out.set("type", "route");
    out.set("route_id", route->route_id);
    out.set("token", route->token);
  } else {
    const auto& action = std::get<Action>(value);
    out.set("type", "action");
    out.set("action_id", action.action_id);
    out.set("token", action.token);
  }
  return json::Value(std::move(out));
}

std::string RemoteId::to_string() const {
  if (const auto* core = std::get_if<Core>(&value)) {
    // Doubled braces are how fmt writes a literal brace.
    return fmt::format("RemoteId::Core {{ token: {} }}", core->token);
  }
  if (const auto* route = std::get_if<Route>(&value)) {
    return fmt::format("RemoteId::Route {{ route_id: {}, token: {} }}", route->route_id,
                       route->token);
  }
  const auto& action = std::get<Action>(value);
  return fmt::format("RemoteId::Action {{ action_id: {}, token: {} }}", action.action_id,
                     action.token);
}

}  // namespace tuvel_core::rpc
