#pragma once

// What every router, page, layout and action call of the running core works with: references,
// valid for that one call, to the parts of the running core. None of them owns its part.

#include "library/state/change.h"

namespace tuvel_library {
class ClientState;
class Library;
namespace event_loop {
class EventLoop;
}
}  // namespace tuvel_library

namespace tuvel_nuvolk::models {
struct Auth;
}

namespace tuvel_core {

namespace remote {
class Remote;
}
namespace router::router {
class Router;
}
class IdleScheduler;
struct Window;

struct EventContext {
  tuvel_library::event_loop::EventLoop& event_loop;
  // The sign-in pool; none while the core runs without one.
  remote::Remote* remote;
  // Never none in the running core; tests of code that reads no library leave it out.
  tuvel_library::Library* library;
  router::router::Router& router;
  Window& window;
  // The signed-in account; none while no one is signed in.
  const tuvel_nuvolk::models::Auth* credential;
  tuvel_library::ClientState& client_state;
  IdleScheduler& sync_scheduler;

  // The library service; asking a context made without one is a fatal failure.
  tuvel_library::Library& lib() const;

  // Records the change for the front end and asks for the state-sync turn.
  void swap(tuvel_library::Change change);
  // Queues "router" "refresh" into the core's own incoming queue: the current pages refresh on a
  // later turn, never inside the call that asked.
  void schedule_refresh();
};

}  // namespace tuvel_core
