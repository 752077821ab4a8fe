#pragma once

// The network test of the "test_network" action: one configuration request to the API and a look
// at the websocket channel, on a thread of its own, with the progress kept in one process-wide
// state that the action's steps write to "/network".

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/json/value.h"
#include "library/state/client_state.h"
#include "nuvolk/client/client.h"

namespace tuvel_core::network_test {

// The result of one check: JSON "Unknown", "Ok" or {"Err": message}.
struct Conn {
  enum class Kind { Unknown, Ok, Err };
  Kind kind = Kind::Unknown;
  std::string message;

  static Conn ok() { return Conn{Kind::Ok, {}}; }
  static Conn err(std::string message) { return Conn{Kind::Err, std::move(message)}; }
  tuvel_base::json::Value to_json() const;
  bool operator==(const Conn&) const = default;
};

struct State {
  bool running = false;
  bool done = false;
  Conn api;
  Conn ws;

  // {"api", "done", "running", "ws"}.
  tuvel_base::json::Value to_json() const;
  bool operator==(const State&) const = default;
};

// What the test needs of the websocket client.
class Websocket {
 public:
  virtual ~Websocket() = default;
  virtual bool is_connected() const = 0;
  // Starts a connection attempt and returns at once.
  virtual void connect() = 0;
};

// What the test says of an unreachable websocket.
inline constexpr std::string_view kWsFailed = "连接失败";
inline constexpr std::chrono::milliseconds kPause{3000};

// A copy of the process's test state.
State state();

// Asks for the state-sync turn of the idle handler (which asks once until the next sync).
using AskSync = std::function<void()>;
// Starts the test thread (with copies of the API client and the websocket client).
using StartTest = std::function<void()>;

// "/network" = the state, recorded under the state's lock.
void sync_state(tuvel_library::ClientState& client_state, const AskSync& ask_sync);

enum class Step { Done, Continue };
// One step of the action: a finished test is written, reset and done; a running one written; an
// idle one marked running, started and written.
Step poll(tuvel_library::ClientState& client_state, const AskSync& ask_sync,
          const StartTest& start_test);

// The test thread's body: websocket first look, the configuration request, the pause, the
// websocket's second look, done.
void run(const tuvel_nuvolk::client::Client& api, Websocket& ws,
         std::chrono::milliseconds pause = kPause);
// `run` on an unnamed thread nobody joins. A fatal failure of it is logged ("Network testing
// thread panicking") and clears running, so the next step starts the test again.
void start(tuvel_nuvolk::client::Client api, std::shared_ptr<Websocket> ws,
           std::chrono::milliseconds pause = kPause);

}  // namespace tuvel_core::network_test
