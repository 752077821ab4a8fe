#pragma once

// The statements of the pin reads: whole pins by id, service id and id list, the dynamic pin
// query (scope, paging by id, month or day window), counts, the month count and the times of one
// month. Every value is bound, except in the month count: a fixed text with the scope's id (a
// number) written in.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "library/store/pin_query.h"
#include "library/store/statement.h"

namespace tuvel_library::store::pin_sql {

// The 27 pin columns as one select item.
const SelectItem& pin_columns();
// SELECT of the 27 pin columns FROM pins.
Select select_pins();
// The 16 columns a pin's cell is made of (Pin::as_cell) but file_url, which only a master
// outside the library (FileLocation::Local) takes, in the order Pin::from_cell_row reads them.
const std::vector<ColumnRef>& cell_columns();
// id and file_url of the pins of the list; no ORDER BY, no LIMIT.
Statement file_urls(std::span<const std::int64_t> ids);

Statement by_id(std::int64_t id);
Statement by_remote_id(std::int64_t remote_id);
// No ORDER BY, no LIMIT; an empty list matches nothing (1=0).
Statement by_ids(std::span<const std::int64_t> ids);

// (pins LEFT OUTER JOIN vboard_pins ON vboard_pins.id = pins.id): the members of virtual boards.
Source membership_join();
// The time range of the query's section, else of its segment; none for neither.
std::optional<std::pair<models::Timestamp, models::Timestamp>> window_range(const Query& query);
// That window on the scope's time column.
std::optional<Cond> window(const Query& query);

// The scope's condition on pins; none for All and for Pinned, which reads through the
// membership join instead.
std::optional<Cond> scope_condition(const Scope& scope);

// The query's page: scope, paging, membership, window; by id in the query's direction; its limit.
Statement search(const Query& query);
// The ids in [lower, upper) of the query's scope and window, every one of them.
Statement search_ids(const Query& query, std::int64_t lower, std::int64_t upper);
// The scope alone: COUNT(*), LIMIT 1.
Statement count(const Query& query);
// The scope alone: sum of file_length (NULL for no pins), LIMIT 1.
Statement count_length(const Query& query);
// Every pin by id, no scope.
Statement page(std::int64_t limit, std::optional<std::int64_t> offset, bool reverse);

// Pins per local month of the scope, by month ascending.
Statement sections(const Scope& scope);
// The creation times (membership times for Pinned) of the scope's pins within the section.
Statement segment_times(const Scope& scope, const Section& section);

}  // namespace tuvel_library::store::pin_sql
