/*
 * Turns a whole front-end notification into an Event in two steps. First the "ns" member is taken
 * out and mapped to a Namespace; then that value picks a reader from a table, which parses the
 * remaining members into one alternative of Message. An error at either step is moved out
 * unchanged and ends the reading.
 */
#include "core/rpc/event.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {
namespace {

using GroupReader = json::Result<Message> (*)(json::Object&&);

// Gives the groups' own deserialize functions one common signature so that they fit in a table of
// plain function pointers. Message must list Group exactly once, or the in-place construction does
// not compile.
template <class Group>
json::Result<Message> read_group(json::Object&& members) {
  auto message = Group::deserialize(std::move(members));
  if (!message) return std::unexpected(std::move(message.error()));
  return Message(std::in_place_type<Group>, std::move(*message));
}

// The library's events are read as values (they also take the array form elsewhere).
json::Result<Message> read_library_event(json::Object&& members) {
  auto message = tuvel_library::event_loop::Event::deserialize(json::Value(std::move(members)));
  if (!message) return std::unexpected(std::move(message.error()));
  return Message(std::in_place_type<tuvel_library::event_loop::Event>, std::move(*message));
}

// Indexed by `Namespace`.
constexpr std::array<GroupReader, kNamespaceNames.size()> kGroupReaders = {
    &read_group<RouterEvent>,    // router
    &read_group<ClientEvent>,    // client
    &read_group<RemoteEvent>,    // remote
    &read_group<LoadEvent>,      // load
    &read_group<ActionEvent>,    // action
    &read_group<ActionCommand>,  // command
    &read_group<AuthEvent>,      // auth
    &read_group<RoutingEvent>,   // routing
    &read_group<PageEvent>,      // page
    &read_group<WindowEvent>,    // window
    &read_group<ViewEvent>,      // view
    &read_library_event,         // library
    &read_group<TracingEvent>,   // tracing
};

}  // namespace

Event::Event(Namespace ns, Message message) : ns(ns), message(std::move(message)) {}
Event::Event(Event&&) noexcept = default;
Event& Event::operator=(Event&&) noexcept = default;
Event::~Event() = default;

json::Result<std::pair<Namespace, json::Object>> take_namespace(json::Object&& notification) {
  // The tag's index is its position in kNamespaceNames, so that array and the enum must keep the
  // same order: "load" is at index 3, which is Namespace::Load.
  auto tagged = json::take_tag(json::Value(std::move(notification)), "ns", kNamespaceNames);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  // The rest is dereferenced without a check because the value was built from an object just
  // above.
  return std::pair{static_cast<Namespace>(tagged->index), std::move(*tagged->rest.if_object())};
}

json::Result<Event> Event::deserialize(json::Object&& notification) {
  auto taken = take_namespace(std::move(notification));
  if (!taken) return std::unexpected(std::move(taken.error()));
  // The index stays in range because the reader table takes its size from kNamespaceNames. A name
  // added without a reader would still compile and leave a null pointer in the last slot.
  const GroupReader read = kGroupReaders[static_cast<std::size_t>(taken->first)];
  // Only the second half of the pair is moved from, so the namespace is still valid for the Event
  // built below.
  auto message = read(std::move(taken->second));
  if (!message) return std::unexpected(std::move(message.error()));
  return Event(taken->first, std::move(*message));
}

}  // namespace tuvel_core::rpc
