#pragma once

// The "page" message group: the filter of the current page's list, and paging.

#include <variant>

#include "base/json/error.h"
#include "core/rpc/filter_messages.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct PageEvent {
  using AddFilters = rpc::AddFilters;
  using SetFilters = rpc::SetFilters;
  using DelFilters = rpc::DelFilters;
  using ClearFilters = rpc::ClearFilters;
  struct Next {
    bool operator==(const Next&) const = default;
  };
  struct Prev {
    bool operator==(const Prev&) const = default;
  };

  std::variant<AddFilters, SetFilters, DelFilters, ClearFilters, Next, Prev> value;

  // "method" and "params" from the members of a notification.
  static json::Result<PageEvent> deserialize(json::Object&& members);

  bool operator==(const PageEvent&) const = default;
};

}  // namespace tuvel_core::rpc
