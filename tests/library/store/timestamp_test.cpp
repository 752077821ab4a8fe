/*
 * Checks how timestamps are built, compared, written as text and read back from plain text, JSON
 * values and database text. Inputs and outcomes sit in tables, and small helpers turn a refused
 * reading into a text starting with "error: ", so one table holds good and bad inputs alike. The
 * plain reader accepts one layout, while the database reader also takes a T separator, zone
 * suffixes, missing seconds and day numbers. The default value is compared with the system clock.
 */
#include "library/util/timestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json/parse.h"

namespace tuvel_library::models {
namespace {

// The arguments must name a real civil time: the result is dereferenced even when the expectation
// before it has failed.
Timestamp at(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
             std::uint32_t nanos = 0) {
  auto t = Timestamp::from_civil(y, mo, d, h, mi, s, nanos);
  EXPECT_TRUE(t);
  return *t;
}

TEST(Timestamps, WrittenFractionIsMillisMicrosOrNanos) {
  struct Case {
    Timestamp t;
    const char* text;
  };
  // The fraction takes the fewest of 0, 3, 6 or 9 digits that lose nothing: 250'000'000
  // nanoseconds give .250, and 1'000 give .000001. Years outside 0 to 9999 carry a sign, so 10000
  // becomes +10000 and -1 becomes -0001.
  const Case cases[] = {
      {at(2019, 5, 3, 14, 25, 1), "2019-05-03 14:25:01"},
      {at(2019, 5, 3, 14, 25, 1, 250'000'000), "2019-05-03 14:25:01.250"},
      {at(2019, 5, 3, 14, 25, 1, 1'000), "2019-05-03 14:25:01.000001"},
      {at(2019, 5, 3, 14, 25, 1, 1), "2019-05-03 14:25:01.000000001"},
      {at(1970, 1, 1, 0, 0, 0), "1970-01-01 00:00:00"},
      {at(1969, 12, 31, 23, 59, 59, 500'000'000), "1969-12-31 23:59:59.500"},
      {at(2016, 12, 31, 23, 59, 60), "2016-12-31 23:59:60"},
      {at(0, 2, 29, 0, 0, 0), "0000-02-29 00:00:00"},
      {at(-1, 1, 1, 0, 0, 0), "-0001-01-01 00:00:00"},
      {at(10000, 1, 1, 0, 0, 0), "+10000-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(datetime_text::format(c.t), c.text);
    EXPECT_EQ(datetime_text::parse(c.text), c.t) << c.text;
  }
  EXPECT_EQ(datetime_text::write(at(2019, 5, 3, 14, 25, 1)), json::Value("2019-05-03 14:25:01"));
  // One full day is 86400 seconds, and 00:00:01 adds one more.
  EXPECT_EQ(at(1970, 1, 2, 0, 0, 1).unix_seconds(), 86401);
  // A leap second sorts after the last nanosecond of second 59 and before the next midnight, so it
  // must not be folded into either neighbour.
  EXPECT_LT(at(2016, 12, 31, 23, 59, 59, 999'999'999), at(2016, 12, 31, 23, 59, 60));
  EXPECT_LT(at(2016, 12, 31, 23, 59, 60), at(2017, 1, 1, 0, 0, 0));
}

std::string parsed(std::string_view text) {
  auto t = datetime_text::parse(text);
  return t ? datetime_text::format(*t) : "error: " + t.error();
}

TEST(Timestamps, TextFormReading) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  // Digits after the ninth are dropped, and one-digit fields are read but written back padded. A
  // year of more than four digits needs a sign: 20190 is refused as bad characters, whereas
  // +300000 is well formed and fails on range. Second 61 is out of range though 60 is not.
  const Case cases[] = {
      {"2019-05-03 14:25:01", "2019-05-03 14:25:01"},
      {"2019-05-03 14:25:01.1234567891", "2019-05-03 14:25:01.123456789"},
      {"2019-05-03 14:25:01.5", "2019-05-03 14:25:01.500"},
      {"2019-5-3 4:5:1", "2019-05-03 04:05:01"},
      {"2019-05-03T14:25:01", "error: input contains invalid characters"},
      {"2019-05-03 14:25", "error: premature end of input"},
      {"2019-05-03 14:25:01Z", "error: trailing input"},
      {"2019-05-03 14:25:01.", "error: premature end of input"},
      {"", "error: premature end of input"},
      {"x", "error: input contains invalid characters"},
      {"20190-05-03 14:25:01", "error: input contains invalid characters"},
      {"2019-13-03 14:25:01", "error: input is out of range"},
      {"2019-02-29 14:25:01", "error: input is out of range"},
      {"2019-05-03 24:00:00", "error: input is out of range"},
      {"2019-05-03 14:60:00", "error: input is out of range"},
      {"2019-05-03 14:25:61", "error: input is out of range"},
      {"+300000-05-03 14:25:01", "error: input is out of range"},
      // The date is judged before the time.
      {"2019-13-03 25:00:00", "error: input is out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.outcome) << c.text;
}

TEST(Timestamps, JsonReading) {
  EXPECT_EQ(datetime_text::read(json::Value("2019-05-03 14:25:01")), at(2019, 5, 3, 14, 25, 1));
  // A value of the wrong JSON type is named in the message; a string of the wrong form gives the
  // plain reader's message.
  EXPECT_EQ(datetime_text::read(json::Value(5)).error().message(),
            "invalid type: integer `5`, expected a formatted date and time string");
  EXPECT_EQ(datetime_text::read(json::Value()).error().message(),
            "invalid type: null, expected a formatted date and time string");
  EXPECT_EQ(datetime_text::read(json::Value("2019-05-03")).error().message(),
            "premature end of input");
}

std::string from_sql(std::string_view text) {
  auto t = datetime_text::read_sql(text);
  return t ? datetime_text::format(*t) : "error: " + t.error();
}

TEST(Timestamps, DatabaseTextForms) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  // A zone suffix is checked but not applied: 14:25+08:00 stays 14:25:00, while +08:60 is refused.
  // A bare number is a Julian day, which starts at noon: 2440587.5 is midnight of 1970-01-01, and
  // a further 0.25 day gives 06:00:00. A refusal quotes the whole input.
  const Case cases[] = {
      {"2019-05-03 14:25:01.5", "2019-05-03 14:25:01.500"},
      // The stored form and its near misses.
      {"2019-05-03 14:25:01", "2019-05-03 14:25:01"},
      {"2019-05-03 14:25:01.123456789", "2019-05-03 14:25:01.123456789"},
      {"2019-05-03 14:25:01.1234567891", "2019-05-03 14:25:01.123456789"},
      {"2019-05-03 14:25:01.000120", "2019-05-03 14:25:01.000120"},
      {"0001-01-01 00:00:00", "0001-01-01 00:00:00"},
      {"2019-05-03 14:25:01.12x", "error: Invalid datetime 2019-05-03 14:25:01.12x"},
      {"2019-02-29 14:25:01", "error: Invalid datetime 2019-02-29 14:25:01"},
      {"2019-05-03 14:25:61", "error: Invalid datetime 2019-05-03 14:25:61"},
      {"2019-05-03  4:25:01", "2019-05-03 04:25:01"},
      {"2019-05-03 14:25", "2019-05-03 14:25:00"},
      {"2019-05-03 14:25Z", "2019-05-03 14:25:00"},
      {"2019-05-03 14:25+08:00", "2019-05-03 14:25:00"},
      {"2019-05-03 14:25:01Z", "2019-05-03 14:25:01"},
      {"2019-05-03 14:25:01.25-05:30", "2019-05-03 14:25:01.250"},
      {"2019-05-03T14:25", "2019-05-03 14:25:00"},
      {"2019-05-03T14:25Z", "2019-05-03 14:25:00"},
      {"2019-05-03T14:25+01:00", "2019-05-03 14:25:00"},
      {"2019-05-03T14:25:01", "2019-05-03 14:25:01"},
      {"2019-05-03T14:25:01Z", "2019-05-03 14:25:01"},
      {"2019-05-03T14:25:01+00:00", "2019-05-03 14:25:01"},
      {"2440587.5", "1970-01-01 00:00:00"},
      {"2440588.5", "1970-01-02 00:00:00"},
      {"2440587.75", "1970-01-01 06:00:00"},
      {"2.4405875e6", "1970-01-01 00:00:00"},
      {"2019-05-03 14:25+08:60", "error: Invalid datetime 2019-05-03 14:25+08:60"},
      {"2019-05-03", "error: Invalid datetime 2019-05-03"},
      {"yesterday", "error: Invalid datetime yesterday"},
      {"NaN", "error: Invalid datetime NaN"},
      {"inf", "error: Invalid datetime inf"},
      {"1e300", "error: Invalid datetime 1e300"},
      {"", "error: Invalid datetime "},
  };
  for (const Case& c : cases) EXPECT_EQ(from_sql(c.text), c.outcome) << c.text;
}

TEST(Timestamps, DefaultIsNowInWholeSeconds) {
  const auto before = std::chrono::system_clock::now();
  const Timestamp t = default_datetime();
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(t.subsec_nanos(), 0u);
  // The value has whole seconds, so the clock readings are floored first: a call at 10.7 s gives
  // 10, which would fall below an unfloored 10.7.
  EXPECT_GE(t.unix_seconds(),
            std::chrono::floor<std::chrono::seconds>(before).time_since_epoch().count());
  EXPECT_LE(t.unix_seconds(),
            std::chrono::floor<std::chrono::seconds>(after).time_since_epoch().count());
}

}  // namespace
}  // namespace tuvel_library::models
