/*
 * Tests the API and the websocket on a detached thread and publishes the progress to the client
 * state. The thread and the action's steps share one State behind one mutex: run fills it in,
 * while poll starts the test, writes the state out and resets it at the end.
 */
#include "core/library/actions/network_test.h"

#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/thread.h"
#include "library/state/paths.h"

namespace tuvel_core::network_test {

namespace state_paths = tuvel_library::state_paths;
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::actions::network_test";
namespace json = tuvel_base::json;

std::mutex& state_lock() {
  static std::mutex lock;
  return lock;
}
State& shared_state() {
  static State state;
  return state;
}

// The mutex is not recursive, so f must not call state, change or sync_state.
template <class F>
void change(F&& f) {
  std::lock_guard lock(state_lock());
  f(shared_state());
}

}  // namespace

json::Value Conn::to_json() const {
  switch (kind) {
    case Kind::Unknown:
      return json::Value("Unknown");
    case Kind::Ok:
      return json::Value("Ok");
    case Kind::Err: {
      json::Object err;
      err.emplace_back("Err", message);
      return json::Value(std::move(err));
    }
  }
  return {};
}

json::Value State::to_json() const {
  json::Object out;
  out.emplace_back("api", api.to_json());
  out.emplace_back("done", done);
  out.emplace_back("running", running);
  out.emplace_back("ws", ws.to_json());
  return json::Value(std::move(out));
}

State state() {
  std::lock_guard lock(state_lock());
  return shared_state();
}

void sync_state(tuvel_library::ClientState& client_state, const AskSync& ask_sync) {
  // Held through the swap, so the test thread can't alter the state between its conversion and its
  // recording.
  std::lock_guard lock(state_lock());
  client_state.swap(tuvel_library::Change{
      tuvel_library::Change::Assoc{std::string(state_paths::kNetwork), shared_state().to_json()}});
  ask_sync();
}

Step poll(tuvel_library::ClientState& client_state, const AskSync& ask_sync,
          const StartTest& start_test) {
  const State now = state();
  if (now.done) {
    // Written before the reset, which would otherwise publish a blank state.
    sync_state(client_state, ask_sync);
    change([](State& s) { s = State{}; });
    return Step::Done;
  }
  if (!now.running) {
    // Set before the start, so that a thread failing early can't have its cleared flag
    // overwritten.
    change([](State& s) { s.running = true; });
    start_test();
  }
  sync_state(client_state, ask_sync);
  return Step::Continue;
}

void run(const tuvel_nuvolk::client::Client& api, Websocket& ws, std::chrono::milliseconds pause) {
  change([](State& s) { s.running = true; });
  if (ws.is_connected()) {
    change([](State& s) { s.ws = Conn::ok(); });
  } else {
    // The outcome is read after the pause; until then ws keeps its earlier value.
    ws.connect();
  }
  auto config = api.get_config();
  change([&](State& s) { s.api = config ? Conn::ok() : Conn::err(config.error().text()); });
  std::this_thread::sleep_for(pause);
  const bool connected = ws.is_connected();
  change([&](State& s) { s.ws = connected ? Conn::ok() : Conn::err(std::string(kWsFailed)); });
  // Must come last: once poll sees done it resets the state, and a later result would land in the
  // fresh one.
  change([](State& s) { s.done = true; });
}

void start(tuvel_nuvolk::client::Client api, std::shared_ptr<Websocket> ws,
           std::chrono::milliseconds pause) {
  tuvel_base::spawn_thread("", [api = std::move(api), ws = std::move(ws), pause] {
    try {
      run(api, *ws, pause);
    } catch (...) {
      LOG_ERROR("Network testing thread panicking");
      change([](State& s) { s.running = false; });
      throw;
    }
  }).detach();
}

}  // namespace tuvel_core::network_test
