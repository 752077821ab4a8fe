#include "library/schema/indexes.h"

#include <array>

namespace tuvel_library::schema {

namespace {

// The created index on board_id alone is kept: it is part of the stored schema.
constexpr std::array<IndexDef, 5> kBrowsingIndexes = {{
    // A board's pages, the uncategorized and deleted lists, a board's newest pins (covers).
    {"idx_pins_board_id_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_board_id_id ON pins (board_id, id);"},
    // The localized list and its count.
    {"idx_pins_is_local_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_is_local_id ON pins (is_local, id);"},
    // The not-synced list: no remote id and not local.
    {"idx_pins_remote_id_is_local_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_remote_id_is_local_id ON pins (remote_id, is_local, id);"},
    // Month windows and day segments of the timeline. The id makes it wider than the board index,
    // which SQLite then keeps walking to count all pins (the narrowest index wins).
    {"idx_pins_created_at_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_created_at_id ON pins (created_at, id);"},
    // A virtual board's pins.
    {"idx_vboard_pins_board_id_id", "vboard_pins",
     "CREATE INDEX IF NOT EXISTS idx_vboard_pins_board_id_id ON vboard_pins (board_id, id);"},
}};

}  // namespace

std::span<const IndexDef> browsing_indexes() { return kBrowsingIndexes; }

}  // namespace tuvel_library::schema
