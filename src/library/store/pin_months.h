#pragma once

// The month sections of a pin list from its day counts (schema/pin_days.h), without reading its
// pins one by one: each UTC day's count goes to the local month the day lies in, and the days that
// hold the start of a local month are split there with one count along the list's time index.
//
// A pin's month is what the month count's strftime(..., 'localtime') makes of it. A day that is
// neither the first nor the last of its month lies in its month whatever the zone (offsets are
// under a day); the first and last days are read with SQLite's own readings of their first second
// and of the next day's, taken in one statement for all of them. Where the two
// agree the day is read with that offset; where they differ the second of the change is searched
// and the day read in two parts, the pins of the second before it one by one (a reading that
// rounds fractions gives them the new offset). As in local_time.h, a zone's offset is taken to
// change at most once within a day.

#include <expected>
#include <optional>
#include <vector>

#include "library/store/connection.h"
#include "library/store/pin_query.h"
#include "library/store/pin_timeline.h"

namespace tuvel_library::store {

// The sections of a scope that schema/pin_days.h counts (not Pinned), ascending; none when the
// month count has to answer itself: a pin whose created_at no text comparison places, or local
// readings that do not have the shape above.
std::expected<std::optional<std::vector<Section>>, SqlError> counted_months(Connection& conn,
                                                                            const Scope& scope);

}  // namespace tuvel_library::store
