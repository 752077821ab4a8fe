// The account, sync and connection operations of the library.

#include <algorithm>
#include <chrono>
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
  // A record read before the latest refresh (an account answer that crossed it) brings the pair
  // that refresh replaced, which the service has spent: the stored pair stays.
  if (current && holder.replaced(auth)) {
    auth.access_token = current->access_token;
    auth.refresh_token = current->refresh_token;
  }
  if (auth == before) return {};
  // A sign-in answer without a refresh token never erases the stored one.
  if (!auth.refresh_token && before.refresh_token) auth.refresh_token = before.refresh_token;
  if (auto r = holder.save_auth(auth); !r) return r;
  // The running client takes the stored pair: a record that brings a pair the client does not
  // hold (the front end's account message) would otherwise be stored and never used, its
  // requests and the channel's login going out with the old pair.
  if (std::optional<tuvel_nuvolk::client::Token> pair = holder.get_token();
      pair && context_.client().get_token() != pair) {
    context_.client().inner().set_token(std::move(*pair));
  }
  if (current) return {};

  // The first sign-in: the channel connects, or logs in when it is up without a login.
  if (!context_.is_in_offline_mode()) {
    if (const ws::client::Channel* channel = context_.ws_channel()) {
      (void)channel->connect();
    } else {
      (void)missing("WebSocket Client is not initialized");
    }
  }
  if (config().prefs().offline_mode()) (void)config().set_offline_mode(false);
  (void)context_.scheduler().maybe_schedule(Job{job::Init{}}.run());
  return {};
}

Result<void> Library::logout() {
  auto deleted = context_.auth().delete_auth();
  // The session of the account ends with it: no request goes out with its tokens any more, the
  // heartbeat poller stops and the channel it logged in on closes (a reconnect while signed out
  // does nothing; the next sign-in connects again).
  context_.client().inner().tokens().clear();
  (void)stop_heartbeat();
  if (const ws::client::Channel* channel = context_.ws_channel()) channel->close();
  return deleted;
}

std::optional<Auth> Library::get_credential() const { return context_.auth().get_credential(); }

std::optional<tuvel_nuvolk::client::Token> Library::get_token() const {
  return context_.auth().get_token();
}

Result<void> Library::sync_auth() {
  using Clock = std::chrono::steady_clock;
  AccountFetch& last = *account_fetch_;
  std::lock_guard lock(last.mutex);
  const Clock::time_point now = Clock::now();
  const Clock::time_point start = std::max(now, last.next);
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(start - now);
  const jobs::Delay after{static_cast<std::uint64_t>(wait.count() / 1'000'000'000),
                          static_cast<std::uint32_t>(wait.count() % 1'000'000'000)};
  auto id = context_.schedule_transient_once(Job{job::SyncAuth{}}.run(), after);
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id != last.id) {
    last.id = *id;
    last.next = start + kAccountFetchSpacing;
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
  const ws::client::Channel* channel = context_.ws_channel();
  if (channel == nullptr) return missing("WebSocket Client is not initialized");
  return channel->reconnect();
}

Result<void> Library::start_heartbeat() {
  if (heartbeat_) return {};
  if (!context_.has_event_bus()) return missing("Event bus is not initialized");
  ws::heartbeat::Inputs inputs{
      .hosts = config().hosts(),
      .client_id = context_.client_id().addr,
      .credentials = credential_source(context_.auth(), context_.client()),
      .bus = context_.event_bus(),
  };
  heartbeat_ = ws::heartbeat::HeartbeatSyncer::start(std::move(inputs));
  return {};
}

Result<void> Library::stop_heartbeat() {
  if (heartbeat_) {
    heartbeat_->stop();
    heartbeat_.reset();
  }
  return {};
}

ws::client::CredentialSource Library::credential_source(Authenticator auth,
                                                        tuvel_nuvolk::client::Client client) {
  return [auth = std::move(auth),
          client = std::move(client)]() -> std::optional<ws::client::Credentials> {
    std::optional<Auth> account = auth.get_credential();
    if (!account) return std::nullopt;
    ws::client::Credentials who{.user_id = account->user_id,
                                .access_token = std::move(account->access_token),
                                .refresh_token = std::move(account->refresh_token)};
    if (std::optional<tuvel_nuvolk::client::Token> pair = client.get_token()) {
      who.access_token = std::move(pair->access_token);
      who.refresh_token = pair->refresh_token.empty()
                              ? std::nullopt
                              : std::optional<std::string>(std::move(pair->refresh_token));
    }
    return who;
  };
}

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
  if (const ws::client::Channel* channel = context_.ws_channel()) return channel->pause_sync();
  if (!context_.has_websocket()) return missing("WebSocket Client is not initialized");
  return send(context_, ws::protocol::Message{ws::protocol::Message::PauseSync{}});
}

Result<bool> Library::resume_sync() {
  if (const ws::client::Channel* channel = context_.ws_channel()) return channel->resume_sync();
  if (!context_.has_websocket()) return missing("WebSocket Client is not initialized");
  return send(context_, ws::protocol::Message{ws::protocol::Message::ResumeSync{}});
}

}  // namespace tuvel_library
