/*
 * Reads "remote" notifications into a RemoteEvent. Answers and errors carry a nested RemoteId,
 * which is parsed by its own reader and says whom the outcome is for; a notification has only
 * data.
 */
#include "core/rpc/remote_event.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {
namespace {

// "data" is taken as json::any and stored as a JSON value, so its shape is left to whoever
// receives the event.
constexpr auto kRemoteEventGroup = json::method_group<RemoteEvent>(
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

}  // namespace

json::Result<RemoteEvent> RemoteEvent::deserialize(json::Object&& members) {
  return kRemoteEventGroup.read(std::move(members));
}

}  // namespace tuvel_core::rpc
