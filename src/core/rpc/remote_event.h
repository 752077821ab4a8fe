#pragma once

// The "remote" message group: the outcome of a call the core made on behalf of an addressee
// (an answer, unsolicited data, or a failure), queued into the main loop as a notification.

#include <cstdint>
#include <string>
#include <variant>

#include "base/json/error.h"
#include "core/rpc/remote_id.h"

namespace tuvel_core::rpc {

struct RemoteEvent {
  struct Response {
    RemoteId id;
    json::Value data;
    bool operator==(const Response&) const = default;
  };
  struct Notification {
    json::Value data;
    bool operator==(const Notification&) const = default;
  };
  struct Error {
    RemoteId id;
    std::int64_t code;
    std::string message;
    bool operator==(const Error&) const = default;
  };

  std::variant<Response, Notification, Error> value;

  // "method" and "params" from the members of a notification.
  static json::Result<RemoteEvent> deserialize(json::Object&& members);

  bool operator==(const RemoteEvent&) const = default;
};

}  // namespace tuvel_core::rpc
