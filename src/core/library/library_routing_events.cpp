// The notifications the library routing reacts to: the client's, the sidebar's and recent
// lists', the window's, the library's and the websocket's.

#include <algorithm>
#include <type_traits>
#include <variant>

#include "base/json/parse.h"
#include "base/log.h"
#include "core/event_context.h"
#include "core/idle_token.h"
#include "core/library/add_filters.h"
#include "core/library/library_routing.h"
#include "core/library/sync.h"
#include "core/router/router.h"
#include "core/rpc/event.h"
#include "library/event_loop/event_loop.h"
#include "library/library.h"

namespace tuvel_core::library {
namespace {

// Sorts each notification by the type it holds and passes it to the handler for its source.
// Handlers either change the routing's own members or call a sync function for the record the
// event names. Websocket messages arrive wrapped in a library event, so on_server is reached
// through on_library. Filter events end in filter_boards, which rebuilds the sidebar from
// filters_. Connects and disconnects share reconnect_attempts_, which sets the next wait and
// decides when the heartbeat starts.
constexpr std::string_view kLogTarget = "tuvel_core::library::routing";

using LibraryEvent = tuvel_library::event_loop::Event;
using tuvel_library::ws::protocol::Message;

}  // namespace

// The message holds one type at a time, so at most one branch runs, and a type without a branch is
// ignored. The current route is passed on for library events alone, where a deleted board may be
// the one on show.
void LibraryRouting::handle_event(EventContext& ctx, const Route& current, const rpc::Event& event) {
  const rpc::Message& message = event.message;
  if (const auto* client = std::get_if<rpc::ClientEvent>(&message)) {
    on_client(ctx, *client);
  } else if (const auto* routing = std::get_if<rpc::RoutingEvent>(&message)) {
    on_routing(ctx, *routing);
  } else if (const auto* window = std::get_if<rpc::WindowEvent>(&message)) {
    using W = rpc::WindowEvent;
    if (std::holds_alternative<W::Resize>(window->value) ||
        std::holds_alternative<W::Layout>(window->value)) {
      sync::sync_layout(ctx);
    }
  } else if (const auto* library = std::get_if<LibraryEvent>(&message)) {
    on_library(ctx, current, *library);
  }
}

void LibraryRouting::on_client(EventContext& ctx, const rpc::ClientEvent& event) {
  using C = rpc::ClientEvent;
  tuvel_library::Library& lib = ctx.lib();
  if (const auto* prefs = std::get_if<C::SetPreferences>(&event.value)) {
    auto value = json::parse(prefs->prefs);
    // Text that does not parse leaves the stored preferences untouched and publishes nothing.
    if (!value) {
      LOG_ERROR("Error parsing preferences json: Error({})",
                tuvel_library::error::debug_quoted(value.error().message()));
      return;
    }
    lib.set_preferences(std::move(*value));
    // Follows the set, so that the state pass sees the new preferences.
    sync::sync_preferences(ctx);
  } else if (std::holds_alternative<C::EnterOfflineMode>(event.value)) {
    // Already being offline ends here, so a repeated event neither writes the setting nor
    // publishes it again.
    if (lib.config().offline_mode()) return;
    if (auto set = lib.config().set_offline_mode(true); !set) {
      LOG_ERROR("Failed to enter offline mode: {}", set.error().text());
      return;
    }
    sync::sync_preferences(ctx);
  } else if (std::holds_alternative<C::Quit>(event.value)) {
    // A failed index commit loses the index writes since the last one: worth a line.
    if (auto down = lib.shutdown(); !down) {
      LOG_ERROR("Error shutting down the library: {}", down.error().text());
    }
  }
}

void LibraryRouting::on_routing(EventContext& ctx, const rpc::RoutingEvent& event) {
  using R = rpc::RoutingEvent;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, R::AddFilters>) {
          // add_filters returns a new list and filters_ stays as it was, which lets change_filters
          // compare the two and skip the sidebar when adding made no difference.
          change_filters(ctx, loader::add_filters(filters_, m.filters));
        } else if constexpr (std::is_same_v<M, R::SetFilters>) {
          // Starting from an empty list replaces the current filters, while the new ones still go
          // through the same merging as added ones.
          change_filters(ctx, loader::add_filters({}, m.filters));
        } else if constexpr (std::is_same_v<M, R::DelFilters>) {
          // Edits filters_ in place, so there is no earlier list to compare with and the sidebar
          // is rewritten each time.
          loader::del_filters(filters_, m.filters);
          filter_boards(ctx);
        } else if constexpr (std::is_same_v<M, R::ClearFilters>) {
          filters_.clear();
          // With the list now empty, this writes null filters and null boards to the sidebar.
          filter_boards(ctx);
        } else if constexpr (std::is_same_v<M, R::SyncState>) {
          sync_state(ctx);
        } else if constexpr (std::is_same_v<M, R::AddTag>) {
          add_recent_tag(ctx, m.tag);
        } else {
          // A new routing event without a branch fails to compile here rather than being read as a
          // colour.
          static_assert(std::is_same_v<M, R::AddColor>);
          add_recent_color(ctx, m.color);
        }
      },
      event.value);
}

