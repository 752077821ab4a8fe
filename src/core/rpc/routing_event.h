#pragma once

// The "routing" message group: the board filter of the sidebar, and the tags and colours used
// last.

#include <string>
#include <variant>

#include "base/json/error.h"
#include "core/rpc/filter_messages.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct RoutingEvent {
  using AddFilters = rpc::AddFilters;
  using SetFilters = rpc::SetFilters;
  using DelFilters = rpc::DelFilters;
  using ClearFilters = rpc::ClearFilters;
  struct SyncState {
    bool operator==(const SyncState&) const = default;
  };
  // Put first among the recently used tags.
  struct AddTag {
    std::string tag;
    bool operator==(const AddTag&) const = default;
  };
  // Put first among the recently used colours.
  struct AddColor {
    std::string color;
    bool operator==(const AddColor&) const = default;
  };

  std::variant<AddFilters, SetFilters, DelFilters, ClearFilters, SyncState, AddTag, AddColor> value;

  // "method" and "params" from the members of a notification.
  static json::Result<RoutingEvent> deserialize(json::Object&& members);

  bool operator==(const RoutingEvent&) const = default;
};

}  // namespace tuvel_core::rpc
