#include "library/store/local_time.h"

#include <ctime>

namespace tuvel_library::store {
namespace {

using models::Timestamp;

constexpr std::int64_t kSecondsPerDay = 86400;

// `t` moved by whole seconds; a result out of range leaves it unchanged.
Timestamp shifted(const Timestamp& t, std::int64_t seconds) {
  return Timestamp::from_unix(t.unix_seconds() + seconds, t.subsec_nanos()).value_or(t);
}

std::int32_t offset_at_second(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

}  // namespace

std::int32_t utc_offset_at(const Timestamp& utc) { return offset_at_second(utc.unix_seconds()); }

Timestamp to_local(const Timestamp& utc) { return shifted(utc, utc_offset_at(utc)); }

Timestamp from_local(const Timestamp& local) {
  // The reading taken as UTC; the real instant lies within a day of it, and at most one change
  // of offset happens in that span.
  const std::int64_t reading = local.unix_seconds();
  const std::int64_t before = offset_at_second(reading - kSecondsPerDay);
  const std::int64_t after = offset_at_second(reading + kSecondsPerDay);
  const std::int64_t early = reading - before;
  const std::int64_t late = reading - after;
  const bool early_fits = early + offset_at_second(early) == reading;
  const bool late_fits = late + offset_at_second(late) == reading;
  std::int64_t instant = early;  // also the skipped-reading case
  if (early_fits && late_fits) {
    instant = early < late ? early : late;
  } else if (late_fits) {
    instant = late;
  }
  return shifted(local, instant - reading);
}

Timestamp LocalClock::to_local(const Timestamp& utc) {
  const std::int64_t s = utc.unix_seconds();
  const std::int64_t minute = s >= 0 ? s / 60 : (s - 59) / 60;
  if (!known_ || minute != minute_) {
    minute_ = minute;
    offset_ = offset_at_second(s);
    known_ = true;
  }
  return shifted(utc, offset_);
}

}  // namespace tuvel_library::store
