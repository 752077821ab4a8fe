#pragma once

// Merging filters into a filter list and taking them out of it, as the pin lists, the sidebar and
// the boards and tags pages do when the front end adds, sets or deletes filters.

#include <span>
#include <vector>

#include "library/store/filter.h"

namespace tuvel_core::library::loader {

using tuvel_library::models::Filter;

// A new list: `current` in its order, then the new filters in theirs. A tag is added once, a
// colour every time; a keyword replaces every keyword in the list, and an empty one only removes
// them.
std::vector<Filter> add_filters(std::span<const Filter> current, std::span<const Filter> added);

// Takes every filter equal to one of `removed` out of `list`; the rest keep their order.
void del_filters(std::vector<Filter>& list, std::span<const Filter> removed);

}  // namespace tuvel_core::library::loader
