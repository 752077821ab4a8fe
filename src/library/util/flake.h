#pragma once

// The generator of 64-bit ids for new pins, boards, collections and tasks: big-endian
// [seconds since the Unix epoch, 32 bits | node, 8 bits | counter, 24 bits]. Copies share the
// last second and the counter, so ids from all copies are unique together.
//
// Ids never repeat within a generator: the clock is read under the mutex and the second never goes
// below the last one used (a clock set back keeps counting in the last second), and a counter that
// would pass 24 bits moves on to the next second. Processes keep apart through their node numbers:
// the core process uses kCoreNode, a worker process kWorkerNode.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

#include "library/error/error.h"

namespace tuvel_library {

class Flake {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr std::uint8_t kCoreNode = 1;
  static constexpr std::uint8_t kWorkerNode = 2;
  static constexpr std::uint64_t kIdsPerMillisecond = 16'000;

  // The counter starts at the millisecond of the current second times kIdsPerMillisecond, so that
  // a process of the same node started again within that second (after a crash) begins above
  // every id the earlier one can have drawn at up to that many ids a millisecond; a clock before
  // the Unix epoch is a fatal failure ("Can not get system time").
  explicit Flake(std::uint8_t node);
  // The same, reading `clock` instead of the system clock.
  Flake(std::uint8_t node, Clock clock);

  // The next id, or SystemTimeError when the clock lies before the Unix epoch.
  std::expected<std::uint64_t, error::Error> generate() const;

  std::uint8_t node() const { return node_; }

 private:
  struct State {
    std::mutex mutex;
    Clock clock;
    std::uint64_t last_second = 0;
    std::uint64_t counter = 0;
  };

  std::shared_ptr<State> state_;
  std::uint8_t node_;
};

}  // namespace tuvel_library
