#pragma once

// A job with the options that say when and how it runs. Every scheduling call takes a Run; the
// scheduler copies its options into the task.

#include <cstdint>
#include <optional>

#include "library/jobs/job.h"
#include "library/util/timestamp.h"

namespace tuvel_library::jobs {

struct Delay {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below one second

  static Delay seconds(std::uint64_t secs) { return Delay{secs, 0}; }
  bool operator==(const Delay&) const = default;
};

// `t` plus `delay`; a sum past the timestamp range is a fatal failure (delays are the program's
// own, never outside input).
models::Timestamp add_delay(const models::Timestamp& t, const Delay& delay);

struct Run {
  Job job;
  // Due that long after scheduling; a delayed task waits for the idle pass (priority 1).
  std::optional<Delay> delay;
  std::int32_t priority = 0;  // 0: queued at once; failed tasks are retried lowest first
  bool is_long = false;       // runs in a worker child process
  bool cascade = true;        // false: the job's own scheduling requests are dropped

  Run with_delay(Delay d) &&;
  Run with_priority(std::int32_t p) &&;
  Run with_long(bool l) &&;
  Run with_cascade(bool c) &&;

  bool operator==(const Run&) const = default;
};

}  // namespace tuvel_library::jobs
