#pragma once

// The number of pins per UTC day of every pin list, kept beside the pins table so that counting a
// list and grouping it by month costs the same whatever the library's size. `Database::open` adds
// the table and its three triggers to any file that lacks them and fills it from the pins; from
// then on the triggers keep it right under every write, whichever process or build makes it.
//
// One row per (list, day): `scope` names the kind of list (the numbers below), `board` the board
// id for kBoardPins (-1 is the deleted pins) and 0 otherwise, `day` the UTC date "YYYY-MM-DD" of
// created_at, `pins` the count. A created_at whose first 19 characters are not the second it
// stands for (another text form, a number, a fraction that rounds up) is counted under the day ""
// so that readers can tell that a text comparison does not place it. Each list also has the row of
// the day kTotal, the sum of its days, so that a count reads one row.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tuvel_library::schema {

namespace pin_days {

inline constexpr std::string_view kTable = "pin_days";

// The lists, numbered as the scopes of a pin query.
inline constexpr int kAllPins = 0;
inline constexpr int kNoBoard = 1;     // board_id IS NULL
inline constexpr int kLocalPins = 2;   // is_local = 1
inline constexpr int kBoardPins = 4;   // board_id = `board`, -1 included
inline constexpr int kUnsynced = 6;    // remote_id IS NULL AND is_local = 0

// The `day` of a list's total; after every date and "".
inline constexpr std::string_view kTotal = "total";

// The day under which a pin with this created_at is counted ("" when no text comparison places
// it), for a row written `alias`.
std::string day_of(std::string_view alias);

// The table and its triggers, one statement each in the order of object_names().
std::vector<std::string> create_statements();
// The same as one text.
std::string create_sql();
// The text SQLite keeps for an object made by one of create_statements(): a file whose objects
// read otherwise was made by another build of them.
std::string stored_form(std::string_view statement);
// Counts every stored pin into the (empty) table.
std::string fill_sql();
// The table and trigger names; a file lacking any of them, or holding another form of one, gets
// the whole set again.
std::span<const std::string_view> object_names();

}  // namespace pin_days

}  // namespace tuvel_library::schema
