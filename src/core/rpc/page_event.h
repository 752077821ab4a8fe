#pragma once

// The "page" message group: the filter of the current page's list, and paging.

#include <variant>

#include "base/json/engine.h"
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

  bool operator==(const PageEvent&) const = default;
};

inline constexpr auto kPageEventGroup = json::method_group<PageEvent>(
    "PageEvent", kAddFiltersKind, kSetFiltersKind, kDelFiltersKind, kClearFiltersKind,
    json::unit<PageEvent::Next>("next"), json::unit<PageEvent::Prev>("prev"));

}  // namespace tuvel_core::rpc
