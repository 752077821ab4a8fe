/*
 * Converts between points in time, held as seconds since 1970 plus nanoseconds, and civil dates
 * and text. Reading goes from text to Fields, through scan driven by a list of items or through
 * stored_form for the usual shape; resolve then checks the ranges and from_civil builds the value.
 * The SQL reader tries several forms and at last a Julian day number, while parse takes a single
 * form. Writing goes the other way, from civil to format. A leap second is held as second 59 with
 * a billion or more nanoseconds, and civil turns it back into second 60.
 */
#include "library/util/timestamp.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "base/saturate.h"

namespace tuvel_library::models {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day comes last in its year; January and February
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years, or 146097 days. Taking off 399 first makes the division round down for
  // negative years: year -1 falls in era -1, and yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The term (153 * month + 2) / 5, with March as month 0, gives the days before that month: 31
  // for April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era is 4, yoe 369,
  // doy 306 and doe 135080, and the sum comes to 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Undoes days_from_civil: finds the era, then the year, day and month within it, all counted from
// March, and moves January and February back to the next civil year at the end.
constexpr Date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Taking off the leap days gone by leaves years of 365 days to divide by. The last term matters
  // on day 146096, the leap day that ends an era: without it the result would be year 400 instead
  // of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The month counted from March, by inverting the formula for the days before a month: day 306
  // gives 1532 / 153 = 10, which is January.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; both callers test that earlier in the same
// condition.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// These bounds are whole seconds, both inclusive. A leap second at the very end of the range needs
// no extra room, as it is carried in the nanoseconds.
constexpr std::int64_t kMinSeconds = days_from_civil(Timestamp::kMinYear, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kMaxSeconds =
    days_from_civil(Timestamp::kMaxYear, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;

// The text forms, as the items that make them up.
// clang-format off
enum class Item { Year, Month, Day, Hour, Minute, Second, Fraction, Dash, Colon, Space, T, Z, Offset };
using enum Item;

// The one form parse accepts. Space stands for any run of white space, also none, so
// "2024-01-0510:00:00" reads as the 5th at ten; Fraction may be absent.
constexpr Item kTextForm[] = {Year, Dash, Month, Dash, Day, Space, Hour, Colon, Minute, Colon, Second, Fraction};

// Tried in this order on a column's text; the first that reads wins.
constexpr Item kSql1[] = {Year, Dash, Month, Dash, Day, Space, Hour, Colon, Minute, Colon, Second, Fraction};
// Forms without Second leave it unset, and resolve counts it as zero.
constexpr Item kSql2[] = {Year, Dash, Month, Dash, Day, Space, Hour, Colon, Minute};
constexpr Item kSql3[] = {Year, Dash, Month, Dash, Day, Space, Hour, Colon, Minute, Z};
constexpr Item kSql4[] = {Year, Dash, Month, Dash, Day, Space, Hour, Colon, Minute, Offset};
constexpr Item kSql5[] = {Year, Dash, Month, Dash, Day, Space, Hour, Colon, Minute, Colon, Second, Fraction, Z};
constexpr Item kSql6[] = {Year, Dash, Month, Dash, Day, Space, Hour, Colon, Minute, Colon, Second, Fraction, Offset};
// In the T forms the letter must follow the day directly, as a literal skips no white space before
// it.
constexpr Item kSql7[] = {Year, Dash, Month, Dash, Day, T, Hour, Colon, Minute};
constexpr Item kSql8[] = {Year, Dash, Month, Dash, Day, T, Hour, Colon, Minute, Z};
constexpr Item kSql9[] = {Year, Dash, Month, Dash, Day, T, Hour, Colon, Minute, Offset};
constexpr Item kSql10[] = {Year, Dash, Month, Dash, Day, T, Hour, Colon, Minute, Colon, Second, Fraction};
constexpr Item kSql11[] = {Year, Dash, Month, Dash, Day, T, Hour, Colon, Minute, Colon, Second, Fraction, Z};
constexpr Item kSql12[] = {Year, Dash, Month, Dash, Day, T, Hour, Colon, Minute, Colon, Second, Fraction, Offset};
// clang-format on
constexpr std::array<std::span<const Item>, 12> kSqlForms = {
    kSql1, kSql2, kSql3, kSql4, kSql5, kSql6, kSql7, kSql8, kSql9, kSql10, kSql11, kSql12};

// Why a text was refused. The parse function turns it into a message; read_sql drops it and goes
// on to the next form.
enum class Fault { Invalid, TooShort, TooLong, OutOfRange };

std::string_view fault_text(Fault f) {
  switch (f) {
    case Fault::Invalid:
      return "input contains invalid characters";
    case Fault::TooShort:
      return "premature end of input";
    case Fault::TooLong:
      return "trailing input";
    case Fault::OutOfRange:
      return "input is out of range";
  }
  return "input contains invalid characters";
}

// Length of the Unicode white-space character at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (s.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    // U+0085 and U+00A0.
    if (b1 == 0x85 || b1 == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if (b0 == 0xE2 && b1 == 0x80 &&
        ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

std::string_view trim_start(std::string_view s) {
  while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// At least `min` and at most `max` digits.
std::expected<std::int64_t, Fault> number(std::string_view& s, std::size_t min, std::size_t max) {
  // The view moves forward only on success; on a fault it stays where it was.
  if (s.size() < min) return std::unexpected(Fault::TooShort);
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < s.size() && i < max; ++i) {
    if (!is_digit(s[i])) {
      if (i < min) return std::unexpected(Fault::Invalid);
      break;
    }
    // Tested before multiplying, so that n * 10 plus the digit cannot overflow. It matters for a
    // signed year, whose count of digits has no limit.
    if (n > (std::numeric_limits<std::int64_t>::max() - (s[i] - '0')) / 10) {
      return std::unexpected(Fault::OutOfRange);
    }
    n = n * 10 + (s[i] - '0');
  }
  s.remove_prefix(i);
  return n;
}

// What was read from a text, not yet checked to be a real date and time; resolve does that. The
// optional members are unset when the form or the text lacks them.
struct Fields {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::optional<std::int64_t> second;
  std::optional<std::int64_t> nanos;
};

std::expected<void, Fault> literal(std::string_view& s, char c) {
  if (s.empty()) return std::unexpected(Fault::TooShort);
  if (s[0] != c) return std::unexpected(Fault::Invalid);
  s.remove_prefix(1);
  return {};
}

// "+hh:mm"; the separator may be any run of colons and white space, or none.
std::expected<void, Fault> offset(std::string_view& s) {
  // The offset is checked for its shape and passed over: nothing of it reaches the fields, so
  // "12:00+02:00" gives 12:00 as written.
  s = trim_start(s);
  if (s.empty()) return std::unexpected(Fault::TooShort);
  if (s[0] != '+' && s[0] != '-') return std::unexpected(Fault::Invalid);
  s.remove_prefix(1);
  if (s.size() < 2) return std::unexpected(Fault::TooShort);
  if (!is_digit(s[0]) || !is_digit(s[1])) return std::unexpected(Fault::Invalid);
  s.remove_prefix(2);
  while (!s.empty()) {
    if (s[0] == ':') {
      s.remove_prefix(1);
    } else if (std::size_t n = white_space_at(s)) {
      s.remove_prefix(n);
    } else {
      break;
    }
  }
  if (s.size() < 2) return std::unexpected(Fault::TooShort);
  // The second digit is tested first, which settles the fault reported: "+02:7x" is Invalid, while
  // "+02:75" is OutOfRange.
  if (!is_digit(s[1])) return std::unexpected(Fault::Invalid);
  if (s[0] >= '6' && s[0] <= '9') return std::unexpected(Fault::OutOfRange);
  if (s[0] < '0' || s[0] > '5') return std::unexpected(Fault::Invalid);
  s.remove_prefix(2);
  return {};
}

// Numbers may be preceded by white space; a year may carry a sign, and then any number of digits.
std::expected<Fields, Fault> scan(std::string_view s, std::span<const Item> items) {
  Fields f;
  for (Item item : items) {
    // Starts as success. Only the literals and the offset assign it; the numbers return their
    // faults directly.
    std::expected<void, Fault> step;
    switch (item) {
      case Year: {
        s = trim_start(s);
        std::expected<std::int64_t, Fault> v;
        if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
          const bool negative = s[0] == '-';
          s.remove_prefix(1);
          v = number(s, 1, std::numeric_limits<std::size_t>::max());
          if (v && negative) *v = -*v;
        } else {
          // At most four digits without a sign: "12024-01-01" stops after 1202 and fails at the
          // dash, while "+12024-01-01" reads as the year 12024.
          v = number(s, 1, 4);
        }
        if (!v) return std::unexpected(v.error());
        // A year this far out is reported here, ahead of any fault in the text that follows;
        // resolve tests the supported years later.
        if (*v < std::numeric_limits<std::int32_t>::min() ||
            *v > std::numeric_limits<std::int32_t>::max()) {
          return std::unexpected(Fault::OutOfRange);
        }
        f.year = *v;
        break;
      }
      case Month:
      case Day:
      case Hour:
      case Minute:
      case Second: {
        s = trim_start(s);
        auto v = number(s, 1, 2);
        if (!v) return std::unexpected(v.error());
        if (item == Month) f.month = *v;
        if (item == Day) f.day = *v;
        if (item == Hour) f.hour = *v;
        if (item == Minute) f.minute = *v;
        if (item == Second) f.second = *v;
        break;
      }
      case Fraction: {
        // No point means no fraction, which is no fault; a point without a digit after it is one.
        if (s.empty() || s[0] != '.') break;
        s.remove_prefix(1);
        const std::size_t before = s.size();
        auto v = number(s, 1, 9);
        if (!v) return std::unexpected(v.error());
        static constexpr std::array<std::int64_t, 10> kScale = {
            0, 100'000'000, 10'000'000, 1'000'000, 100'000, 10'000, 1'000, 100, 10, 1};
        // The count of digits read picks the factor to nanoseconds: ".25" gives 25 from two
        // digits, and 25 * 10,000,000 is 250,000,000. Entry 0 is not reached, as at least one
        // digit is required.
        f.nanos = *v * kScale[before - s.size()];
        while (!s.empty() && is_digit(s[0])) s.remove_prefix(1);  // beyond nanoseconds
        break;
      }
      case Dash:
        step = literal(s, '-');
        break;
      case Colon:
        step = literal(s, ':');
        break;
      case T:
        step = literal(s, 'T');
        break;
      case Z:
        step = literal(s, 'Z');
        break;
      case Space:
        s = trim_start(s);
        break;
      case Offset:
        step = offset(s);
        break;
    }
    if (!step) return std::unexpected(step.error());
  }
  // Text left over is a fault, trailing white space included. This also tells the forms apart: a
  // text with seconds does not pass for one that ends at the minute.
  if (!s.empty()) return std::unexpected(Fault::TooLong);
  return f;
}

// The date is checked before the time; a second of 60 is a leap second.
std::expected<Timestamp, Fault> resolve(const Fields& f) {
  if (f.year < Timestamp::kMinYear || f.year > Timestamp::kMaxYear || f.month < 1 || f.month > 12 ||
      f.day < 1 || f.day > days_in_month(f.year, static_cast<unsigned>(f.month))) {
    return std::unexpected(Fault::OutOfRange);
  }
  const std::int64_t second = f.second.value_or(0);
  // Upper bounds suffice: these three are read from digits alone, without a sign, so they cannot
  // be negative.
  if (f.hour > 23 || f.minute > 59 || second > 60) return std::unexpected(Fault::OutOfRange);
  auto t = Timestamp::from_civil(f.year, static_cast<unsigned>(f.month),
                                 static_cast<unsigned>(f.day), static_cast<unsigned>(f.hour),
                                 static_cast<unsigned>(f.minute), static_cast<unsigned>(second),
                                 static_cast<std::uint32_t>(f.nanos.value_or(0)));
  if (!t) return std::unexpected(Fault::OutOfRange);
  return *t;
}

// The form this program stores, "YYYY-MM-DD HH:MM:SS" with up to nine fraction digits, read
// without the general scanner; any other text gives none and takes the general path.
std::optional<Fields> stored_form(std::string_view s) {
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  // Leaves the lengths 19 and 21 to 29: a point must have one to nine digits after it, so 20 is no
  // valid length.
  if (s.size() < kShape.size() || s.size() == kShape.size() + 1 || s.size() > kShape.size() + 10) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // A 'd' in the shape stands for a digit, any other character for itself. Once this loop is
    // through, the digit pairs below can be read without further checks.
    if (kShape[i] == 'd' ? !is_digit(s[i]) : s[i] != kShape[i]) return std::nullopt;
  }
  const auto two = [&](std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
  Fields f;
  f.year = two(0) * 100 + two(2);
  f.month = two(5);
  f.day = two(8);
  f.hour = two(11);
  f.minute = two(14);
  f.second = two(17);
  if (s.size() > kShape.size()) {
    if (s[kShape.size()] != '.') return std::nullopt;
    std::int64_t nanos = 0;
    std::size_t digits = 0;
    for (char c : s.substr(kShape.size() + 1)) {
      if (!is_digit(c)) return std::nullopt;
      nanos = nanos * 10 + (c - '0');
      ++digits;
    }
    // Pads to nanoseconds: ".5" is 5 after one digit, and eight more zeros make it 500,000,000,
    // the same value scan gives.
    for (; digits < 9; ++digits) nanos *= 10;
    f.nanos = nanos;
  }
  return f;
}

std::expected<Timestamp, Fault> parse_form(std::string_view text, std::span<const Item> form) {
  auto fields = scan(text, form);
  if (!fields) return std::unexpected(fields.error());
  return resolve(*fields);
}

// A decimal number: optional sign, digits with an optional point (or a point and digits), an
// optional exponent.
std::optional<double> decimal_number(std::string_view text) {
  // The shape is checked before from_chars runs, which would otherwise take words such as "inf"
  // and "nan" as well.
  std::string_view s = text;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // Digits count on either side of the point, so "5." and ".5" pass and "." does not. An empty
  // text ends here too, which makes reading text[0] below valid.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars takes no leading "+".
  std::string_view number = text[0] == '+' ? text.substr(1) : text;
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    value = number[0] == '-' ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<Timestamp> from_julian_day(double day) {
  // 2440587.5 is the Julian day of 1970-01-01 00:00 UTC; the half is there because Julian days
  // begin at noon. Day 2440588 gives 43200 seconds, noon of that date.
  const double seconds = (day - 2440587.5) * 86400.0;
  const double whole = std::trunc(seconds);
  // Gives none for a day outside the supported years, and read_sql then reports the text as
  // invalid.
  return Timestamp::from_unix(tuvel_base::saturate_cast<std::int64_t>(whole),
                              tuvel_base::saturate_cast<std::uint32_t>((seconds - whole) * 1e9));
}

}  // namespace

std::optional<Timestamp> Timestamp::from_civil(std::int64_t year, unsigned month, unsigned day,
                                               unsigned hour, unsigned minute, unsigned second,
                                               std::uint32_t nanos) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 60 ||
      nanos >= kNanosPerSecond) {
    return std::nullopt;
  }
  // 23:59:60.5 is stored as 23:59:59 with 1,500,000,000 nanoseconds. The sum stays below two
  // billion and fits 32 bits.
  if (second == 60) {
    second = 59;
    nanos += kNanosPerSecond;
  }
  const std::int64_t seconds =
      days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return Timestamp(seconds, nanos);
}

std::optional<Timestamp> Timestamp::from_unix(std::int64_t seconds, std::uint32_t nanos) {
  // Nanoseconds of a billion or more are refused, so a leap second cannot be made this way, only
  // through from_civil.
  if (seconds < kMinSeconds || seconds > kMaxSeconds || nanos >= kNanosPerSecond) {
    return std::nullopt;
  }
  return Timestamp(seconds, nanos);
}

Timestamp::Civil Timestamp::civil() const {
  std::int64_t days = seconds_ / kSecondsPerDay;
  std::int64_t rest = seconds_ % kSecondsPerDay;
  // Division rounds toward zero, so times before 1970 leave a negative remainder: second -1 gives
  // day 0 and rest -1, corrected to day -1 and 86399, which is 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const Date date = civil_from_days(days);
  // Nanoseconds of a billion or more add one to the second, which turns 59 back into 60, and the
  // remainder is the fraction.
  return Civil{static_cast<std::int32_t>(date.year),
               date.month,
               date.day,
               static_cast<unsigned>(rest / 3600),
               static_cast<unsigned>(rest / 60 % 60),
               static_cast<unsigned>(rest % 60 + nanos_ / kNanosPerSecond),
               nanos_ % kNanosPerSecond};
}

// Now, in whole seconds; relies on the clock lying within the range from_unix accepts.
Timestamp default_datetime() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return *Timestamp::from_unix(now.time_since_epoch().count());
}

namespace datetime_text {

namespace {

// Writes `value` as exactly `width` decimal digits ending before `end`; returns the first.
char* put_digits(char* end, std::uint32_t value, int width) {
  // Works back from the last digit, so leading zeros come by themselves: 7 at width 2 gives "07".
  // Digits beyond the width would be lost, so the value must fit.
  for (int i = 0; i < width; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

}  // namespace

std::string format(const Timestamp& t) {
  const Timestamp::Civil c = t.civil();
  if (c.year >= 0 && c.year <= 9999) {
    // Every stored time: written by hand, as it is once for each row that carries one.
    std::array<char, 29> text{};  // YYYY-MM-DD HH:MM:SS.fffffffff
    // Each pointer is the place just past its field, since put_digits writes backwards.
    put_digits(text.data() + 4, static_cast<std::uint32_t>(c.year), 4);
    text[4] = '-';
    put_digits(text.data() + 7, c.month, 2);
    text[7] = '-';
    put_digits(text.data() + 10, c.day, 2);
    text[10] = ' ';
    put_digits(text.data() + 13, c.hour, 2);
    text[13] = ':';
    put_digits(text.data() + 16, c.minute, 2);
    text[16] = ':';
    put_digits(text.data() + 19, c.second, 2);
    std::size_t size = 19;
    if (c.nanos != 0) {
      text[19] = '.';
      // The shortest of three, six or nine digits that loses nothing: 250,000,000 nanoseconds give
      // ".250", and 1,500 give ".000001500".
      const int digits = c.nanos % 1'000'000 == 0 ? 3 : c.nanos % 1'000 == 0 ? 6 : 9;
      const std::uint32_t fraction = digits == 3   ? c.nanos / 1'000'000
                                     : digits == 6 ? c.nanos / 1'000
                                                   : c.nanos;
      put_digits(text.data() + 20 + digits, fraction, digits);
      size = 20 + static_cast<std::size_t>(digits);
    }
    return std::string(text.data(), size);
  }
  // Other years carry a sign, which scan needs to read more than four digits. The width of five
  // includes it: 12024 gives "+12024" and -5 gives "-0005".
  std::string out = fmt::format("{:+05}", c.year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02} {:02}:{:02}:{:02}", c.month, c.day, c.hour,
                 c.minute, c.second);
  // The fraction follows the same three, six or nine digit rule as the branch above; a change to
  // one must be made in both.
  if (c.nanos == 0) return out;
  if (c.nanos % 1'000'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:03}", c.nanos / 1'000'000);
  } else if (c.nanos % 1'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", c.nanos / 1'000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", c.nanos);
  }
  return out;
}

json::Value write(const Timestamp& t) { return json::Value(format(t)); }

std::expected<Timestamp, std::string> parse(std::string_view text) {
  auto t = parse_form(text, kTextForm);
  if (!t) return std::unexpected(std::string(fault_text(t.error())));
  return *t;
}

json::Result<Timestamp> read(json::Value&& value) {
  const std::string* text = value.if_string();
  if (text == nullptr) {
    return std::unexpected(json::Error::invalid_type(value, "a formatted date and time string"));
  }
  auto t = parse(*text);
  if (!t) return std::unexpected(json::Error::custom(std::move(t.error())));
  return *t;
}

std::expected<Timestamp, std::string> read_sql(std::string_view text) {
  // A text of the right shape but with impossible values, such as month 13, is not refused here;
  // it goes on to the forms below.
  if (auto fields = stored_form(text)) {
    if (auto t = resolve(*fields)) return *t;
  }
  for (std::span<const Item> form : kSqlForms) {
    if (auto t = parse_form(text, form)) return *t;
  }
  // A bare number fits none of the forms, which all need dashes, so it is left for here:
  // "2440587.5" reads as 1970-01-01 00:00:00.
  if (auto day = decimal_number(text)) {
    if (auto t = from_julian_day(*day)) return *t;
  }
  return std::unexpected("Invalid datetime " + std::string(text));
}

}  // namespace datetime_text

}  // namespace tuvel_library::models
