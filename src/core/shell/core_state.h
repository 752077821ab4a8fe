#pragma once

// The running core: the library service, the router with the library's pages, the window
// geometry, the signed-in account, the sign-in pool and the state changes waiting for the next
// "sync". `Core` builds it on the front end's "started" and then calls it, on the main thread and
// under its lock, for every notification and idle turn. It handles the sign-in, window, remote and
// tracing messages itself and hands everything else, and the sign-in and window messages after
// its own work, to the router. "action" messages become actions (the router builds them) that
// the action executor steps on idle token 1003; commands and remote answers addressed to an
// action go to the executor.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/library/actions/executor.h"
#include "core/remote/remote.h"
#include "core/router/router.h"
#include "core/window.h"
#include "library/config/preferences.h"
#include "library/event_loop/event_loop.h"
#include "library/library.h"
#include "library/state/client_state.h"
#include "nuvolk/models/auth.h"

namespace tuvel_rpc {
class Peer;
}

namespace tuvel_core {

namespace rpc {
struct Event;
struct AuthEvent;
struct RemoteEvent;
struct TracingEvent;
struct WindowEvent;
}  // namespace rpc

class CoreState {
 public:
  // In this order: the event loop, the library (a store that cannot be opened is a fatal failure
  // there), the window from the stored layout, the stored account, the library-start turn, the
  // sign-in pool, the router, the empty change list and the state-sync scheduler.
  CoreState(std::unique_ptr<tuvel_rpc::Peer> peer, tuvel_library::Preferences preferences);
  CoreState(const CoreState&) = delete;
  CoreState& operator=(const CoreState&) = delete;

  // References to the parts, for one call.
  EventContext context();

  void client_notification(rpc::Event notification);
  // A token the core did not ask for is a fatal failure.
  void handle_idle(std::uint64_t token);
  // "/token": the account record, or null while no one is signed in.
  void sync_auth();
  // Stores the window's mode, panel switches and panel widths in the stored layout; true when
  // that changed it.
  bool update_layout();

  router::router::Router& router() { return router_; }
  library::actions::ActionExecutor& executor() { return executor_; }

 private:
  void on_remote(const rpc::RemoteEvent& event);
  void on_auth(const rpc::AuthEvent& event);
  void on_window(const rpc::WindowEvent& event);
  void on_tracing(const rpc::TracingEvent& event);
  void save_auth(const tuvel_nuvolk::models::Auth& auth);

  tuvel_library::event_loop::EventLoop event_loop_;
  tuvel_library::Library library_;
  Window window_;
  std::optional<tuvel_nuvolk::models::Auth> credential_;
  remote::Remote remote_;
  router::router::Router router_;
  library::actions::ActionExecutor executor_;
  tuvel_library::ClientState client_state_;
  IdleScheduler sync_scheduler_;
};

}  // namespace tuvel_core
