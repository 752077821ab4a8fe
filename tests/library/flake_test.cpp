/*
 * Checks that ids are unique, ordered and laid out as second, node and counter. The first five
 * tests give a Flake a clock they set by hand, so the exact id of a draw can be worked out with
 * id(), and a step back or a time before the epoch is just another clock value. The last two run
 * on real time, with eight threads on one generator and two processes on one database file, and
 * hand their ids to expect_unique.
 */
#include "library/util/flake.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/panic.h"
#include "base/thread.h"
#include "library/store/database.h"
#include "library/store/temp_dir.h"

namespace tuvel_library {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

constexpr std::uint64_t kSecond = 1'556'893'501;  // 2019-05-03 14:25:01 UTC

// A clock the test moves by hand.
struct ManualClock {
  // Shared, so a clock function already handed to a Flake sees each later set().
  std::shared_ptr<std::atomic<std::int64_t>> millis =
      std::make_shared<std::atomic<std::int64_t>>(0);
  Flake::Clock clock() const {
    return [m = millis] { return system_clock::time_point(milliseconds(m->load())); };
  }
  void set(std::int64_t ms) { millis->store(ms); }
};

// The counter has the low 24 bits and the node the 8 above them, so a counter of 1 << 24 would
// spill into the node.
std::uint64_t id(std::uint64_t second, std::uint64_t node, std::uint64_t counter) {
  return second << 32 | node << 24 | counter;
}

TEST(Flake, LaysOutSecondNodeAndCounter) {
  ManualClock clock;
  clock.set(kSecond * 1000 + 250);
  const Flake flake(1, clock.clock());
  EXPECT_EQ(flake.generate().value(), id(kSecond, 1, 250 * Flake::kIdsPerMillisecond));
  EXPECT_EQ(flake.generate().value(), id(kSecond, 1, 250 * Flake::kIdsPerMillisecond + 1));
  // The milliseconds set the counter only when a generator is made: a new second starts at 0
  // although the clock reads 700 ms.
  clock.set((kSecond + 1) * 1000 + 700);
  EXPECT_EQ(flake.generate().value(), id(kSecond + 1, 1, 0));
  // This draw takes counter 1, which is why the copy below gets 2.
  EXPECT_GT(static_cast<std::int64_t>(flake.generate().value()), 0);

  // Copies share the counter.
  const Flake copy = flake;
  EXPECT_EQ(copy.generate().value(), id(kSecond + 1, 1, 2));
  EXPECT_EQ(flake.generate().value(), id(kSecond + 1, 1, 3));
}

// A core that crashed and was started again at once draws ids of the same node: the new
// generator begins above what the old one drew, in the old one's second and in the next.
TEST(Flake, AGeneratorMadeAgainAMillisecondLaterStartsAboveTheEarlierOnesIds) {
  ManualClock clock;
  for (const std::int64_t start : {kSecond * 1000 + 100, kSecond * 1000 + 999}) {
    SCOPED_TRACE(start);
    clock.set(start);
    std::uint64_t last = 0;
    {
      const Flake earlier(1, clock.clock());
      clock.set(start + 1);  // the next second when the start was its last millisecond
      // With a start of 999 ms these draws fall in the next second and take counters 0 to 9,999.
      // The generator made 1 ms into that second starts at 1 * kIdsPerMillisecond, so that
      // constant must be at least 10,000.
      for (int i = 0; i < 10'000; ++i) last = earlier.generate().value();
    }
    clock.set(start + 2);
    const Flake again(1, clock.clock());
    EXPECT_GT(again.generate().value(), last);
  }
}

TEST(Flake, NeverRepeatsWhenTheClockStepsBack) {
  ManualClock clock;
  clock.set((kSecond + 10) * 1000);
  const Flake flake(1, clock.clock());
  const std::uint64_t before = flake.generate().value();
  clock.set(kSecond * 1000);  // ten seconds back
  const std::uint64_t after = flake.generate().value();
  // The generator stays in second kSecond + 10 and counts on; following the clock back could
  // repeat ids.
  EXPECT_EQ(after, before + 1);
  clock.set((kSecond + 11) * 1000);
  EXPECT_EQ(flake.generate().value(), id(kSecond + 11, 1, 0));
}

TEST(Flake, MovesToTheNextSecondWhenTheCounterIsFull) {
  ManualClock clock;
  clock.set(kSecond * 1000);
  const Flake flake(3, clock.clock());
  std::uint64_t last = 0;
  // The counter starts at 0 here, so 16,777,216 draws use it up. The clock stands still, so the
  // next id has to borrow the following second.
  for (std::uint64_t i = 0; i < (1u << 24); ++i) last = flake.generate().value();
  EXPECT_EQ(last, id(kSecond, 3, (1u << 24) - 1));
  EXPECT_EQ(flake.generate().value(), id(kSecond + 1, 3, 0));
  // Real time catching up with the borrowed second goes on counting in it.
  clock.set((kSecond + 1) * 1000);
  EXPECT_EQ(flake.generate().value(), id(kSecond + 1, 3, 1));
}

TEST(Flake, AClockBeforeTheEpochIsAnError) {
  ManualClock clock;
  // The constructor reads the clock as well and panics before the epoch, so the generator is made
  // at a valid time first.
  clock.set(1000);
  const Flake flake(1, clock.clock());
  clock.set(-1500);
  auto r = flake.generate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::Kind::SystemTimeError);
  EXPECT_EQ(r.error().text(), "System Time Error");
  EXPECT_EQ(r.error().cause<error::ClockError>()->behind, milliseconds(1500));
  try {
    Flake late(1, clock.clock());
    FAIL() << "made a generator on a clock before the epoch";
  } catch (const tuvel_base::Panic& p) {
    EXPECT_TRUE(p.message().starts_with("Can not get system time")) << p.message();
  }
}

void expect_unique(std::vector<std::uint64_t> ids, std::size_t count) {
  // A lost id would not show up as a repeat, so the count is checked too.
  ASSERT_EQ(ids.size(), count);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an id repeats";
}

TEST(Flake, EightThreadsDrawAMillionDistinctIds) {
  const Flake flake(Flake::kCoreNode);
  constexpr std::size_t kThreads = 8;
  constexpr std::size_t kEach = 125'000;
  std::vector<std::vector<std::uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    // Each thread fills its own vector, and drawn already has its full size, so the references
    // stay valid.
    threads.push_back(tuvel_base::spawn_thread("flake-test", [&flake, &out = drawn[t]] {
      out.reserve(kEach);
      for (std::size_t i = 0; i < kEach; ++i) out.push_back(flake.generate().value());
    }));
  }
  for (auto& t : threads) t.join();
  std::vector<std::uint64_t> all;
  for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  expect_unique(std::move(all), kThreads * kEach);
}

