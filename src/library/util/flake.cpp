/*
 * Packs a second, a node number and a counter into one id. The constructor seeds the second and
 * counter from the clock; generate then advances them under the mutex, in state that copies of a
 * generator share.
 */
#include "library/util/flake.h"

#include "base/panic.h"

namespace tuvel_library {

namespace {

constexpr std::uint64_t kCounterLimit = std::uint64_t{1} << 24;
// The highest seed is 999 * 16,000 = 15,984,000, which leaves the first second at least 793,216
// ids below 2^24.
static_assert(999 * Flake::kIdsPerMillisecond < kCounterLimit);

}  // namespace

Flake::Flake(std::uint8_t node) : Flake(node, [] { return std::chrono::system_clock::now(); }) {}

Flake::Flake(std::uint8_t node, Clock clock) : state_(std::make_shared<State>()), node_(node) {
  const auto since_epoch = clock().time_since_epoch();
  if (since_epoch.count() < 0) {
    tuvel_base::panic(
        "Can not get system time: " +
        error::ClockError{-std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch)}
            .debug());
  }
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  state_->clock = std::move(clock);
  state_->last_second = static_cast<std::uint64_t>(millis / 1000);
  // Started 250 ms into a second, the counter begins at 4,000,000.
  state_->counter = static_cast<std::uint64_t>(millis % 1000) * kIdsPerMillisecond;
}

std::expected<std::uint64_t, error::Error> Flake::generate() const {
  std::uint64_t second = 0;
  std::uint64_t counter = 0;
  {
    std::lock_guard lock(state_->mutex);
    const auto since_epoch = state_->clock().time_since_epoch();
    if (since_epoch.count() < 0) {
      return std::unexpected(
          error::ClockError{-std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch)});
    }
    const auto now =
        static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
    // After borrowing, last_second lies ahead of the clock, and this stays false until the clock
    // passes it.
    if (now > state_->last_second) {
      state_->last_second = now;
      state_->counter = 0;
    } else if (state_->counter >= kCounterLimit) {
      // This second is used up: borrow the next one rather than wrap the counter.
      ++state_->last_second;
      state_->counter = 0;
    }
    second = state_->last_second;
    counter = state_->counter++;
  }
  // Second 1, node 1 and counter 5 give 0x0000000101000005.
  return ((second & 0xffffffffu) << 32) | (std::uint64_t{node_} << 24) | counter;
}

}  // namespace tuvel_library
