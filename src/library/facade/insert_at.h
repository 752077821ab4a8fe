#pragma once

// Re-sequencing of boards and collections: where moved entries land in a list.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tuvel_library {

// `current` with `ids` placed, in their given order, just before the anchor (`before`) or just
// after it. Without an anchor they go first; with an anchor that is not in the list, last; with an
// anchor that is one of them, where the anchor was. Ids to move that are not in the list are
// placed all the same, and an id given twice appears twice.
std::vector<std::int64_t> insert_at(std::span<const std::int64_t> current,
                                    std::span<const std::int64_t> ids,
                                    std::optional<std::int64_t> anchor, bool before);

}  // namespace tuvel_library
