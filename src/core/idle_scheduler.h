#pragma once

// Asks the main loop for one idle turn with its token and asks again only after that turn has
// run, so that however many state changes one turn records, the front end gets one "sync".

#include <cstdint>

#include "library/event_loop/event_loop.h"

namespace tuvel_core {

class IdleScheduler {
 public:
  IdleScheduler(tuvel_library::event_loop::EventLoop event_loop, std::uint64_t token)
      : event_loop_(std::move(event_loop)), token_(token) {}

  // Asks for the turn unless it is asked for already.
  void schedule() {
    if (scheduled_) return;
    event_loop_.schedule_idle(token_);
    scheduled_ = true;
  }
  // The turn runs: the next `schedule` asks again.
  void clear() { scheduled_ = false; }

  bool scheduled() const { return scheduled_; }
  std::uint64_t token() const { return token_; }

 private:
  tuvel_library::event_loop::EventLoop event_loop_;
  std::uint64_t token_;
  bool scheduled_ = false;
};

}  // namespace tuvel_core
