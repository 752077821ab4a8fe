#pragma once

// The idle turns the running core asks the main loop for, by token.

#include <cstdint>

namespace tuvel_core {

struct EventContext;

enum class IdleToken : std::uint64_t {
  // Sends every recorded state change in one "sync" notification.
  StateSync = 1001,
  // The library's start-up work and, until the router is set up, its first route.
  LibraryStart = 1002,
  // One step of the action at the head of the executor's queue.
  ActionStep = 1003,
  // Reconnects the websocket (a timer of the routing's reconnect schedule).
  WebsocketReconnect = 1004,
};

constexpr std::uint64_t token_value(IdleToken token) { return static_cast<std::uint64_t>(token); }

// The turn of a token; any other number is a fatal failure ("unexpected idle token " and the
// number), since only the core itself asks for idle turns.
IdleToken idle_token(std::uint64_t token);

// The state-sync turn: clears the scheduler's mark first (a change recorded during the send asks
// for a new turn), then sends every pending change, oldest first, also when there is none.
void run_state_sync(EventContext& ctx);

}  // namespace tuvel_core
