/*
 * Converts library events to and from their JSON notification. On the way out, serialize() takes
 * the method name from kEventGroup by the variant's index and lets std::visit choose the write()
 * overload that builds the params. On the way in, deserialize() hands the value to the same
 * kEventGroup, which finds the kind by its method and reads its fields. The reader table and the
 * write() overloads are separate lists of the same keys, so a field must be changed in both.
 */
#include "library/event_loop/event.h"

#include "base/json/engine.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "base/json/ids.h"

namespace tuvel_library::event_loop {
namespace {

// The reader of "library" notifications. The method names a kind exactly (no index, no case
// folding); the params must be an object, even the empty one of PinCreationFailed; names that
// match no field are skipped; the first error ends the read.
constexpr auto kEventGroup = [] {
  using E = Event;
  namespace j = tuvel_base::json;
  // The kinds must stand in the order of the variant in Event, because method() uses the variant's
  // index as the position in names(). PinCreated is alternative 7, and the eighth entry here is
  // "pin_created".
  return j::method_group<E>(
      "Event",
      j::kind<E::SyncAuth>(
          "sync_auth", j::field("auth", &E::SyncAuth::auth, j::nested<tuvel_nuvolk::models::Auth>)),
      j::kind<E::Server>("server", j::field("message", &E::Server::message,
                                            j::nested<ws::protocol::Message>)),
      j::kind<E::Synced>("synced", j::field("gets", &E::Synced::gets, j::usize),
                         j::field("deletes", &E::Synced::deletes, j::usize),
                         j::field("posts", &E::Synced::posts, j::usize),
                         j::field("locals", &E::Synced::locals, j::usize)),
      j::kind<E::HostsChanged>(
          "hosts_changed", j::field("hosts", &E::HostsChanged::hosts, j::nested<config::Hosts>)),
      j::kind<E::TaskProgress>("task_progress",
                               j::field("task_id", &E::TaskProgress::task_id, j::id),
                               j::field("name", &E::TaskProgress::name, j::text),
                               j::field("total", &E::TaskProgress::total, j::i32),
                               j::field("done", &E::TaskProgress::done, j::i32),
                               j::optional_field("error", &E::TaskProgress::error, j::text)),
      j::kind<E::MasterFetchProgress>(
          "master_fetch_progress", j::field("pin_id", &E::MasterFetchProgress::pin_id, j::id),
          j::field("total", &E::MasterFetchProgress::total, j::i32),
          j::field("done", &E::MasterFetchProgress::done, j::i32)),
      j::kind<E::UpdateSelection>("update_selection",
                                  j::field("op", &E::UpdateSelection::op, j::reader<&read_selection_op>),
                                  j::field("ids", &E::UpdateSelection::ids, j::text_list)),
      j::kind<E::PinCreated>("pin_created", j::field("pin_id", &E::PinCreated::pin_id, j::id)),
      j::kind<E::PinDeleted>("pin_deleted", j::field("pin_id", &E::PinDeleted::pin_id, j::id)),
      j::kind<E::PinUpdated>("pin_updated", j::field("pin_id", &E::PinUpdated::pin_id, j::id)),
      j::kind<E::BoardCreated>("board_created",
                               j::field("board_id", &E::BoardCreated::board_id, j::id)),
      j::kind<E::BoardDeleted>("board_deleted",
                               j::field("board_id", &E::BoardDeleted::board_id, j::id)),
      j::kind<E::BoardUpdated>("board_updated",
                               j::field("board_id", &E::BoardUpdated::board_id, j::id)),
      j::kind<E::VboardCreated>("vboard_created",
                                j::field("vboard_id", &E::VboardCreated::vboard_id, j::id)),
      j::kind<E::VboardUpdated>("vboard_updated",
                                j::field("vboard_id", &E::VboardUpdated::vboard_id, j::id)),
      j::kind<E::VboardDeleted>("vboard_deleted",
                                j::field("vboard_id", &E::VboardDeleted::vboard_id, j::id)),
      j::kind<E::VboardPinCreated>(
          "vboard_pin_created", j::field("vboard_id", &E::VboardPinCreated::vboard_id, j::id),
          j::field("pin_id", &E::VboardPinCreated::pin_id, j::id)),
      j::kind<E::VboardPinUpdated>(
          "vboard_pin_updated", j::field("vboard_id", &E::VboardPinUpdated::vboard_id, j::id),
          j::field("pin_id", &E::VboardPinUpdated::pin_id, j::id)),
      j::kind<E::VboardPinDeleted>(
          "vboard_pin_deleted", j::field("vboard_id", &E::VboardPinDeleted::vboard_id, j::id),
          j::field("pin_id", &E::VboardPinDeleted::pin_id, j::id)),
      j::kind<E::CollectionCreated>(
          "collection_created",
          j::field("collection_id", &E::CollectionCreated::collection_id, j::id)),
      j::kind<E::CollectionDeleted>(
          "collection_deleted",
          j::field("collection_id", &E::CollectionDeleted::collection_id, j::id)),
      j::kind<E::CollectionUpdated>(
          "collection_updated",
          j::field("collection_id", &E::CollectionUpdated::collection_id, j::id)),
      j::kind<E::TagCreated>("tag_created",
                             j::field("tag_name", &E::TagCreated::tag_name, j::text)),
      j::kind<E::TagDeleted>("tag_deleted",
                             j::field("tag_name", &E::TagDeleted::tag_name, j::text)),
      j::kind<E::TagUpdated>("tag_updated", j::field("old_name", &E::TagUpdated::old_name, j::text),
                             j::field("new_name", &E::TagUpdated::new_name, j::text)),
      // A kind with no fields, not a unit: its params object is required.
      j::kind<E::PinCreationFailed>("pin_creation_failed"),
      j::kind<E::RemotePinCreationFailed>(
          "remote_pin_creation_failed", j::field("id", &E::RemotePinCreationFailed::id, j::i64)),
      j::kind<E::PinDuplicated>("pin_duplicated",
                                j::field("ids", &E::PinDuplicated::ids, j::id_list)));
}();

using E = Event;

// One member before it is put in order. The key is a view, which is enough because params() copies
// it into a string of its own.
struct Param {
  std::string_view key;
  json::Value value;
};

// Built in memory: members in key order.
json::Object params(std::initializer_list<Param> fields) {
  // An initializer list gives const access to its elements, so each value is copied into the
  // object, not moved.
  json::Object out;
  out.reserve(fields.size());
  for (const Param& f : fields) out.emplace_back(std::string(f.key), f.value);
  // Callers may list fields in any order: task_id, name, total, done, error come out as done,
  // error, name, task_id, total. Keys must be distinct within one call, as std::sort promises no
  // order between equal ones.
  std::sort(out.begin(), out.end(),
            [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return out;
}

// As a string, an id above 2^53 stays exact even for a reader that holds JSON numbers as doubles:
// 42 is written "42".
json::Value id(std::int64_t id) { return json::i64_as_str(id); }

// Keeps the order and any duplicates; an empty list gives an empty array, so the member is still
// present.
json::Value text_list(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

// One overload per kind, chosen at compile time by the visit in serialize(). A kind added to the
// variant without its overload here does not compile. The keys must match those the kind has in
// kEventGroup.
json::Object write(const E::SyncAuth& e) { return params({{"auth", e.auth.to_json()}}); }
json::Object write(const E::Server& e) { return params({{"message", e.message.to_json()}}); }
json::Object write(const E::Synced& e) {
  return params(
      {{"gets", e.gets}, {"deletes", e.deletes}, {"posts", e.posts}, {"locals", e.locals}});
}
json::Object write(const E::HostsChanged& e) { return params({{"hosts", e.hosts.to_json()}}); }
// A missing error is still written, as an empty json::Value, so the set of members is the same for
// a running task and a failed one.
json::Object write(const E::TaskProgress& e) {
  return params({{"task_id", id(e.task_id)},
                 {"name", e.name},
                 {"total", e.total},
                 {"done", e.done},
                 {"error", e.error ? json::Value(*e.error) : json::Value()}});
}
json::Object write(const E::MasterFetchProgress& e) {
  return params({{"pin_id", id(e.pin_id)}, {"total", e.total}, {"done", e.done}});
}
// The name written for the operation has to be one that read_selection_op accepts, or the event
// cannot be read back. The ids are already texts here and so bypass id().
json::Object write(const E::UpdateSelection& e) {
  return params({{"op", name(e.op)}, {"ids", text_list(e.ids)}});
}
// Created, deleted and updated pins have identical params; the method alone tells a receiver which
// of them happened. The board, vboard and collection kinds follow the same pattern.
json::Object write(const E::PinCreated& e) { return params({{"pin_id", id(e.pin_id)}}); }
json::Object write(const E::PinDeleted& e) { return params({{"pin_id", id(e.pin_id)}}); }
json::Object write(const E::PinUpdated& e) { return params({{"pin_id", id(e.pin_id)}}); }
json::Object write(const E::BoardCreated& e) { return params({{"board_id", id(e.board_id)}}); }
json::Object write(const E::BoardDeleted& e) { return params({{"board_id", id(e.board_id)}}); }
json::Object write(const E::BoardUpdated& e) { return params({{"board_id", id(e.board_id)}}); }
json::Object write(const E::VboardCreated& e) { return params({{"vboard_id", id(e.vboard_id)}}); }
json::Object write(const E::VboardUpdated& e) { return params({{"vboard_id", id(e.vboard_id)}}); }
json::Object write(const E::VboardDeleted& e) { return params({{"vboard_id", id(e.vboard_id)}}); }
// Shared by the three kinds that name a pin within a vboard, which have the same two fields but
// are distinct types. It has a name of its own so that it does not join the write() overloads,
// where it would be a candidate for every kind.
template <class VboardPin>
json::Object write_vboard_pin(const VboardPin& e) {
  return params({{"vboard_id", id(e.vboard_id)}, {"pin_id", id(e.pin_id)}});
}
json::Object write(const E::VboardPinCreated& e) { return write_vboard_pin(e); }
json::Object write(const E::VboardPinUpdated& e) { return write_vboard_pin(e); }
json::Object write(const E::VboardPinDeleted& e) { return write_vboard_pin(e); }
json::Object write(const E::CollectionCreated& e) {
  return params({{"collection_id", id(e.collection_id)}});
}
json::Object write(const E::CollectionDeleted& e) {
  return params({{"collection_id", id(e.collection_id)}});
}
json::Object write(const E::CollectionUpdated& e) {
  return params({{"collection_id", id(e.collection_id)}});
}
// Tags are identified by their name, not by a number, so a rename has to carry both the old and
// the new name.
json::Object write(const E::TagCreated& e) { return params({{"tag_name", e.tag_name}}); }
json::Object write(const E::TagDeleted& e) { return params({{"tag_name", e.tag_name}}); }
json::Object write(const E::TagUpdated& e) {
  return params({{"old_name", e.old_name}, {"new_name", e.new_name}});
}
// An empty object rather than no value, since the reader requires the params object even for this
// kind.
json::Object write(const E::PinCreationFailed&) { return {}; }
// The one id written as a number.
json::Object write(const E::RemotePinCreationFailed& e) { return params({{"id", e.id}}); }
// Each id becomes a string, as with single ids: 3 and 7 give {"ids": ["3", "7"]}.
json::Object write(const E::PinDuplicated& e) {
  return params({{"ids", json::vec_i64_as_str(e.ids)}});
}

}  // namespace

// The variant must hold a value, as its index is used without a check.
std::string_view Event::method() const { return kEventGroup.names()[value.index()]; }

// The two members are added by hand in key order, "method" before "params", so no sort is needed.
// A PinCreated with pin_id 42 gives {"method": "pin_created", "params": {"pin_id": "42"}}.
json::Value Event::serialize() const {
  json::Object out;
  out.reserve(2);
  out.emplace_back("method", method());
  out.emplace_back("params", std::visit([](const auto& kind) { return write(kind); }, value));
  return out;
}

// Consumes the value passed in. A failed read comes back in the Result, so the caller has to check
// it before using the event.
json::Result<Event> Event::deserialize(json::Value&& value) {
  return kEventGroup.read(std::move(value));
}

}  // namespace tuvel_library::event_loop
