/*
 * Polls a heartbeat URL from a detached thread and publishes a sync message on the event bus when
 * the reply asks for one. The thread and the HeartbeatSyncer handle share one flag, through which
 * stop ends the loop.
 */
#include "library/sync/heartbeat.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/log.h"
#include "base/thread.h"
#include "library/event_loop/event.h"

namespace tuvel_library::ws::heartbeat {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::ws::heartbeat";

}  // namespace

std::string base_url(const config::Hosts& hosts, const char* env_host) {
  const std::string host = env_host != nullptr ? std::string(env_host) : hosts.sync_host;
  return fmt::format("{}://{}/heartbeat", hosts.sync_secure ? "https" : "http", host);
}

void heartbeat(const Inputs& inputs, std::string_view base) {
  // Asked for on each poll, so a sign-in or a renewed token takes effect at the next one.
  const std::optional<client::Credentials> who =
      inputs.credentials ? inputs.credentials() : std::nullopt;
  if (!who) return;
  const std::string url = fmt::format("{}?user_id={}&client_id={}&core_version={}", base,
                                      who->user_id, inputs.client_id, client::kCoreVersion);
  auto reply = inputs.transport
                   ? tuvel_nuvolk::http_client::get_json(*inputs.transport, url, who->access_token)
                   : tuvel_nuvolk::http_client::get_json(url, who->access_token);
  if (!reply) {
    LOG_INFO("ERROR: {}", reply.error().debug());
    return;
  }
  // Each step yields null if the reply has another shape, so only a boolean true under "sync"
  // publishes anything.
  const tuvel_base::json::Object* object = reply->if_object();
  const tuvel_base::json::Value* sync = object != nullptr ? object->find("sync") : nullptr;
  const bool* due = sync != nullptr ? sync->if_bool() : nullptr;
  if (due != nullptr && *due) {
    inputs.bus.publish(
        event_loop::Event{event_loop::Event::Server{protocol::Message{protocol::Message::Sync{}}}});
  }
}

HeartbeatSyncer HeartbeatSyncer::start(Inputs inputs) {
  // Shared ownership keeps the mutex and condition variable alive for the detached thread after
  // the handle is gone.
  auto flag = std::make_shared<Flag>();
  std::string base = base_url(inputs.hosts, std::getenv("TUVEL_SYNC_HOST"));
  tuvel_base::spawn_thread("heartbeat_loop", [flag, inputs = std::move(inputs),
                                              base = std::move(base)] {
    std::unique_lock lock(flag->mutex);
    while (!flag->stopped) {
      // Released during the request, so stop never waits for the network.
      lock.unlock();
      heartbeat(inputs, base);
      lock.lock();
      // The predicate is checked before sleeping, so a stop that came during the poll ends the
      // loop without another interval.
      flag->changed.wait_for(lock, inputs.interval, [&] { return flag->stopped; });
    }
  }).detach();
  return HeartbeatSyncer(std::move(flag));
}

void HeartbeatSyncer::stop() const {
  {
    // Setting the flag under the mutex closes the gap between the thread's check and its sleep,
    // where a notification would be lost.
    std::lock_guard lock(flag_->mutex);
    flag_->stopped = true;
  }
  flag_->changed.notify_all();
}

}  // namespace tuvel_library::ws::heartbeat
