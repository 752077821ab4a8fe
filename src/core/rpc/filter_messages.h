#pragma once

// The filter-list messages that the "routing" group (the sidebar's board filter) and the "page"
// group (the current page's list) share: the same wire names, fields and readers. The error
// texts still name the group that reads them ("struct variant PageEvent::AddFilters").

#include <vector>

#include "base/json/engine.h"
#include "library/store/filter.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;
using tuvel_library::models::Filter;

inline constexpr auto kFilterListReader = json::list_of(tuvel_library::models::kFilterReader);

struct AddFilters {
  std::vector<Filter> filters;
  bool operator==(const AddFilters&) const = default;
};
struct SetFilters {
  std::vector<Filter> filters;
  bool operator==(const SetFilters&) const = default;
};
struct DelFilters {
  std::vector<Filter> filters;
  bool operator==(const DelFilters&) const = default;
};
struct ClearFilters {
  bool operator==(const ClearFilters&) const = default;
};

inline constexpr auto kAddFiltersKind = json::kind<AddFilters>(
    "add_filters", json::field("filters", &AddFilters::filters, kFilterListReader));
inline constexpr auto kSetFiltersKind = json::kind<SetFilters>(
    "set_filters", json::field("filters", &SetFilters::filters, kFilterListReader));
inline constexpr auto kDelFiltersKind = json::kind<DelFilters>(
    "del_filters", json::field("filters", &DelFilters::filters, kFilterListReader));
inline constexpr auto kClearFiltersKind = json::unit<ClearFilters>("clear_filters");

}  // namespace tuvel_core::rpc
