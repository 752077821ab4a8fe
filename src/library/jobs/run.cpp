/*
 * Adds a delay to a timestamp and builds Run values. The shorthands on Job copy the job into a Run
 * with default options and set one of them; more can be chained on the temporary that comes back.
 */
#include "library/jobs/run.h"

#include "base/panic.h"

namespace tuvel_library::jobs {

models::Timestamp add_delay(const models::Timestamp& t, const Delay& delay) {
  constexpr std::uint32_t kNanos = 1'000'000'000;
  // Far beyond the timestamp range, and small enough that the sum below cannot overflow.
  constexpr std::uint64_t kMaxSecs = std::uint64_t{1} << 62;
  // Checked before the cast and the sums: the seconds then fit a signed 64-bit value, and with
  // both nanosecond parts below one second a single carry is enough.
  if (delay.nanos >= kNanos || delay.secs > kMaxSecs) {
    tuvel_base::panic("overflow when adding duration to date");
  }
  std::int64_t secs = t.unix_seconds() + static_cast<std::int64_t>(delay.secs);
  std::uint32_t nanos = t.subsec_nanos() + delay.nanos;
  // For example, 10 s 700,000,000 ns plus 2 s 600,000,000 ns gives 12 s 1,300,000,000 ns, carried
  // to 13 s 300,000,000 ns.
  if (nanos >= kNanos) {
    nanos -= kNanos;
    ++secs;
  }
  auto sum = models::Timestamp::from_unix(secs, nanos);
  if (!sum) tuvel_base::panic("overflow when adding duration to date");
  return *sum;
}

// Callable only on a temporary or a moved Run, whose contents move into the result.
Run Run::with_delay(Delay d) && {
  delay = d;
  return std::move(*this);
}
Run Run::with_priority(std::int32_t p) && {
  priority = p;
  return std::move(*this);
}
Run Run::with_long(bool l) && {
  is_long = l;
  return std::move(*this);
}
Run Run::with_cascade(bool c) && {
  cascade = c;
  return std::move(*this);
}

Run Job::run() const { return Run{*this}; }
Run Job::delay(Delay d) const { return run().with_delay(d); }
Run Job::priority(std::int32_t p) const { return run().with_priority(p); }
Run Job::is_long(bool l) const { return run().with_long(l); }
Run Job::cascade(bool c) const { return run().with_cascade(c); }

}  // namespace tuvel_library::jobs