// The core process and a worker process draw ids from the same library at the same time.
TEST(Flake, IdsStayUniqueAcrossTwoProcesses) {
  testing::TempDir dir;
  const std::string file = (dir / "tuvel.db").string();
  auto core = store::Database::open(file, false, {.key_dir = dir / "config"});
  ASSERT_TRUE(core) << core.error().text();

  constexpr std::size_t kEach = 200'000;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    auto worker = store::Database::open(
        file, false, {.node = Flake::kWorkerNode, .key_dir = dir.path() / "config"});
    // The child leaves by _exit so that it runs neither the remaining tests nor the destructors of
    // what it inherited.
    if (!worker) ::_exit(2);
    std::vector<std::uint64_t> ids;
    ids.reserve(kEach);
    for (std::size_t i = 0; i < kEach; ++i)
      ids.push_back(static_cast<std::uint64_t>(*worker->next_id()));
    const auto* p = reinterpret_cast<const char*>(ids.data());
    std::size_t left = ids.size() * sizeof(std::uint64_t);
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) ::_exit(3);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<std::uint64_t> all;
  all.reserve(2 * kEach);
  for (std::size_t i = 0; i < kEach; ++i)
    all.push_back(static_cast<std::uint64_t>(*core->next_id()));
  std::vector<std::uint64_t> theirs(kEach);
  auto* p = reinterpret_cast<char*>(theirs.data());
  std::size_t left = theirs.size() * sizeof(std::uint64_t);
  // The pipe is drained before waitpid: 200,000 ids are 1,600,000 bytes, more than a pipe holds by
  // default, so a child nobody reads from would block in write and never exit. If it dies early,
  // read returns 0 and left stays above zero.
  while (left > 0) {
    const ssize_t n = ::read(fds[0], p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(left, 0u);
  EXPECT_EQ(theirs.front() >> 24 & 0xff, Flake::kWorkerNode);
  EXPECT_EQ(all.front() >> 24 & 0xff, Flake::kCoreNode);
  all.insert(all.end(), theirs.begin(), theirs.end());
  expect_unique(std::move(all), 2 * kEach);
}

}  // namespace
}  // namespace tuvel_library
