#pragma once

// The kinds of the filter-list messages, shared by the readers of the "routing" and "page"
// groups. Included only by those two readers' sources.

#include "base/json/engine.h"
#include "core/rpc/filter_messages.h"

namespace tuvel_core::rpc {

inline constexpr auto kFilterListReader = json::list_of(json::nested<Filter>);
inline constexpr auto kAddFiltersKind = json::kind<AddFilters>(
    "add_filters", json::field("filters", &AddFilters::filters, kFilterListReader));
inline constexpr auto kSetFiltersKind = json::kind<SetFilters>(
    "set_filters", json::field("filters", &SetFilters::filters, kFilterListReader));
inline constexpr auto kDelFiltersKind = json::kind<DelFilters>(
    "del_filters", json::field("filters", &DelFilters::filters, kFilterListReader));
inline constexpr auto kClearFiltersKind = json::unit<ClearFilters>("clear_filters");

}  // namespace tuvel_core::rpc
