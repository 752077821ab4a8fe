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

#include "base/json/error.h"
#include "library/config/hosts.h"
#include "library/event_loop/selection_op.h"
#include "library/protocol/ws_messages.h"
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
  // A sync run's end: the objects it stored or changed here by a get, the sizes of its lists of
  // deletions and updates on the service, and the objects it deleted here.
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

}  // namespace tuvel_library::event_loop
