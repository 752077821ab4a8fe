/*
 * Checks the recorder from its configuration to its snapshots: how a byte limit becomes a number
 * of samples, what is kept while sampling is on, off or switched, and what a snapshot adds. A
 * block writes a begin when opened and an end when its guard goes, an instant writes one sample,
 * and record() takes hand-made samples with known times. Results are read through
 * samples_cloned_unsorted(), which puts entries naming the process and the threads ahead of the
 * stored samples. Where thread names matter, a thread started for the purpose does the recording,
 * or the samples carry made-up names.
 */
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/platform/paths.h"
#include "base/platform/process.h"
#include "base/thread.h"

namespace tuvel_core::trace {
namespace {

// The configuration counts in bytes and rounds down to whole samples, so an exact multiple gives
// exactly this many.
Config limit(std::size_t samples) {
  return Config::with_limit_bytes(samples * Config::kBytesPerSample);
}

// record() keeps the given thread id and name, so one thread can pose as several.
Sample sample_at(std::uint64_t ts, std::uint64_t tid = 1,
                 std::optional<std::string> thread_name = std::nullopt) {
  Sample sample;
  sample.name = StaticOrOwned("at " + std::to_string(ts));
  sample.timestamp_us = ts;
  sample.tid = tid;
  sample.thread_name = std::move(thread_name);
  return sample;
}

// The names of the stored samples, without the snapshot's metadata entries.
std::vector<std::string> stored(const Trace& trace) {
  std::vector<std::string> names;
  for (const auto& sample : trace.samples_cloned_unsorted()) {
    // The name is copied into a string because the view points into the snapshot, which is gone
    // after the loop.
    if (sample.event_type != SampleEventType::Metadata) names.emplace_back(sample.name.view());
  }
  return names;
}

TEST(TraceConfig, CountsTwoHundredSixteenBytesASample) {
  EXPECT_EQ(Config::defaults().max_samples(), 4854u);
  EXPECT_EQ(Config::defaults().max_size_in_bytes(), 4854u * 216u);
  // 431 bytes are one short of two samples of 216, and the remainder is not used.
  EXPECT_EQ(Config::with_limit_bytes(431).max_samples(), 1u);
  EXPECT_EQ(Config::with_limit_bytes(432).max_samples(), 2u);
}

TEST(Trace, RecordsNothingUntilEnabled) {
  Trace trace;
  int payloads_built = 0;
  // Counts its calls, to show that a payload is not even built while sampling is off.
  auto make_payload = [&] {
    ++payloads_built;
    return std::string("built");
  };
  {
    auto a = trace.block("a", kRpcCategories);
    auto b = trace.block_payload("b", kRpcCategories, "text");
    auto c = trace.block_payload("c", kRpcCategories, make_payload);
    trace.instant("d", kRpcCategories);
    trace.instant_payload("e", kRpcCategories, "text");
    trace.instant_payload("f", kRpcCategories, make_payload);
    EXPECT_TRUE(a.is_empty() && b.is_empty() && c.is_empty());
    trace.record(sample_at(1));  // limit 0: discarded
  }
  EXPECT_FALSE(trace.is_enabled());
  EXPECT_EQ(payloads_built, 0);
  EXPECT_TRUE(trace.samples_cloned_unsorted().empty());

  // A block opened while off records no end either, even once sampling is on.
  auto opened_while_off = trace.block("late", kRpcCategories);
  // Sampling is on by the time the guard goes, so only the guard's own emptiness keeps the end
  // out.
  trace.enable_config(limit(10));
  { SampleGuard ended = std::move(opened_while_off); }
  EXPECT_TRUE(trace.samples_cloned_unsorted().empty());
}

TEST(Trace, KeepsTheNewestSamplesAcrossEnableAndDropsThemOnDisable) {
  Trace trace;
  trace.enable_config(limit(3));
  EXPECT_TRUE(trace.is_enabled());
  for (std::uint64_t ts : {1, 2, 3, 4}) trace.record(sample_at(ts));
  // The fourth sample exceeds the limit of three and pushes out "at 1".
  EXPECT_EQ(stored(trace), (std::vector<std::string>{"at 2", "at 3", "at 4"}));

  trace.enable_config(limit(3));  // a second enable keeps what the first collected
  EXPECT_EQ(stored(trace).size(), 3u);
  // A lower limit takes effect at once, without waiting for the next sample.
  trace.enable_config(limit(2));
  EXPECT_EQ(stored(trace), (std::vector<std::string>{"at 3", "at 4"}));

  trace.disable();
  EXPECT_FALSE(trace.is_enabled());
  EXPECT_TRUE(trace.samples_cloned_unsorted().empty());
  // Switching on again shows that disable() discarded the samples and did not just hide them.
  trace.enable_config(limit(3));
  EXPECT_TRUE(trace.samples_cloned_unsorted().empty());
}

TEST(Trace, ABlockRecordsBeginAndEndWithTheSameFields) {
  Trace trace;
  trace.enable_config(Config::defaults());
  std::uint64_t tid = 0;
  // The join matters twice: the guard has recorded its end by then, and `tid` is written before
  // this thread reads it.
  tuvel_base::spawn_thread("blocker", [&] {
    tid = tuvel_base::platform::thread_id();
    auto block = trace.block_payload("send", kRpcCategories, [] { return std::string("m"); });
  }).join();

  auto samples = trace.samples_cloned_unsorted();
  ASSERT_EQ(samples.size(), 4u);  // process name, thread name, begin, end
  const Sample& begin = samples[2];
  const Sample& end = samples[3];
  EXPECT_EQ(begin.event_type, SampleEventType::DurationBegin);
  EXPECT_EQ(end.event_type, SampleEventType::DurationEnd);
  // Begin and end may fall within the same microsecond, so equal times are fine.
  EXPECT_GE(end.timestamp_us, begin.timestamp_us);
  for (const Sample* s : {&begin, &end}) {
    EXPECT_EQ(s->name.view(), "send");
    ASSERT_TRUE(s->categories);
    EXPECT_EQ(s->categories->join(","), "rpc");
    EXPECT_EQ(s->pid, tuvel_base::platform::process_id());
    EXPECT_EQ(s->tid, tid);
    EXPECT_EQ(s->thread_name, "blocker");
    EXPECT_FALSE(s->duration_us);
    ASSERT_TRUE(s->args);
    EXPECT_EQ(s->args->payload, "m");
    EXPECT_FALSE(s->args->metadata_name);
    EXPECT_FALSE(s->args->metadata_sort_index);
  }
}

TEST(Trace, AnInstantCarriesArgsEvenWithoutPayload) {
  Trace trace;
  trace.enable_config(Config::defaults());
  tuvel_base::spawn_thread("", [&] {
    trace.instant("read loop exit", kRpcCategories);
    trace.instant_payload("main loop err", kRpcCategories, "boom");
  }).join();
  auto samples = trace.samples_cloned_unsorted();
  ASSERT_EQ(samples.size(), 3u);  // an unnamed thread adds no thread-name entry
  EXPECT_EQ(samples[0].name.view(), "process_name");
  for (const Sample* s : {&samples[1], &samples[2]}) {
    EXPECT_EQ(s->event_type, SampleEventType::Instant);
    EXPECT_FALSE(s->thread_name);
    ASSERT_TRUE(s->args);
    EXPECT_FALSE(s->args->metadata_name);
  }
  // Args without a payload are present but hold nothing, which a dump writes as "args":{}.
  EXPECT_FALSE(samples[1].args->payload);
  EXPECT_EQ(samples[2].args->payload, "boom");
}

TEST(Trace, AnOpenBlockEndsExactlyOnceWhereverItsGuardGoes) {
  Trace trace;
  trace.enable_config(Config::defaults());
  auto first = trace.block("first", kRpcCategories);
  // Off and on again while open: the begin is gone, the end is still recorded.
  trace.disable();
  trace.enable_config(Config::defaults());
  {
    // Moving empties the source, so from here `holder` alone owes the end of "first".
    SampleGuard holder = std::move(first);
    { SampleGuard moved_from = std::move(first); }   // empty: records nothing
    holder = trace.block("second", kRpcCategories);  // ends "first" before taking "second"
  }
  std::vector<std::pair<std::string, SampleEventType>> seen;
  for (const auto& s : trace.samples_cloned_unsorted()) {
    if (s.event_type != SampleEventType::Metadata) seen.emplace_back(s.name.view(), s.event_type);
  }
  // The right side of the assignment runs first, so "second" begins before "first" ends. Leaving
  // the scope then ends "second". The begin of "first" went with disable().
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, SampleEventType>>{
                      {"second", SampleEventType::DurationBegin},
                      {"first", SampleEventType::DurationEnd},
                      {"second", SampleEventType::DurationEnd},
                  }));
}

