#include "library/schema/indexes.h"

#include <array>

namespace tuvel_library::schema {

namespace {

// The created index on board_id alone is kept: it is part of the stored schema.
constexpr std::array<IndexDef, 10> kBrowsingIndexes = {{
    // A board's pages, the uncategorized and deleted lists, a board's newest pins (covers).
    {"idx_pins_board_id_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_board_id_id ON pins (board_id, id);"},
    // The localized list.
    {"idx_pins_is_local_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_is_local_id ON pins (is_local, id);"},
    // The not-synced list: no remote id and not local.
    {"idx_pins_remote_id_is_local_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_remote_id_is_local_id ON pins (remote_id, is_local, "
     "id);"},
    // The same for all pins, the localized and the not-synced ones: the window's entries carry
    // what those lists test, so no pin row is read to sort them out.
    {"idx_pins_created_at_id_is_local_remote_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_created_at_id_is_local_remote_id ON pins (created_at, "
     "id, is_local, remote_id);"},
    // A page of a window of a board's list, day by day: each day's entries in id order, so that
    // the page reads a few entries a day whatever the month holds. The day is created_at's first
    // ten characters. Every other read of a time range of a board's, the uncategorized or the
    // deleted pins goes along it too, by the range's days: only the list's own pins of the days
    // are read, and the pins carry one index fewer to keep.
    {"idx_pins_board_id_day_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_board_id_day_id ON pins (board_id, substr(created_at, "
     "1, 10), id, created_at);"},
    // The same for all pins, the localized and the not-synced ones (few of a day's pins are
    // theirs: walking the common index would read the whole window).
    {"idx_pins_day_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_day_id ON pins (substr(created_at, 1, 10), id, "
     "created_at);"},
    {"idx_pins_is_local_day_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_is_local_day_id ON pins (is_local, substr(created_at, "
     "1, 10), id, created_at);"},
    {"idx_pins_remote_id_is_local_day_id", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_remote_id_is_local_day_id ON pins (remote_id, is_local, "
     "substr(created_at, 1, 10), id, created_at);"},
    // The timeline's segments of all pins: a day's entries in id order carrying every column of
    // a pin's cell but file_url (read apart for the few pins whose master lies outside the
    // library), so a segment reads its pins off consecutive entries instead of one table page a
    // pin (pin ids do not follow creation time). The rows of idx_pins_day_id lead it: the
    // narrower index still serves every read that needs no more.
    {"idx_pins_day_cells", "pins",
     "CREATE INDEX IF NOT EXISTS idx_pins_day_cells ON pins (substr(created_at, 1, 10), id, "
     "created_at, remote_id, board_id, is_private, is_local, status, file_location, file_name, "
     "file_bucket, file_key, img_type, img_width, img_height, img_frames, img_palette);"},
    // A virtual board's pins.
    {"idx_vboard_pins_board_id_id", "vboard_pins",
     "CREATE INDEX IF NOT EXISTS idx_vboard_pins_board_id_id ON vboard_pins (board_id, id);"},
}};

// Browsing indexes of earlier builds that one above replaces.
constexpr std::array<std::string_view, 2> kRetiredIndexes = {"idx_pins_created_at_id",
                                                             "idx_pins_board_id_created_at_id"};

}  // namespace

std::span<const IndexDef> browsing_indexes() { return kBrowsingIndexes; }

std::span<const std::string_view> retired_indexes() { return kRetiredIndexes; }

}  // namespace tuvel_library::schema
