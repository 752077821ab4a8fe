#include "core/rpc/event.h"

#include <fmt/format.h>

namespace tuvel_core::rpc {
namespace {

using GroupReader = json::Result<Message> (*)(json::Object&&);

template <const auto& kGroup>
json::Result<Message> read_group(json::Object&& members) {
  auto message = kGroup.read(std::move(members));
  if (!message) return std::unexpected(std::move(message.error()));
  return Message(std::move(*message));
}

// Indexed by `Namespace`.
constexpr std::array<GroupReader, kNamespaceNames.size()> kGroupReaders = {
    &read_group<kRouterEventGroup>,    // router
    &read_group<kClientEventGroup>,    // client
    &read_group<kRemoteEventGroup>,    // remote
    &read_group<kLoadEventGroup>,      // load
    &read_group<kActionEventGroup>,    // action
    &read_group<kActionCommandGroup>,  // command
    &read_group<kAuthEventGroup>,      // auth
    &read_group<kRoutingEventGroup>,   // routing
    &read_group<kPageEventGroup>,      // page
    &read_group<kWindowEventGroup>,    // window
    &read_group<kViewEventGroup>,      // view
    &read_group<tuvel_library::event_loop::kEventGroup>,  // library
    &read_group<kTracingEventGroup>,   // tracing
};

}  // namespace

json::Result<std::pair<Namespace, json::Object>> take_namespace(json::Object&& notification) {
  auto tagged = json::take_tag(json::Value(std::move(notification)), "ns", kNamespaceNames);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  return std::pair{static_cast<Namespace>(tagged->index), std::move(*tagged->rest.if_object())};
}

json::Result<Event> Event::deserialize(json::Object&& notification) {
  auto taken = take_namespace(std::move(notification));
  if (!taken) return std::unexpected(std::move(taken.error()));
  const GroupReader read = kGroupReaders[static_cast<std::size_t>(taken->first)];
  auto message = read(std::move(taken->second));
  if (!message) return std::unexpected(std::move(message.error()));
  return Event{taken->first, std::move(*message)};
}

}  // namespace tuvel_core::rpc
