// Month windows, day segments and the local-time conversions under them, in a zone with daylight
// saving time (Europe/Berlin: CET +1, CEST +2; in 2019 summer time ran from 31 March 01:00 UTC to
// 27 October 01:00 UTC).

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "library/store/local_time.h"
#include "library/store/pin_timeline.h"
#include "library/store/time_zone.h"

namespace tuvel_library::store {
namespace {

using models::Timestamp;
using testing::ScopedTimeZone;

Timestamp ts(const std::string& text) {
  auto t = models::datetime_text::parse(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(Timestamp());
}

std::string text(const Timestamp& t) { return models::datetime_text::format(t); }

// `n` times one second apart from `start` (UTC).
std::vector<Timestamp> run_of(const std::string& start, int n, int step = 1) {
  std::vector<Timestamp> out;
  const Timestamp t0 = ts(start);
  for (int i = 0; i < n; ++i) out.push_back(*Timestamp::from_unix(t0.unix_seconds() + i * step));
  return out;
}

std::vector<Timestamp> joined(std::vector<std::vector<Timestamp>> parts) {
  std::vector<Timestamp> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What the pin loader relies on: each segment's window reads exactly its own count, the windows
// follow one another without a gap, and the counts add up.
void expect_windows_match(const std::vector<Segment>& segments,
                          const std::vector<Timestamp>& utc_times) {
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto [start, end] = segments[i].time_range();
    const auto inside = std::count_if(utc_times.begin(), utc_times.end(),
                                      [&](const Timestamp& t) { return t >= start && t < end; });
    EXPECT_EQ(inside, segments[i].count) << "segment " << i << ": " << segments[i].debug();
    if (i + 1 < segments.size()) {
      EXPECT_EQ(segments[i].end, segments[i + 1].first);
    }
    total += segments[i].count;
  }
  EXPECT_EQ(total, utc_times.size());
}

class PinsTimeline : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{"Europe/Berlin"};
};

TEST_F(PinsTimeline, LocalTimeFollowsTheOffsetOfEachDate) {
  EXPECT_EQ(utc_offset_at(ts("2019-01-15 12:00:00")), 3600);
  EXPECT_EQ(utc_offset_at(ts("2019-07-15 12:00:00")), 7200);
  EXPECT_EQ(text(to_local(ts("2019-03-31 00:59:59.5"))), "2019-03-31 01:59:59.500");
  EXPECT_EQ(text(to_local(ts("2019-03-31 01:00:00"))), "2019-03-31 03:00:00");

  struct Case {
    const char* local;
    const char* utc;
  } cases[] = {
      {"2019-03-01 00:00:00", "2019-02-28 23:00:00"},
      {"2019-04-01 00:00:00", "2019-03-31 22:00:00"},
      {"2019-10-27 02:30:00", "2019-10-27 00:30:00"},  // occurs twice: the earlier instant
      {"2019-10-27 03:00:00", "2019-10-27 02:00:00"},
      {"2019-03-31 02:30:00", "2019-03-31 01:30:00"},  // skipped: as far past the change
      {"2019-06-01 12:00:00.25", "2019-06-01 10:00:00.250"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(from_local(ts(c.local))), c.utc) << c.local;
}

TEST_F(PinsTimeline, SectionWindowsUseTheOffsetAtEachBoundary) {
  struct Case {
    Section section;
    const char* start;
    const char* end;
  } cases[] = {
      {{2019, 3, 0}, "2019-02-28 23:00:00", "2019-03-31 22:00:00"},
      {{2019, 10, 0}, "2019-09-30 22:00:00", "2019-10-31 23:00:00"},
      {{2019, 12, 0}, "2019-11-30 23:00:00", "2019-12-31 23:00:00"},
  };
  for (const Case& c : cases) {
    const auto [start, end] = c.section.time_range();
    EXPECT_EQ(text(start), c.start) << c.section.debug();
    EXPECT_EQ(text(end), c.end) << c.section.debug();
  }
  EXPECT_EQ((Section{2019, 3, 7}.debug()), "Section { year: 2019, month: 3, count: 7 }");
}

TEST(PinsTimelineZone, SectionWindowInAZoneEightHoursEast) {
  ScopedTimeZone zone("Asia/Shanghai");
  const auto [start, end] = Section{2019, 3, 0}.time_range();
  EXPECT_EQ(text(start), "2019-02-28 16:00:00");
  EXPECT_EQ(text(end), "2019-03-31 16:00:00");
}

TEST_F(PinsTimeline, SegmentWindowEndsAtItsEndNotItsLast) {
  const Segment segment{ts("2019-07-02 10:00:00"), ts("2019-07-02 11:00:00"),
                        ts("2019-07-02 12:00:00"), 3};
  const auto [start, end] = segment.time_range();
  EXPECT_EQ(text(start), "2019-07-02 08:00:00");
  EXPECT_EQ(text(end), "2019-07-02 10:00:00");
  EXPECT_EQ(segment.debug(),
            "Segment { first: 2019-07-02 10:00:00, last: 2019-07-02 11:00:00, end: 2019-07-02 "
            "12:00:00, count: 3 }");
}

TEST_F(PinsTimeline, MonthRowsBecomeSections) {
  EXPECT_EQ((PinSection{"2019-03", 12}.to_section()), (Section{2019, 3, 12}));
  EXPECT_EQ((PinSection{"2019-13", 1}.to_section()), std::nullopt);
  EXPECT_EQ((PinSection{"2019/03", 1}.to_section()), std::nullopt);
}

TEST_F(PinsTimeline, FewTimesMakeOneSegmentAcrossDays) {
  EXPECT_TRUE(cut_segments({}).empty());
  // 50 times over 10 days, handed over in no order.
  std::vector<Timestamp> times = run_of("2019-07-01 08:00:00", 50, 5 * 3600);
  std::shuffle(times.begin(), times.end(), std::mt19937(7));
  const auto segments = cut_segments(times);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(text(segments[0].first), "2019-07-01 10:00:00");
  EXPECT_EQ(text(segments[0].last), "2019-07-11 15:00:00");
  EXPECT_EQ(text(segments[0].end), "2019-07-12 00:00:00");
  EXPECT_EQ(segments[0].count, 50u);
  expect_windows_match(segments, times);
}

TEST_F(PinsTimeline, MoreTimesAreCutPerDayAndAfter200) {
  // 51 times on two days with empty days between: one segment per day, the first ending where
  // the second begins.
  const auto two_days =
      joined({run_of("2019-07-01 08:00:00", 30), run_of("2019-07-05 08:00:00", 21)});
  auto segments = cut_segments(two_days);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(text(segments[0].end), "2019-07-05 10:00:00");
  EXPECT_EQ(text(segments[1].end), "2019-07-06 00:00:00");
  expect_windows_match(segments, two_days);

  // 450 times of one day: 200, 200 and 50.
  const auto one_day = run_of("2019-07-01 08:00:00", 450);
  segments = cut_segments(one_day);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].count, 200u);
  EXPECT_EQ(segments[1].count, 200u);
  EXPECT_EQ(segments[2].count, 50u);
  EXPECT_EQ(text(segments[0].end), "2019-07-01 10:03:20");
  EXPECT_EQ(text(segments[2].end), "2019-07-02 00:00:00");
  expect_windows_match(segments, one_day);
}

TEST_F(PinsTimeline, NoCutBetweenEqualTimes) {
  // 199 distinct times, then 10 in one second (a burst), then 50 more.
  const auto times = joined({run_of("2019-07-01 08:00:00", 199),
                             std::vector<Timestamp>(10, ts("2019-07-01 09:00:00")),
                             run_of("2019-07-01 09:00:01", 50)});
  const auto segments = cut_segments(times);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].count, 209u);
  expect_windows_match(segments, times);
}

