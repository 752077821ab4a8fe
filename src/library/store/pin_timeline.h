#pragma once

// The groups of the timeline: a `Section` is one local month of a pin list, a `Segment` a run of
// pins of one local day inside it. Their times are wall-clock times of the machine's zone; the
// windows they give (`time_range`) are the matching UTC instants, each boundary converted with
// the offset in force at that date.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "library/store/connection.h"
#include "library/util/timestamp.h"

namespace tuvel_library::store {

struct Section {
  std::int32_t year = 0;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t count = 0;

  // [local midnight of the 1st, local midnight of the 1st of the next month), in UTC; a month
  // outside 1..12 gives an empty window.
  std::pair<models::Timestamp, models::Timestamp> time_range() const;
  // `Section { year: 2019, month: 3, count: 12 }`.
  std::string debug() const;

  bool operator==(const Section&) const = default;
};

struct Segment {
  models::Timestamp first;  // local time of the segment's first pin
  models::Timestamp last;   // local time of its last pin
  models::Timestamp end;    // the next segment's first time, or local midnight after `last`
  std::uint32_t count = 0;

  // [first, end) in UTC; `last` takes no part.
  std::pair<models::Timestamp, models::Timestamp> time_range() const;
  std::string debug() const;

  bool operator==(const Segment&) const = default;
};

// One row of the month count: "%Y-%m" of the local month and its number of pins.
struct PinSection {
  std::string month;
  std::int32_t count = 0;

  // The columns of the month count in select order: "count", then "month".
  static PinSection from_row(Row& row);
  // Nothing when `month` followed by "-01" is no date.
  std::optional<Section> to_section() const;
};

// 00:00:00 of the calendar day after the date of `local`.
models::Timestamp next_day(const models::Timestamp& local);

// Cuts the UTC creation (or membership) times of one month's pins, in any order, into segments:
// up to 50 times make one segment; more are cut at each change of local day and after 200 times
// of one day. A cut never falls between two equal times, nor at a wall-clock reading that occurs
// twice, so that every segment's window reads exactly its own pins.
std::vector<Segment> cut_segments(std::vector<models::Timestamp> utc_times);

}  // namespace tuvel_library::store
