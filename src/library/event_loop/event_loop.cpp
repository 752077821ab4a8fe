/*
 * Passes each library operation on to one owned channel handle: state changes and requests go to
 * the front end, idle turns, timers and dispatched events to the main loop. The object keeps
 * nothing besides that handle. Copying clones the handle, while moving leaves the source with a
 * null one, so a moved-from object must be assigned to before its next use.
 */
#include "library/event_loop/event_loop.h"

#include <utility>
#include <variant>

namespace tuvel_library::event_loop {

EventLoop::EventLoop(std::unique_ptr<tuvel_rpc::Peer> peer) : peer_(std::move(peer)) {}

EventLoop::EventLoop(const EventLoop& other) : peer_(other.peer_->box_clone()) {}

EventLoop& EventLoop::operator=(const EventLoop& other) {
  if (this != &other) peer_ = other.peer_->box_clone();
  return *this;
}

void EventLoop::sync_state(std::vector<Change> changes) {
  json::Array list;
  list.reserve(changes.size());
  for (Change& c : changes) {
    // `serialize` copies the value, megabytes in a first state pass: the value is taken out
    // before and put into the record after.
    json::Value value;
    // A kind without a `value` member is left as it is; for the others the exchange leaves an
    // empty value behind, so `serialize` has nothing large to copy.
    std::visit(
        [&](auto& kind) {
          if constexpr (requires { kind.value; }) value = std::exchange(kind.value, json::Value());
        },
        c.value);
    json::Value record = c.serialize();
    // A record without a "value" member has no slot to fill and goes out as serialized.
    if (json::Value* slot = record.if_object()->find("value")) *slot = std::move(value);
    list.push_back(std::move(record));
  }
  changes.clear();
  json::Object params;
  params.emplace_back("changes", std::move(list));
  peer_->send_rpc_notification("sync", json::Value(std::move(params)));
}

std::expected<json::Value, error::Error> EventLoop::send_request(std::string_view method,
                                                                 const json::Value& params) {
  auto answer = peer_->send_rpc_request(method, params);
  if (!answer) return std::unexpected(error::Error(std::move(answer.error())));
  return std::move(*answer);
}

void EventLoop::schedule_idle(std::uint64_t token) { peer_->schedule_idle(token); }

void EventLoop::schedule_timer(tuvel_rpc::Clock::time_point at, std::uint64_t token) {
  peer_->schedule_timer(at, token);
}

void EventLoop::dispatch_event(std::string_view ns, std::string_view method,
                               const json::Value& params) {
  peer_->dispatch(ns, method, params);
}

}  // namespace tuvel_library::event_loop
