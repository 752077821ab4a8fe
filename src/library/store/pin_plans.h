#pragma once

// The forms the pin reads run, where the statements of pin_statements.h would grow with the
// library: each gives exactly those statements' rows, read along the browsing indexes
// (schema/indexes.h) and the pins per day (schema/pin_days.h).
//
// - A page with a month or day window of any list but a virtual board's: each day of the window
// that holds pins of the list (its day counts say
//   which) gives the ids of its first page along the day's entries in id order, and the page is
//   the first of those (Database::search_pins). The statement proper walks the id order and
//   filters by time, which reads all the list's younger pins first; reading the whole window
//   would grow with the month. A pin of the window, whatever its created_at text, lies on a day
//   from the window start's first ten characters to the end's.
// - Other windowed pages (where the day counts cannot say, or a window of more days): the ids of
// the window's pins come from the list's time index, are sorted and cut at the
//   limit, and only those pins are read.
// - A virtual board's page: ordered and paged by the membership's id, which equals the pin's in
//   every joined row, so the walk goes along the membership index.
// - The times of a month: from the time index, in its order (the cut sorts them anyway).
// - Counts: the sum of the list's day counts.
//
// Terms with a unary plus keep SQLite from walking another index for them; the values compared are
// the same.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "library/store/pin_query.h"
#include "library/store/statement.h"

namespace tuvel_library::store::pin_plans {

// The (scope, board) under which schema/pin_days.h counts the scope's pins; none for Pinned.
std::optional<std::pair<int, std::int64_t>> day_list(const Scope& scope);

// The page of `query` in one statement, in the form that reads only what the page needs; a page
// that `walked_list` names reads less still day by day.
Statement search(const Query& query);
// The list whose days a page of `query` is read from (`window_days`, then `day_page` for each):
// a window, a limit and any list but a virtual board's.
std::optional<std::pair<int, std::int64_t>> walked_list(const Query& query);
// The list's days from the first to the last day of the query's window, ascending; a first day ""
// says that some pin of the list has a created_at that its first characters do not place.
Statement window_days(std::pair<int, std::int64_t> list, const Query& query);
// The ids of the first page of `query` (see walked_list) among its list's pins of one day of
// the window (not ""), in the page's order.
Statement day_page(const Query& query, const std::string& day);
// The same page's pins themselves, their cell's columns (pin_sql::cell_columns) alone; each
// row is a seek of the table from the day's index entry, the pins outside the window left out
// before it.
Statement day_cells(const Query& query, const std::string& day);
// The creation times of the scope's pins within the section (membership times for Pinned), in no
// set order.
Statement segment_times(const Scope& scope, const Section& section);
// The scope's pins created in [start, end); not for Pinned.
Statement count_created(const Scope& scope, const models::Timestamp& start,
                        const models::Timestamp& end);
// The same when every pin of the scope created in [start, end) has a created_at that begins with
// the start's day (the range lies within that UTC day and the list counts no pin under the day
// ""): a list with a day index of its own reads the list's entries of that day alone.
Statement count_created_on(const Scope& scope, const models::Timestamp& start,
                           const models::Timestamp& end);

// A list's total (no row for none).
Statement counted(std::pair<int, std::int64_t> list);
// A list's days, ascending: the day and its pins.
Statement days(std::pair<int, std::int64_t> list);
// The scope's pins created in [start, end) by their local month as the month count reads it:
// "count", then "month".
Statement months_created(const Scope& scope, const models::Timestamp& start,
                         const models::Timestamp& end);

}  // namespace tuvel_library::store::pin_plans