void LibraryRouting::on_library(EventContext& ctx, const Route& current, const LibraryEvent& event) {
  using E = LibraryEvent;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, E::SyncAuth>) {
          LOG_INFO("SyncAuth: {}", m.auth.urlname);
          json::Object params;
          params.emplace_back("auth", m.auth.to_json());
          // The account goes out as an object with the single key "auth", sent as an event rather
          // than written as state.
          ctx.event_loop.dispatch_event("auth", "sync_auth", params);
        } else if constexpr (std::is_same_v<M, E::Server>) {
          on_server(ctx, m.message);
        } else if constexpr (std::is_same_v<M, E::Synced>) {
          // The pages' counts follow what the sync stored or deleted here.
          if (m.gets != 0 || m.locals != 0) ctx.schedule_refresh();
        } else if constexpr (std::is_same_v<M, E::TaskProgress>) {
          sync::sync_task_progress(ctx, m.task_id, m.name, m.total, m.done, m.error);
        } else if constexpr (std::is_same_v<M, E::MasterFetchProgress>) {
          sync::sync_master_fetch_progress(ctx, m.pin_id, m.total, m.done);
        } else if constexpr (std::is_same_v<M, E::BoardCreated>) {
          sync::sync_board(ctx, m.board_id);
          // A new board may match the sidebar's filters, so the matching runs again after the
          // board's own record.
          filter_boards(ctx);
        } else if constexpr (std::is_same_v<M, E::BoardDeleted>) {
          sync::sync_board(ctx, m.board_id);
          filter_boards(ctx);
          // Routes are removed only when the current one belongs to the deleted board; while
          // another board or a plain list is on show, nothing is removed here.
          if (current.get_board_id() == m.board_id) ctx.router.remove(ctx, m.board_id);
        } else if constexpr (std::is_same_v<M, E::BoardUpdated>) {
          sync::sync_board(ctx, m.board_id);
        } else if constexpr (std::is_same_v<M, E::VboardUpdated>) {
          sync::sync_vboard(ctx, m.vboard_id);
        } else if constexpr (std::is_same_v<M, E::CollectionCreated> ||
                             std::is_same_v<M, E::CollectionDeleted> ||
                             std::is_same_v<M, E::CollectionUpdated>) {
          sync::sync_collection(ctx, m.collection_id);
        } else if constexpr (std::is_same_v<M, E::TagCreated> || std::is_same_v<M, E::TagDeleted>) {
          sync::sync_tag(ctx, m.tag_name);
        } else if constexpr (std::is_same_v<M, E::TagUpdated>) {
          // A tag's record goes by its name, so a rename touches two: from "cat" to "cats", both
          // "cat" and "cats" are synced.
          sync::sync_tag(ctx, m.old_name);
          sync::sync_tag(ctx, m.new_name);
        }
        // The pin and vboard-membership events are the pages' business.
      },
      event.value);
}

void LibraryRouting::on_server(EventContext& ctx, const Message& message) {
  using M = Message;
  tuvel_library::Library& lib = ctx.lib();
  if (std::holds_alternative<M::Connected>(message.value)) {
    ws_connected_ = true;
    // The next drop starts again from the shortest wait, 2 seconds.
    reconnect_attempts_ = 0;
    (void)lib.stop_heartbeat();
  } else if (std::holds_alternative<M::Disconnected>(message.value)) {
    ws_connected_ = false;
    // Taken before the count goes up, so the first disconnect waits for n = 0. Disconnects in a
    // row wait 2, 3, 5, then 9 seconds.
    const std::uint64_t n = reconnect_attempts_;
    const std::chrono::seconds delay = reconnect_delay(n);
    LOG_INFO("WebSocket disconnected, scheduling reconnect within {} secs.", delay.count());
    // One timer is set per disconnect, with the token marking it as the websocket's reconnect.
    ctx.event_loop.schedule_timer(tuvel_rpc::Clock::now() + delay,
                                  token_value(IdleToken::WebsocketReconnect));
    reconnect_attempts_ = n + 1;
    // Holds from the fourth disconnect in a row (n = 3), and again at each later one until a
    // connect stops the heartbeat and resets the count.
    if (n >= 3) (void)lib.start_heartbeat();
  } else if (std::holds_alternative<M::Sync>(message.value)) {
    (void)lib.sync();
  } else if (std::holds_alternative<M::SyncAuth>(message.value)) {
    (void)lib.sync_auth();
  } else if (std::holds_alternative<M::RebuildHashTree>(message.value)) {
    lib.rebuild_hashtree();
  }
}

}  // namespace tuvel_core::library
