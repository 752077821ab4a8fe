#pragma once

// The filter-list messages that the "routing" group (the sidebar's board filter) and the "page"
// group (the current page's list) share: the same wire names, fields and readers. The error
// texts still name the group that reads them ("struct variant PageEvent::AddFilters").

#include <vector>

#include "base/json/error.h"
#include "library/store/filter.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;
using tuvel_library::models::Filter;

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

}  // namespace tuvel_core::rpc
