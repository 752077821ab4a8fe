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

// Indexed by `Namespace`; nullptr where the namespace's group is not built yet.
constexpr std::array<GroupReader, kNamespaceNames.size()> kGroupReaders = {
    nullptr,                         // router: RouterEvent
    &read_group<kClientEventGroup>,  // client
    &read_group<kRemoteEventGroup>,  // remote
    nullptr,                         // load: LoadEvent
    nullptr,                         // action: ActionEvent
    nullptr,                         // command: ActionCommand
    nullptr,                         // auth: AuthEvent
    nullptr,                         // routing: RoutingEvent
    nullptr,                         // page: PageEvent
    nullptr,                         // window: WindowEvent
    nullptr,                         // view: ViewEvent
    nullptr,                         // library: event_loop::Event
    &read_group<kTracingEventGroup>,  // tracing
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
  if (read == nullptr) {
    return std::unexpected(json::Error::custom(
        fmt::format("no message reader for namespace `{}`", namespace_name(taken->first))));
  }
  auto message = read(std::move(taken->second));
  if (!message) return std::unexpected(std::move(message.error()));
  return Event{taken->first, std::move(*message)};
}

}  // namespace tuvel_core::rpc
