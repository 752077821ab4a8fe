// The account, sync and connection operations of the library.

#include <variant>

#include "base/log.h"
#include "library/library.h"

namespace tuvel_library {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::library";

using jobs::Job;
namespace job = jobs::job;
using tuvel_nuvolk::models::Auth;

}  // namespace

Result<void> Library::save_auth(Auth auth) {
  const Authenticator& holder = context_.auth();
  const std::optional<Auth> current = holder.get_credential();
  const Auth before = current.value_or(Auth{});
  if (auth == before) return {};
  // A sign-in answer without a refresh token never erases the stored one.
  if (!auth.refresh_token && before.refresh_token) auth.refresh_token = before.refresh_token;
  if (auto r = holder.save_auth(auth); !r) return r;
  if (current) return {};

  // The first sign-in.
  if (!context_.is_in_offline_mode() && !context_.has_websocket()) {
    LOG_ERROR("WebSocket Client is not initialized: the sync channel is not connected");
  }
  if (config().prefs().offline_mode()) (void)config().set_offline_mode(false);
  (void)context_.scheduler().maybe_schedule(Job{job::Init{}}.run());
  return {};
}

Result<void> Library::logout() {
  auto deleted = context_.auth().delete_auth();
  // The session of the account ends with it: no request goes out with its tokens any more and
  // the heartbeat poller stops; the websocket is closed by its own module.
  context_.client().inner().tokens().clear();
  (void)stop_heartbeat();
  return deleted;
}

std::optional<Auth> Library::get_credential() const { return context_.auth().get_credential(); }

std::optional<tuvel_nuvolk::client::Token> Library::get_token() const {
  return context_.auth().get_token();
}

Result<void> Library::sync_auth() {
  if (auto id = context_.schedule_transient(Job{job::SyncAuth{}}.run()); !id) {
    return std::unexpected(std::move(id.error()));
  }
  return {};
}

Result<std::optional<std::int64_t>> Library::sync() {
  if (context_.is_in_offline_mode()) return std::nullopt;
  // An unreadable status counts as not ready.
  auto status = config().get_library_status();
  if (!status) return std::nullopt;
  const bool ready = std::holds_alternative<config::LibraryStatus::Synced>(status->value) ||
                     std::holds_alternative<config::LibraryStatus::Ready>(status->value);
  if (!ready) return std::nullopt;
  auto id = context_.maybe_schedule(Job{job::Sync{}}.run());
  if (!id) return std::unexpected(std::move(id.error()));
  return *id;
}

void Library::initial_sync() { (void)context_.maybe_schedule(Job{job::InitialSync{}}.run()); }

Result<config::LibraryStatus> Library::get_status() const { return config().get_library_status(); }

Result<void> Library::ws_reconnect() {
  if (context_.is_in_offline_mode()) return {};
  return missing("WebSocket Client is not initialized");
}

Result<void> Library::start_heartbeat() { return missing("Heartbeat poller is not available"); }

// No poller can be running while there is none to start.
Result<void> Library::stop_heartbeat() { return {}; }

namespace {

// Queued while the channel is connected; dropped (false) while it is not.
Result<bool> send(const Context& context, ws::protocol::Message message) {
  const jobs::hashtree::ServerChannel& channel = context.websocket();
  if (!channel.is_connected()) return false;
  if (auto r = channel.send(std::move(message)); !r) return std::unexpected(std::move(r.error()));
  return true;
}

}  // namespace

Result<bool> Library::pause_sync() {
  if (!context_.has_websocket()) return missing("WebSocket Client is not initialized");
  return send(context_, ws::protocol::Message{ws::protocol::Message::PauseSync{}});
}

Result<bool> Library::resume_sync() {
  if (!context_.has_websocket()) return missing("WebSocket Client is not initialized");
  return send(context_, ws::protocol::Message{ws::protocol::Message::ResumeSync{}});
}

}  // namespace tuvel_library
