/*
 * Gives actions and pages their shared ways to reach the library and to report changes.
 */
#include "core/event_context.h"

#include "base/panic.h"
#include "core/idle_scheduler.h"
#include "library/event_loop/event_loop.h"
#include "library/state/client_state.h"

namespace tuvel_core {

tuvel_library::Library& EventContext::lib() const {
  if (library == nullptr) tuvel_base::panic("the event context has no library");
  return *library;
}

void EventContext::swap(tuvel_library::Change change) {
  // Recorded before the turn is requested; further changes made before that turn runs share it,
  // because schedule then does nothing.
  client_state.swap(std::move(change));
  sync_scheduler.schedule();
}

void EventContext::schedule_refresh() {
  event_loop.dispatch_event("router", "refresh", tuvel_base::json::Value(nullptr));
}

}  // namespace tuvel_core
