#pragma once

// A library event: something that happened on a background thread (a sync ended, a task made
// progress, rows of the library changed, ...) on its way to the core's main loop. It travels as
// the "library" notification {"method", "params"}; `kEventGroup` reads it back there.
//
// The kinds stand in their fixed order; every field of a kind is always written. Ids are decimal
// strings, except the `id` of RemotePinCreationFailed, which is a JSON number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/engine.h"
#include "library/config/hosts.h"
#include "library/event_loop/selection_op.h"
#include "library/sync/ws/protocol.h"
#include "nuvolk/models/auth.h"

namespace tuvel_library::event_loop {

namespace json = tuvel_base::json;

// The kinds have no member initializers (see LibraryStatus); value-initialise them.
struct Event {
  struct SyncAuth {
    tuvel_nuvolk::models::Auth auth;
    bool operator==(const SyncAuth&) const = default;
  };
  struct Server {
    ws::protocol::Message message;
    bool operator==(const Server&) const = default;
  };
  // The sizes of the four classes of differences a sync run found and applied.
  struct Synced {
    std::uint64_t gets;
    std::uint64_t deletes;
    std::uint64_t posts;
    std::uint64_t locals;
    bool operator==(const Synced&) const = default;
  };
  struct HostsChanged {
    config::Hosts hosts;
    bool operator==(const HostsChanged&) const = default;
  };
  struct TaskProgress {
    std::int64_t task_id;
    std::string name;
    std::int32_t total;
    std::int32_t done;
    std::optional<std::string> error;
    bool operator==(const TaskProgress&) const = default;
  };
  struct MasterFetchProgress {
    std::int64_t pin_id;
    std::int32_t total;
    std::int32_t done;
    bool operator==(const MasterFetchProgress&) const = default;
  };
  struct UpdateSelection {
    SelectionOp op;
    std::vector<std::string> ids;
    bool operator==(const UpdateSelection&) const = default;
  };
  struct PinCreated {
    std::int64_t pin_id;
    bool operator==(const PinCreated&) const = default;
  };
  struct PinDeleted {
    std::int64_t pin_id;
    bool operator==(const PinDeleted&) const = default;
  };
  struct PinUpdated {
    std::int64_t pin_id;
    bool operator==(const PinUpdated&) const = default;
  };
  struct BoardCreated {
    std::int64_t board_id;
    bool operator==(const BoardCreated&) const = default;
  };
  struct BoardDeleted {
    std::int64_t board_id;
    bool operator==(const BoardDeleted&) const = default;
  };
  struct BoardUpdated {
    std::int64_t board_id;
    bool operator==(const BoardUpdated&) const = default;
  };
  struct VboardCreated {
    std::int64_t vboard_id;
    bool operator==(const VboardCreated&) const = default;
  };
  struct VboardUpdated {
    std::int64_t vboard_id;
    bool operator==(const VboardUpdated&) const = default;
  };
  struct VboardDeleted {
    std::int64_t vboard_id;
    bool operator==(const VboardDeleted&) const = default;
  };
  struct VboardPinCreated {
    std::int64_t vboard_id;
    std::int64_t pin_id;
    bool operator==(const VboardPinCreated&) const = default;
  };
  struct VboardPinUpdated {
    std::int64_t vboard_id;
    std::int64_t pin_id;
    bool operator==(const VboardPinUpdated&) const = default;
  };
  struct VboardPinDeleted {
    std::int64_t vboard_id;
    std::int64_t pin_id;
    bool operator==(const VboardPinDeleted&) const = default;
  };
  struct CollectionCreated {
    std::int64_t collection_id;
    bool operator==(const CollectionCreated&) const = default;
  };
  struct CollectionDeleted {
    std::int64_t collection_id;
    bool operator==(const CollectionDeleted&) const = default;
  };
  struct CollectionUpdated {
    std::int64_t collection_id;
    bool operator==(const CollectionUpdated&) const = default;
  };
  struct TagCreated {
    std::string tag_name;
    bool operator==(const TagCreated&) const = default;
  };
  struct TagDeleted {
    std::string tag_name;
    bool operator==(const TagDeleted&) const = default;
  };
  struct TagUpdated {
    std::string old_name;
    std::string new_name;
    bool operator==(const TagUpdated&) const = default;
  };
  struct PinCreationFailed {
    bool operator==(const PinCreationFailed&) const = default;
  };
  struct RemotePinCreationFailed {
    std::int64_t id;
    bool operator==(const RemotePinCreationFailed&) const = default;
  };
  struct PinDuplicated {
    std::vector<std::int64_t> ids;
    bool operator==(const PinDuplicated&) const = default;
  };

  std::variant<SyncAuth, Server, Synced, HostsChanged, TaskProgress, MasterFetchProgress,
               UpdateSelection, PinCreated, PinDeleted, PinUpdated, BoardCreated, BoardDeleted,
               BoardUpdated, VboardCreated, VboardUpdated, VboardDeleted, VboardPinCreated,
               VboardPinUpdated, VboardPinDeleted, CollectionCreated, CollectionDeleted,
               CollectionUpdated, TagCreated, TagDeleted, TagUpdated, PinCreationFailed,
               RemotePinCreationFailed, PinDuplicated>
      value;

  bool operator==(const Event&) const = default;

  // "sync_auth" ... "pin_duplicated".
  std::string_view method() const;
  // {"method": the method, "params": one member per field}, members in key order. None of the
  // nested writers (account, websocket message, hosts) can fail, so neither can this.
  json::Value serialize() const;
  // {"method", "params"} or [method, params]; see kEventGroup.
  static json::Result<Event> deserialize(json::Value&& value);
};

// The reader of "library" notifications. The method names a kind exactly (no index, no case
// folding); the params must be an object, even the empty one of PinCreationFailed; names that
// match no field are skipped; the first error ends the read.
inline constexpr auto kEventGroup = [] {
  using E = Event;
  namespace j = tuvel_base::json;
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
                                  j::field("op", &E::UpdateSelection::op, kSelectionOpReader),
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

}  // namespace tuvel_library::event_loop