TEST(TraceSnapshot, NamesTheProcessAndEachThreadNameAsItChanges) {
  Trace trace;
  trace.enable_config(Config::defaults());
  trace.record(sample_at(5'000'000, 7, "alpha"));
  trace.record(sample_at(5'000'100, 8, "beta"));
  trace.record(sample_at(5'000'200, 9));               // unnamed: no entry
  trace.record(sample_at(5'000'300, 7, "alpha"));      // unchanged: no entry
  trace.record(sample_at(5'000'400, 7, "gamma"));      // renamed
  trace.record(sample_at(5'000'500, 7, "alpha"));      // and back
  trace.record(sample_at(5'000'600, 9, "late name"));  // named later on

  auto samples = trace.samples_cloned_unsorted();
  struct Entry {
    std::string name;
    std::uint64_t tid;
    std::string metadata_name;
  };
  // The process entry takes the thread id of the oldest sample, 7. A thread entry is added
  // whenever a sample's name differs from the last one seen for its id, so 7 gets three, 8 and 9
  // one each, six entries in all.
  std::vector<Entry> expected = {
      {"process_name", 7, tuvel_base::platform::executable_path().filename()},
      {"thread_name", 7, "alpha"},
      {"thread_name", 8, "beta"},
      {"thread_name", 7, "gamma"},
      {"thread_name", 7, "alpha"},
      {"thread_name", 9, "late name"}};
  // Six metadata entries and the seven recorded samples make 13.
  ASSERT_EQ(samples.size(), expected.size() + 7);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Sample& s = samples[i];
    EXPECT_EQ(s.name.view(), expected[i].name) << i;
    EXPECT_EQ(s.tid, expected[i].tid) << i;
    EXPECT_EQ(s.timestamp_us, 5000u) << i;  // the oldest timestamp / 1000
    EXPECT_EQ(s.event_type, SampleEventType::Metadata);
    EXPECT_EQ(s.pid, tuvel_base::platform::process_id());
    EXPECT_FALSE(s.categories);
    EXPECT_FALSE(s.thread_name);
    ASSERT_TRUE(s.args);
    EXPECT_EQ(s.args->metadata_name, expected[i].metadata_name) << i;
    EXPECT_FALSE(s.args->payload);
  }
  // The samples follow in recording order, with their microseconds undivided, unlike the metadata
  // timestamps.
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(samples[expected.size() + i].timestamp_us, 5'000'000u + 100 * i);
  }
  EXPECT_EQ(trace.samples_cloned_unsorted().size(), samples.size());  // the store is unchanged
}

