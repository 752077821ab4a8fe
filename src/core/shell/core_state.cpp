/*
 * Hands the front end's notifications and the event loop's idle turns to the part of the core that
 * deals with them, and keeps the published account and the stored layout up to date. Longer work
 * is put off: a handler asks the event loop for a turn under a token, and `handle_idle` later
 * picks the job by that token. Changes meant for the front end go through `swap` on a context
 * built for the occasion. There is no locking here, because Core holds its lock around the calls
 * it makes.
 */
#include "core/shell/core_state.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "base/json/write.h"
#include "base/log.h"
#include "core/idle_token.h"
#include "core/library/library_routing.h"
#include "core/library/sync.h"
#include "core/rpc/event.h"
#include "library/state/change.h"
#include "library/state/paths.h"
#include "rpc/peer.h"
#include "trace/save.h"

namespace tuvel_core {

namespace state_paths = tuvel_library::state_paths;
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::state";

using tuvel_library::Change;
using tuvel_nuvolk::models::Auth;

// The library-start turn is asked for before the sign-in pool exists; this hands the pool its
// copy of the loop once it is asked.
tuvel_library::event_loop::EventLoop with_library_start(
    tuvel_library::event_loop::EventLoop& event_loop) {
  event_loop.schedule_idle(token_value(IdleToken::LibraryStart));
  return event_loop;
}

// Returns an object and not a bare flag so that a caller can add keys, as the failed sign-in does
// with "error".
json::Value loading(bool on) {
  json::Object value;
  value.emplace_back("loading?", on);
  return value;
}

}  // namespace

// Members are built in the order the header declares them, whatever the order of this list.
// `event_loop_` has to clone the peer before `library_` takes it by move, and `library_` has to
// exist before the layout, the account and the client are read from it.
CoreState::CoreState(std::unique_ptr<tuvel_rpc::Peer> peer, tuvel_library::Preferences preferences)
    : event_loop_(peer->box_clone()),
      library_(tuvel_library::Library::create(std::move(peer), std::move(preferences))),
      window_(Window::from_layout(library_.config().get_layout())),
      credential_(library_.get_credential()),
      remote_(with_library_start(event_loop_), library_.get_client(), remote::pool()),
      router_("library", std::make_unique<library::LibraryRouting>()),
      sync_scheduler_(event_loop_, token_value(IdleToken::StateSync)) {}

// The account goes in as a pointer fixed at this moment, null while no one is signed in. A context
// built while signed out therefore still says null after a sign-in, so build a new one after
// `credential_` changes.
EventContext CoreState::context() {
  return EventContext{event_loop_,
                      &remote_,
                      &library_,
                      router_,
                      window_,
                      credential_ ? &*credential_ : nullptr,
                      client_state_,
                      sync_scheduler_};
}

void CoreState::client_notification(rpc::Event notification) {
  const rpc::Message& message = notification.message;
  if (const auto* remote = std::get_if<rpc::RemoteEvent>(&message)) {
    on_remote(*remote);
    return;
  }
  if (auto* action = std::get_if<rpc::ActionEvent>(&notification.message)) {
    // The id is read first because the next steps move the action away.
    const std::uint64_t id = action->action_id();
    EventContext ctx = context();
    executor_.push(id, router_.create_action(ctx, std::move(*action)));
    // Also when the executor kept an earlier action of that id: the turn then steps the next.
    event_loop_.schedule_idle(token_value(IdleToken::ActionStep));
    return;
  }
  if (auto* command = std::get_if<rpc::ActionCommand>(&notification.message)) {
    const std::uint64_t id = command->action_id();
    EventContext ctx = context();
    executor_.on_action_command(ctx, id, std::move(*command));
    return;
  }
  if (const auto* tracing = std::get_if<rpc::TracingEvent>(&message)) {
    on_tracing(*tracing);
    return;
  }
  // These two do not return: the router gets the message after the account and the window have
  // been updated. The context is built below them for the same reason, so that it carries the new
  // account.
  if (const auto* auth = std::get_if<rpc::AuthEvent>(&message)) on_auth(*auth);
  if (const auto* window = std::get_if<rpc::WindowEvent>(&message)) on_window(*window);
  EventContext ctx = context();
  router_.handle_event(ctx, notification);
}

