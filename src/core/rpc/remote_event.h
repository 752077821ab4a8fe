#pragma once

// The "remote" message group: the outcome of a call the core made on behalf of an addressee
// (an answer, unsolicited data, or a failure), queued into the main loop as a notification.

#include <cstdint>
#include <string>
#include <variant>

#include "base/json/engine.h"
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

  bool operator==(const RemoteEvent&) const = default;
};

inline constexpr auto kRemoteEventGroup = json::method_group<RemoteEvent>(
    "RemoteEvent",
    json::kind<RemoteEvent::Response>(
        "response", json::field("id", &RemoteEvent::Response::id, json::nested<RemoteId>),
        json::field("data", &RemoteEvent::Response::data, json::any)),
    json::kind<RemoteEvent::Notification>(
        "notification", json::field("data", &RemoteEvent::Notification::data, json::any)),
    json::kind<RemoteEvent::Error>(
        "error", json::field("id", &RemoteEvent::Error::id, json::nested<RemoteId>),
        json::field("code", &RemoteEvent::Error::code, json::id),
        json::field("message", &RemoteEvent::Error::message, json::text)));

}  // namespace tuvel_core::rpc
