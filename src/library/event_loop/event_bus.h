#pragma once

// Carries library events from the threads that make them to the core's main loop. `publish` never
// waits; the thread "event_bus" writes each event and dispatches it into the core's own incoming
// queue as a "library" notification, in the order the events reached the bus (each publisher's
// own order kept). Copies are further sending ends; once the last one is gone the thread
// dispatches what is left and ends, releasing its peer handle.

#include <memory>

#include "library/event_loop/event.h"
#include "rpc/peer.h"

namespace tuvel_library::event_loop {

class EventBus {
 public:
  // Starts the thread with its own peer handle; the thread is never joined.
  explicit EventBus(std::unique_ptr<tuvel_rpc::Peer> peer);

  // Dropped without a word when the thread no longer runs.
  void publish(Event event) const;

 private:
  struct Queue;
  struct Sender;
  // The thread's loop.
  static void run(Queue& queue, std::shared_ptr<tuvel_rpc::Peer>& peer);

  std::shared_ptr<Sender> sender_;
};

}  // namespace tuvel_library::event_loop
