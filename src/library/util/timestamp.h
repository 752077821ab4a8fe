#pragma once

// Timestamps of the library's records: a UTC date and time of day with nanoseconds, no zone.
// Stored and written as the text "%Y-%m-%d %H:%M:%S%.f" (`datetime_text`); local time is only
// ever derived from them.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

class Timestamp {
 public:
  struct Civil {
    std::int32_t year;
    unsigned month;       // 1..12
    unsigned day;         // 1..31
    unsigned hour;        // 0..23
    unsigned minute;      // 0..59
    unsigned second;      // 0..60 (60 only in a leap second)
    std::uint32_t nanos;  // 0..999999999
    bool operator==(const Civil&) const = default;
  };

  // Years from -262144 to 262143.
  static constexpr std::int32_t kMinYear = -262144;
  static constexpr std::int32_t kMaxYear = 262143;

  constexpr Timestamp() = default;  // 1970-01-01 00:00:00

  // Nothing when a field is out of range. `second` 60 is a leap second (kept after :59).
  static std::optional<Timestamp> from_civil(std::int64_t year, unsigned month, unsigned day,
                                             unsigned hour, unsigned minute, unsigned second,
                                             std::uint32_t nanos = 0);
  // Seconds since 1970-01-01 00:00:00 UTC and nanoseconds below 1e9.
  static std::optional<Timestamp> from_unix(std::int64_t seconds, std::uint32_t nanos = 0);

  // Whole seconds since the epoch (a leap second counts as the second before it).
  std::int64_t unix_seconds() const { return seconds_; }
  // The fraction; from 1e9 on it marks a leap second.
  std::uint32_t subsec_nanos() const { return nanos_; }
  Civil civil() const;

  auto operator<=>(const Timestamp&) const = default;

 private:
  constexpr Timestamp(std::int64_t seconds, std::uint32_t nanos)
      : seconds_(seconds), nanos_(nanos) {}

  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

// The current UTC time with the fraction dropped: the value of a record field that has none of
// its own.
Timestamp default_datetime();

namespace datetime_text {

// "2019-05-03 14:25:01", with ".250" (whole milliseconds), ".000001" (whole microseconds) or nine
// digits when the fraction is not zero. Years outside 0..9999 take a sign ("+10000", "-0001").
std::string format(const Timestamp& t);
json::Value write(const Timestamp& t);

// The text form as a whole; the fraction is optional, its first nine digits count. Failures are
// the date parser's: "input contains invalid characters", "premature end of input", "trailing
// input", "input is out of range".
std::expected<Timestamp, std::string> parse(std::string_view text);

// A JSON string in the text form; another value fails with the invalid-type error expecting
// "a formatted date and time string", a string that does not parse with the parser's text.
json::Result<Timestamp> read(json::Value&& value);

// A database column's text: the text form, or its variants with hours and minutes only, "Z" or a
// "+hh:mm" offset (accepted, not applied), each with " " or "T" between date and time; else a
// decimal Julian day number. Otherwise "Invalid datetime " followed by the text.
std::expected<Timestamp, std::string> read_sql(std::string_view text);

}  // namespace datetime_text

}  // namespace tuvel_library::models