TEST_F(PinsTimeline, DaysAreLocalDaysOfTheirOwnDate) {
  // 22:30 UTC on 26 October is already the 27th in Berlin (summer time, +2), whatever the zone's
  // offset on the day the segments are made.
  const auto times = joined({run_of("2019-10-26 20:00:00", 30), run_of("2019-10-26 22:30:00", 30)});
  const auto segments = cut_segments(times);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(text(segments[1].first), "2019-10-27 00:30:00");
  EXPECT_EQ(text(segments[1].end), "2019-10-28 00:00:00");
  expect_windows_match(segments, times);
}

TEST_F(PinsTimeline, NoCutAtAWallClockReadingThatOccursTwice) {
  // 200 times from 02:00 summer time, then times from 02:00 winter time on the same night, and on
  // past 03:00. A cut at the second 02:00 would give a window an hour too early.
  const auto times = joined({run_of("2019-10-27 00:00:00", 200), run_of("2019-10-27 01:00:00", 10),
                             run_of("2019-10-27 02:00:00", 10)});
  const auto segments = cut_segments(times);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].count, 210u);
  EXPECT_EQ(text(segments[1].first), "2019-10-27 03:00:00");
  expect_windows_match(segments, times);
}

}  // namespace
}  // namespace tuvel_library::store
