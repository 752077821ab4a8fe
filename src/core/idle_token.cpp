/*
 * Checks raw token numbers and runs the turn that delivers what EventContext::swap recorded.
 */
#include "core/idle_token.h"

#include <string>

#include "base/panic.h"
#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "library/event_loop/event_loop.h"
#include "library/state/client_state.h"

namespace tuvel_core {

IdleToken idle_token(std::uint64_t token) {
  // A bare cast would accept any number, so each enumerator must be listed: 1001 gives StateSync,
  // while 1005 panics, and so would a new token left out here.
  switch (token) {
    case token_value(IdleToken::StateSync):
    case token_value(IdleToken::LibraryStart):
    case token_value(IdleToken::ActionStep):
    case token_value(IdleToken::WebsocketReconnect):
      return static_cast<IdleToken>(token);
    default:
      tuvel_base::panic("unexpected idle token " + std::to_string(token));
  }
}

void run_state_sync(EventContext& ctx) {
  ctx.sync_scheduler.clear();
  ctx.event_loop.sync_state(ctx.client_state.sync());
}

}  // namespace tuvel_core
