/*
 * Builds the new order in one pass over the current list, splitting what stays at the anchor and
 * putting the moved ids between the halves.
 */
#include "library/facade/insert_at.h"

#include <unordered_set>

namespace tuvel_library {

std::vector<std::int64_t> insert_at(std::span<const std::int64_t> current,
                                    std::span<const std::int64_t> ids,
                                    std::optional<std::int64_t> anchor, bool before) {
  const std::unordered_set<std::int64_t> moved(ids.begin(), ids.end());
  std::vector<std::int64_t> out;
  out.reserve(current.size() + ids.size());
  if (!anchor) {
    out.assign(ids.begin(), ids.end());
    for (std::int64_t id : current) {
      if (!moved.contains(id)) out.push_back(id);
    }
    return out;
  }
  std::vector<std::int64_t> tail;
  bool reached = false;
  // With [1,2,3,4], ids [4] and anchor 2, `before` gives [1] and [2,3], so [1,4,2,3]; after gives
  // [1,2,4,3].
  for (std::int64_t id : current) {
    if (before && !reached && id == *anchor) reached = true;
    if (moved.contains(id)) {
      // A moved anchor is skipped below, so the split is marked here.
      if (!before && !reached && id == *anchor) reached = true;
      continue;
    }
    if (reached) {
      tail.push_back(id);
    } else {
      out.push_back(id);
      if (!before && id == *anchor) reached = true;
    }
  }
  out.insert(out.end(), ids.begin(), ids.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace tuvel_library