void CoreState::on_remote(const rpc::RemoteEvent& event) {
  using E = rpc::RemoteEvent;
  using Id = rpc::RemoteId;
  if (const auto* response = std::get_if<E::Response>(&event.value)) {
    // The id in the answer names who asked, a route or an action, and the token from the request
    // is handed over with the data.
    if (const auto* route = std::get_if<Id::Route>(&response->id.value)) {
      EventContext ctx = context();
      router_.on_remote_response(ctx, route->route_id, route->token, response->data);
    } else if (const auto* action = std::get_if<Id::Action>(&response->id.value)) {
      EventContext ctx = context();
      executor_.on_remote_response(ctx, action->action_id, action->token, response->data);
    }
    // An answer to the core itself carries nothing it waits for.
  } else if (const auto* notice = std::get_if<E::Notification>(&event.value)) {
    LOG_INFO("* Remote Notification> {}", json::to_text(notice->data));
  } else {
    // Only the error kind is left here; if the event gained a fourth kind without its own branch,
    // std::get would throw.
    const auto& error = std::get<E::Error>(event.value);
    LOG_ERROR("* Remote Request[{}] Error> {}, {}", error.id.to_string(), error.code,
              error.message);
    // An error for the core with a token other than 0 is logged above and goes no further.
    if (const auto* route = std::get_if<Id::Route>(&error.id.value)) {
      EventContext ctx = context();
      router_.on_remote_error(ctx, route->route_id, route->token, error.code, error.message);
    } else if (const auto* action = std::get_if<Id::Action>(&error.id.value)) {
      EventContext ctx = context();
      executor_.on_remote_error(ctx, action->action_id, action->token, error.code, error.message);
    } else if (std::get<Id::Core>(error.id.value).token == 0) {
      // The sign-in failed.
      json::Object failure;
      failure.emplace_back("code", error.code);
      failure.emplace_back("message", error.message);
      json::Value value = loading(false);
      value.if_object()->emplace_back("error", std::move(failure));
      // Merged into the entry that the login set to loading, giving for example {"loading?":
      // false, "error": {"code": ..., "message": ...}}.
      context().swap(Change{Change::Merge{std::string(state_paths::kAuth), std::move(value)}});
    }
  }
}

// A failed save is only logged, and `credential_` is set either way. Both callers run sync_auth
// afterwards, which reads the account back from the library, so the library's copy has the last
// word.
void CoreState::save_auth(const Auth& auth) {
  if (auto saved = library_.save_auth(auth); !saved) {
    LOG_ERROR("Error save auth: {}", saved.error().debug());
  }
  credential_ = auth;
}

void CoreState::on_auth(const rpc::AuthEvent& event) {
  using E = rpc::AuthEvent;
  std::visit(
      [this](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, E::Login>) {
          // The outcome is not known yet. It arrives later as LoginSucceed or as a remote error
          // under core token 0, and either one sets "loading?" back to false.
          remote_.login(m.grant);
          context().swap(Change{Change::Assoc{std::string(state_paths::kAuth), loading(true)}});
        } else if constexpr (std::is_same_v<M, E::LoginSucceed>) {
          LOG_INFO("Login succeed {}, {}, {}", m.auth.user_id, m.auth.urlname, m.auth.username);
          context().swap(Change{Change::Assoc{std::string(state_paths::kAuth), loading(false)}});
          // The order counts: the new account is stored first, then the router is reset and the
          // library start asked for, so that the later turn works with the new account.
          save_auth(m.auth);
          router_.reset();
          event_loop_.schedule_idle(token_value(IdleToken::LibraryStart));
          sync_auth();
        } else if constexpr (std::is_same_v<M, E::Logout>) {
          if (auto out = library_.logout(); !out) LOG_ERROR("Error logout: {}", out.error().debug());
          // The same sequence as after a sign-in, but without an account: sync_auth publishes null
          // once the library holds none.
          credential_.reset();
          router_.reset();
          event_loop_.schedule_idle(token_value(IdleToken::LibraryStart));
          sync_auth();
        } else if constexpr (std::is_same_v<M, E::SyncAuth>) {
          // Stores and publishes the account without a router reset or a library start, so the
          // open pages stay as they are.
          save_auth(m.auth);
          sync_auth();
        } else {
          // A new kind of AuthEvent does not compile until it gets a branch of its own.
          static_assert(std::is_same_v<M, E::Refresh>);
          (void)library_.sync_auth();
        }
      },
      event.value);
}

