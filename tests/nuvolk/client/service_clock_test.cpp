// The service's clock as the Date headers of its replies show it: the header's form, the offset
// its replies narrow down, and a clock set meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "nuvolk/client/service_clock.h"

namespace tuvel_nuvolk::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A moment of this machine's clock: `at` seconds and `ms` milliseconds after the epoch.
ServiceClock::Time clock_at(std::int64_t at, std::int64_t ms = 0) {
  return ServiceClock::Time(seconds(at) + milliseconds(ms));
}

TEST(ServiceClockDates, TheFixedFormOnly) {
  const struct {
    std::string text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Fri, 18 Dec 2026 01:12:12 GMT", 1797556332},
      {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},
      // The other forms of RFC 9110 and near misses.
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:4a:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text), c.seconds) << c.text;
}

TEST(ServiceClockOffset, RepliesNarrowItDownToTheTrueOffset) {
  const struct {
    std::string name;
    std::int64_t skew_ms;  // the service's clock ahead of this machine's (negative: behind)
  } cases[] = {
      {"an hour behind", -3'600'000}, {"an hour ahead", 3'600'000}, {"equal", 0},
      {"1.4 s behind", -1'400},       {"0.4 s ahead", 400},         {"0.6 s ahead", 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceClock clock;
    EXPECT_EQ(clock.offset_seconds(), 0);
    // Replies 20 ms long, 137 ms apart: each Date header shows the service's whole second at the
    // reply's middle, so each alone leaves a second's doubt, which the next ones narrow.
    std::optional<std::int64_t> first;
    for (int i = 0; i < 12; ++i) {
      const std::int64_t sent_ms = 1'797'556'332'000 + i * 137;
      const std::int64_t service_ms = sent_ms + 10 + c.skew_ms;
      const std::int64_t date = service_ms >= 0 ? service_ms / 1000 : (service_ms - 999) / 1000;
      clock.observe(date, clock_at(0, sent_ms), clock_at(0, sent_ms + 20));
      if (!first) first = clock.offset_seconds();
    }
    // The true offset, rounded to the nearest second.
    const std::int64_t want =
        c.skew_ms >= 0 ? (c.skew_ms + 500) / 1000 : -((-c.skew_ms + 500) / 1000);
    EXPECT_EQ(clock.offset_seconds(), want);
    EXPECT_LE(std::abs(*first - want), 1);
  }
}

TEST(ServiceClockOffset, AClockSetMeanwhileStartsAfreshAndOddRepliesAreIgnored) {
  ServiceClock clock;
  for (int i = 0; i < 5; ++i) {
    clock.observe(1000 + i - 3600, clock_at(1000 + i, 100), clock_at(1000 + i, 300));
  }
  EXPECT_EQ(clock.offset_seconds(), -3600);

  // The service's clock is set right: the first reply that disagrees is taken alone.
  clock.observe(1010, clock_at(1010, 100), clock_at(1010, 300));
  EXPECT_EQ(clock.offset_seconds(), 0);

  // No header, a header of another form, a reply that arrived before it left, a clock years off:
  // none of them moves it.
  const std::string other_form = "Sunday, 06-Nov-94 08:49:37 GMT";
  clock.observe(nullptr, clock_at(1011), clock_at(1011, 10));
  clock.observe(&other_form, clock_at(1011), clock_at(1011, 10));
  clock.observe(1011 + 7200, clock_at(1011, 10), clock_at(1011));
  clock.observe(1011 + 400LL * 86400, clock_at(1011), clock_at(1011, 10));
  EXPECT_EQ(clock.offset_seconds(), 0);
  const std::string date = "Thu, 01 Jan 1970 02:16:53 GMT";  // 8213 s: 2 h ahead of 1013
  clock.observe(&date, clock_at(1013, 100), clock_at(1013, 200));
  EXPECT_EQ(clock.offset_seconds(), 7200);
}

}  // namespace
}  // namespace tuvel_nuvolk::client
