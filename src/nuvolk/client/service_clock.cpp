/*
 * Estimates how far the service's clock is from the local one. Each reply's date is parsed to
 * seconds and turned into an interval of possible offsets, which observe merges into the one kept
 * interval; offset_seconds reads its middle. Both work under the mutex, so threads may feed and
 * read the clock at once.
 */
#include "nuvolk/client/service_clock.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace tuvel_nuvolk::client {
namespace {

using std::chrono::nanoseconds;

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMaxOffset = 366LL * 86400 * kSecond;
// Dates whose nanoseconds a 64-bit number holds with room to spare (years 1824 to 2115).
constexpr std::int64_t kMaxDate = std::numeric_limits<std::int64_t>::max() / kSecond / 2;

// The whole text must be digits: from_chars skips no spaces and takes no sign for an unsigned
// number, so " 6" gives none where "06" gives 6.
std::optional<unsigned> digits(std::string_view text) {
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::int64_t nanos_of(ServiceClock::Time t) {
  return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters at fixed places.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  if (std::find(kDays.begin(), kDays.end(), text.substr(0, 3)) == kDays.end()) return std::nullopt;
  const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
  if (month == kMonths.end()) return std::nullopt;
  const auto day = digits(text.substr(5, 2));
  const auto year = digits(text.substr(12, 4));
  const auto hour = digits(text.substr(17, 2));
  const auto minute = digits(text.substr(20, 2));
  const auto second = digits(text.substr(23, 2));
  if (!day || !year || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day civil{
      std::chrono::year(static_cast<int>(*year)),
      std::chrono::month(static_cast<unsigned>(month - kMonths.begin()) + 1),
      std::chrono::day(*day)};
  // Second 60 is let through for leap seconds; it counts as the first second of the next minute.
  if (!civil.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(civil).time_since_epoch().count();
  // For the date in the example above: 9075 days * 86400 + 8 * 3600 + 49 * 60 + 37 = 784111777.
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

ServiceClock& ServiceClock::shared() {
  static ServiceClock clock;
  return clock;
}

void ServiceClock::observe(const std::string* date, Time sent, Time received) {
  if (date == nullptr) return;
  if (const auto seconds = parse_http_date(*date)) observe(*seconds, sent, received);
}

void ServiceClock::observe(std::int64_t date, Time sent, Time received) {
  // The date limit must come before the multiplications below, which could otherwise overflow.
  if (received < sent || date > kMaxDate || date < -kMaxDate) return;
  // Sent at 10.0 s, received at 10.2 s, date 15: the offset lies between 15 - 10.2 = 4.8 s and 16
  // - 10.0 = 6.0 s, and the middle, 5.4 s, is reported as 5.
  const std::int64_t lower = date * kSecond - nanos_of(received);
  const std::int64_t upper = (date + 1) * kSecond - nanos_of(sent);
  if (lower < -kMaxOffset || upper > kMaxOffset) return;
  const std::lock_guard lock(mutex_);
  // Strict comparisons, because the lower end is excluded: intervals that only touch are treated
  // as not meeting and the new one replaces the old.
  if (bounds_ && lower < bounds_->second && upper > bounds_->first) {
    bounds_ = std::pair(std::max(bounds_->first, lower), std::min(bounds_->second, upper));
  } else {
    bounds_ = std::pair(lower, upper);
  }
}

std::int64_t ServiceClock::offset_seconds() const {
  const std::lock_guard lock(mutex_);
  if (!bounds_) return 0;
  const std::int64_t middle = bounds_->first + (bounds_->second - bounds_->first) / 2;
  // Rounded to the nearest second, halves away from zero.
  return middle >= 0 ? (middle + kSecond / 2) / kSecond : -((-middle + kSecond / 2) / kSecond);
}

}  // namespace tuvel_nuvolk::client
