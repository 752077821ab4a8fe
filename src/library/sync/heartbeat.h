#pragma once

// The heartbeat poller: while the websocket has been down for a longer time, "heartbeat_loop"
// asks the sync server's heartbeat endpoint once at start and then one interval after each poll
// whether a sync is due, and publishes the library event "server" with the message sync when it
// is. A stop ends the wait between polls at once; a poll under way finishes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "library/config/hosts.h"
#include "library/event_loop/event_bus.h"
#include "library/sync/ws/client.h"
#include "nuvolk/http_client/transport.h"

namespace tuvel_library::ws::heartbeat {

struct Inputs {
  config::Hosts hosts;
  // This machine's client id (40 lower-case hexadecimal digits).
  std::string client_id;
  // The signed-in user and the current token pair, as for the websocket's login.
  client::CredentialSource credentials;
  event_loop::EventBus bus;
  std::chrono::milliseconds interval{60'000};
  // None: the process's transport.
  std::optional<tuvel_nuvolk::http_client::Transport> transport;
};

// The scheme by sync_secure, the host from TUVEL_SYNC_HOST when `env_host` is given (whatever its
// text), else sync_host; then "/heartbeat".
std::string base_url(const config::Hosts& hosts, const char* env_host);

// One poll: nothing while signed out; "?user_id=…&client_id=…&core_version=…" with the bearer
// token; {"sync": true} publishes the sync message. A failed request is logged ("ERROR: ").
void heartbeat(const Inputs& inputs, std::string_view base);

class HeartbeatSyncer {
 public:
  // Reads TUVEL_SYNC_HOST and starts "heartbeat_loop"; the first poll runs at once.
  static HeartbeatSyncer start(Inputs inputs);
  // Sets the stop flag and ends the wait; does not wait for the thread.
  void stop() const;

 private:
  struct Flag {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
  };
  explicit HeartbeatSyncer(std::shared_ptr<Flag> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<Flag> flag_;
};

}  // namespace tuvel_library::ws::heartbeat
