#pragma once

// The addressee of the outcome of a call made on someone's behalf: the core itself, a route (its
// page gets the answer) or a running action, each with a token that tells several calls apart.
// Its numbers are plain JSON integers, never decimal strings.

#include <cstdint>
#include <string>
#include <variant>

#include "base/json/error.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

// The kinds have no member initializers: a nested type's initializers are not usable while the
// enclosing type is being defined, which would make the variant below not default-constructible.
// Value-initialise them (`RemoteId::Core{}`), as the readers do.
struct RemoteId {
  struct Core {
    std::uint64_t token;
    bool operator==(const Core&) const = default;
  };
  struct Route {
    std::uint64_t route_id;
    std::uint64_t token;
    bool operator==(const Route&) const = default;
  };
  struct Action {
    std::uint64_t action_id;
    std::uint64_t token;
    bool operator==(const Action&) const = default;
  };

  // The default addressee: the core with the token 0.
  std::variant<Core, Route, Action> value;

  // The route `route_id` with the token 0.
  static RemoteId route(std::uint64_t route_id);
  // The same addressee with its token replaced.
  RemoteId token(std::uint64_t token) const;

  // Tagged by "type"; object or array form.
  static json::Result<RemoteId> deserialize(json::Value&& value);
  // {"type": kind, then the kind's fields as JSON integers}.
  json::Value to_json() const;
  // "RemoteId::Route { route_id: 3, token: 1 }".
  std::string to_string() const;

  bool operator==(const RemoteId&) const = default;
};

}  // namespace tuvel_core::rpc