void CoreState::on_window(const rpc::WindowEvent& event) {
  using E = rpc::WindowEvent;
  // Must come before the visit, since update_layout takes the geometry from `window_`.
  window_.apply(event);
  std::visit(
      [this](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, E::Resize> || std::is_same_v<M, E::Layout>) {
          // The preferences carry the layout: their branch follows a change of it.
          if (update_layout()) {
            EventContext ctx = context();
            library::sync::sync_preferences(ctx);
          }
        } else if constexpr (std::is_same_v<M, E::Connect>) {
          update_layout();
          LOG_INFO("Window connected");
          // Runs before the context is built because it assigns `credential_` anew, and the router
          // should connect with the current account.
          sync_auth();
          EventContext ctx = context();
          router_.connect(ctx);
          // The scheduler was built with the StateSync token, so this leads to run_state_sync in
          // an idle turn.
          sync_scheduler_.schedule();
        } else if constexpr (std::is_same_v<M, E::Disconnect>) {
          router_.disconnect();
          sync_scheduler_.schedule();
        }
      },
      event.value);
}

void CoreState::on_tracing(const rpc::TracingEvent& event) {
  LOG_INFO("Handle >> tracing event: {}", event.to_string());
  // Switching the recorder on or off is the handler's, in either of its states.
  if (const auto* save = std::get_if<rpc::TracingEvent::Save>(&event.value)) {
    trace::save_trace_file(save->path);
  }
}

void CoreState::handle_idle(std::uint64_t token) {
  EventContext ctx = context();
  // There is no default case, so a compiler that checks enum switches can point out a new token
  // without a case.
  switch (idle_token(token)) {
    case IdleToken::StateSync:
      run_state_sync(ctx);
      break;
    case IdleToken::LibraryStart:
      // This turn follows construction and each sign-in and sign-out. The library is initialised
      // first because the router reaches it through the context while it sets up its state.
      library_.init();
      router_.init_state(ctx);
      break;
    case IdleToken::ActionStep:
      executor_.poll(ctx);
      break;
    case IdleToken::WebsocketReconnect:
      // The library logs what it lacks; the next disconnect asks again.
      (void)library_.ws_reconnect();
      break;
  }
}

void CoreState::sync_auth() {
  LOG_DEBUG("sync_auth");
  // The account as the library holds it now: a refresh stores its pair there the moment it
  // gets it, and the front end must not be left with the pair it replaced.
  credential_ = library_.get_credential();
  json::Value value = credential_ ? credential_->to_json() : json::Value(nullptr);
  context().swap(Change{Change::Assoc{std::string(state_paths::kToken), std::move(value)}});
}

bool CoreState::update_layout() {
  const tuvel_library::config::Layout stored = library_.config().get_layout();
  // Starts from a copy of the stored layout, so a field that the window does not write keeps its
  // value and compares equal.
  tuvel_library::config::Layout layout = stored;
  window_.store_into(layout);
  // A resize that alters none of the stored values ends here: nothing is written, and the caller
  // does not sync the preferences.
  if (layout == stored) return false;
  // A failed write keeps the new layout in memory all the same.
  (void)library_.config().save_layout(layout);
  return true;
}

}  // namespace tuvel_core
