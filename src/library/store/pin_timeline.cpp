/*
 * Works out the time windows of the pin timeline, with calendar arithmetic done on local
 * wall-clock times and each boundary turned back into UTC at the end. Month rows become a Section
 * through from_row and to_section, and its time_range selects the pins of that month. Their UTC
 * times go through cut_segments, which yields Segments whose half-open windows meet at the cuts.
 * next_day closes the last window.
 */
#include "library/store/pin_timeline.h"

#include <algorithm>
#include <charconv>

#include "library/store/debug_form.h"
#include "library/store/local_time.h"

namespace tuvel_library::store {
namespace {

using models::Timestamp;

constexpr std::size_t kOneSegmentMax = 50;
constexpr std::uint32_t kSegmentMax = 200;
constexpr std::int64_t kTimelineDaySeconds = 86400;

// Local midnight of the first day of the month, as UTC; month 13 is January of the next year.
Timestamp month_start(std::int64_t year, std::uint32_t month) {
  // The year has to move before the month is reduced, since both lines read the incoming month.
  // For 2019 and 13, 12 / 12 adds one year and 12 % 12 + 1 gives month 1, so January 2020.
  year += (month - 1) / 12;
  month = (month - 1) % 12 + 1;
  auto local = Timestamp::from_civil(year, month, 1, 0, 0, 0);
  return local ? from_local(*local) : Timestamp();
}

bool same_date(const Timestamp::Civil& a, const Timestamp::Civil& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

std::pair<Timestamp, Timestamp> Section::time_range() const {
  // Checked before month_start, where month 0 would wrap around in the unsigned subtraction.
  if (month < 1 || month > 12) return {Timestamp(), Timestamp()};
  return {month_start(year, month), month_start(year, month + 1)};
}

std::string Section::debug() const {
  return models::DebugForm("Section")
      .field("year", year)
      .field("month", month)
      .field("count", count)
      .finish();
}

std::pair<Timestamp, Timestamp> Segment::time_range() const {
  return {from_local(first), from_local(end)};
}

std::string Segment::debug() const {
  return models::DebugForm("Segment")
      .field("first", first)
      .field("last", last)
      .field("end", end)
      .field("count", count)
      .finish();
}

PinSection PinSection::from_row(Row& row) {
  PinSection out;
  out.count = row.next<std::int32_t>();
  out.month = row.next<std::string>();
  return out;
}

std::optional<Section> PinSection::to_section() const {
  // "%Y-%m": four digits, "-", two digits.
  if (month.size() != 7 || month[4] != '-') return std::nullopt;
  std::int32_t year = 0;
  std::uint32_t mon = 0;
  const char* text = month.data();
  // Comparing the end pointer rejects partial numbers: "20a9" parses as 20 without an error but
  // stops after two characters.
  if (auto [end, ec] = std::from_chars(text, text + 4, year);
      ec != std::errc() || end != text + 4) {
    return std::nullopt;
  }
  if (auto [end, ec] = std::from_chars(text + 5, text + 7, mon);
      ec != std::errc() || end != text + 7) {
    return std::nullopt;
  }
  if (mon < 1 || mon > 12) return std::nullopt;
  return Section{year, mon, static_cast<std::uint32_t>(count)};
}

Timestamp next_day(const Timestamp& local) {
  const std::int64_t s = local.unix_seconds();
  // Division rounds toward zero, so negative seconds are shifted first to get the floor. For s =
  // -1 this is -86400 / 86400 = -1, and the next day starts at 0; a plain division would give day
  // 0 and a result one day late.
  const std::int64_t day = (s >= 0 ? s : s - (kTimelineDaySeconds - 1)) / kTimelineDaySeconds;
  return Timestamp::from_unix((day + 1) * kTimelineDaySeconds).value_or(local);
}

std::vector<Segment> cut_segments(std::vector<Timestamp> utc_times) {
  std::vector<Segment> out;
  if (utc_times.empty()) return out;
  // Ordered by instant: wall-clock readings go back once a year, instants never do.
  std::sort(utc_times.begin(), utc_times.end());
  LocalClock clock;
  std::vector<Timestamp> local;
  local.reserve(utc_times.size());
  // Converted after the sort, so local[i] and utc_times[i] are the same pin, which the cut test
  // below relies on.
  for (const Timestamp& t : utc_times) local.push_back(clock.to_local(t));

  // A short list stays whole even when it spans several days.
  if (utc_times.size() <= kOneSegmentMax) {
    out.push_back(Segment{local.front(), local.back(), next_day(local.back()),
                          static_cast<std::uint32_t>(local.size())});
    return out;
  }

  out.reserve(31);
  Segment open{local[0], local[0], Timestamp(), 1};
  std::size_t last = 0;
  Timestamp::Civil day = local[0].civil();
  for (std::size_t i = 1; i < local.size(); ++i) {
    const Timestamp::Civil civil = local[i].civil();
    if (same_date(civil, day)) {
      // A cut between equal times, or at a reading the window could take for an hour earlier,
      // would leave pins of this segment outside its window.
      const bool full = open.count >= kSegmentMax && utc_times[i] != utc_times[last] &&
                        from_local(local[i]) == utc_times[i];
      // Equal instants can take a segment past 200: if the 200th and 201st times are the same, the
      // 201st still joins and the cut waits for a later time.
      if (!full) {
        open.last = local[i];
        ++open.count;
        last = i;
        continue;
      }
    } else {
      day = civil;
    }
    // The old segment ends exactly where the new one starts, so no gap or overlap lies between
    // them.
    open.end = local[i];
    out.push_back(open);
    open = Segment{local[i], local[i], Timestamp(), 1};
    last = i;
  }
  open.end = next_day(open.last);
  out.push_back(open);
  return out;
}

}  // namespace tuvel_library::store