// How much the threads record depends on timing, so the test asserts only what holds for any
// interleaving: the limit in each snapshot, and an empty store after the last disable().
TEST(Trace, ThreadsRecordWhileSamplingIsSwitchedAndSnapshotsTaken) {
  Trace trace;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.push_back(tuvel_base::spawn_thread("recorder", [&] {
      while (!stop.load()) {
        auto block = trace.block_payload("work", kRpcCategories, "x");
        trace.instant("tick", kRpcCategories);
      }
    }));
  }
  for (int round = 0; round < 200; ++round) {
    trace.enable_config(limit(50));
    auto samples = trace.samples_cloned_unsorted();
    std::size_t plain = 0;
    // Metadata entries come on top of the limit, so only the stored samples are counted; each
    // comparison adds 0 or 1.
    for (const auto& s : samples) plain += s.event_type != SampleEventType::Metadata;
    EXPECT_LE(plain, 50u);
    trace.disable();
  }
  stop = true;
  // The threads use `trace` and `stop` by reference, so they must be finished before either goes
  // out of scope.
  for (auto& thread : threads) thread.join();
  // A block still open at the last disable() ends while sampling is off, and its end must not be
  // stored either.
  EXPECT_TRUE(trace.samples_cloned_unsorted().empty());
}

TEST(Trace, TheGlobalRecorderIsOneInstanceForEveryThread) {
  Trace* seen = nullptr;
  // The join makes sure that `seen` is written before it is compared.
  tuvel_base::spawn_thread("other", [&] { seen = &global(); }).join();
  EXPECT_EQ(seen, &global());
}

}  // namespace
}  // namespace tuvel_core::trace
