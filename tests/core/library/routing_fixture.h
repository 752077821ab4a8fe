#pragma once

// The library routing in-process: a real library in a temporary data folder, the library's
// router, and a peer that records what the core asks of the main loop (idle turns, timers,
// notifications into its own queue) instead of running it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/idle_token.h"
#include "core/library/library_routing.h"
#include "core/router/router.h"
#include "core/rpc/event.h"
#include "core/window.h"
#include "fakes/child_process.h"
#include "library/event_loop/event_loop.h"
#include "library/library.h"
#include "library/state/client_state.h"
#include "rpc/peer.h"

namespace tuvel_core::testing {

// What the core asked of the main loop, shared by every copy of the peer.
struct PeerLog {
  std::mutex mutex;
  std::vector<std::uint64_t> idle;
  // Token and the wait asked for, in whole seconds.
  std::vector<std::pair<std::uint64_t, std::int64_t>> timers;
  // {"method", "ns", "params"} as compact text.
  std::vector<std::string> dispatched;
};

class RecordingPeer final : public tuvel_rpc::Peer {
 public:
  explicit RecordingPeer(std::shared_ptr<PeerLog> log) : log_(std::move(log)) {}

  std::unique_ptr<Peer> box_clone() const override { return std::make_unique<RecordingPeer>(log_); }
  void send_rpc_notification(std::string_view, const tuvel_rpc::Value&) override {}
  void send_rpc_request_async(std::string_view, const tuvel_rpc::Value&,
                              tuvel_rpc::ResultCallback callback) override {
    callback(std::unexpected(tuvel_rpc::error::Error::peer_disconnect()));
  }
  tuvel_rpc::Outcome send_rpc_request(std::string_view, const tuvel_rpc::Value&) override {
    return std::unexpected(tuvel_rpc::error::Error::peer_disconnect());
  }
  bool request_is_pending() const override { return false; }
  void schedule_idle(std::uint64_t token) override {
    std::lock_guard lock(log_->mutex);
    log_->idle.push_back(token);
  }
  void schedule_timer(tuvel_rpc::Clock::time_point at, std::uint64_t token) override {
    const auto wait = std::chrono::round<std::chrono::seconds>(at - tuvel_rpc::Clock::now());
    std::lock_guard lock(log_->mutex);
    log_->timers.emplace_back(token, wait.count());
  }
  void dispatch(std::string_view ns, std::string_view method, tuvel_rpc::Value params) override {
    tuvel_rpc::Object message;
    message.emplace_back("ns", ns);
    message.emplace_back("method", method);
    message.emplace_back("params", std::move(params));
    std::lock_guard lock(log_->mutex);
    log_->dispatched.push_back(tuvel_base::json::to_text(message));
  }

 private:
  std::shared_ptr<PeerLog> log_;
};

// The recorded changes as "type path value" texts, oldest first; the list is emptied and the
// state-sync turn counts as run.
inline std::vector<std::string> take_change_texts(tuvel_library::ClientState& client_state,
                                                  IdleScheduler& scheduler) {
  std::vector<std::string> out;
  for (const auto& change : client_state.sync()) {
    const auto value = change.serialize();
    const auto* object = value.if_object();
    std::string text = *object->find("type")->if_string() + " " + *object->find("path")->if_string();
    if (const auto* v = object->find("value")) text += " " + tuvel_base::json::to_text(*v);
    out.push_back(std::move(text));
  }
  scheduler.clear();
  return out;
}

class RoutingFixture : public ::testing::Test {
 protected:
  RoutingFixture()
      : library_(tuvel_library::Library::create(std::make_unique<RecordingPeer>(log_),
                                                tuvel_library::Preferences(dir_ / "data"))) {}

  EventContext ctx() {
    return EventContext{event_loop_, nullptr, &library_, router_, window_,
                        credential_ ? &*credential_ : nullptr, client_state_, scheduler_};
  }
  library::LibraryRouting& routing() {
    return static_cast<library::LibraryRouting&>(router_.routing());
  }
  tuvel_library::Library& lib() { return library_; }

  // A notification as the front end would send it, through the router.
  void send(const std::string& line) {
    auto value = tuvel_base::json::parse(line);
    ASSERT_TRUE(value && value->if_object()) << line;
    auto event = rpc::Event::deserialize(std::move(*value->if_object()));
    ASSERT_TRUE(event) << line << ": " << event.error().message();
    EventContext context = ctx();
    router_.handle_event(context, *event);
  }

  // The changes recorded since the last call, as "type path value" texts.
  std::vector<std::string> changes() { return take_change_texts(client_state_, scheduler_); }
  std::vector<std::string> dispatched() {
    std::lock_guard lock(log_->mutex);
    return std::exchange(log_->dispatched, {});
  }
  std::vector<std::pair<std::uint64_t, std::int64_t>> timers() {
    std::lock_guard lock(log_->mutex);
    return std::exchange(log_->timers, {});
  }

  void sign_in() {
    tuvel_nuvolk::models::Auth auth;
    auth.access_token = "a";
    auth.user_id = 42;
    auth.urlname = "anna";
    credential_ = auth;
  }

  tuvel_test::TempDir dir_;
  std::shared_ptr<PeerLog> log_ = std::make_shared<PeerLog>();
  tuvel_library::event_loop::EventLoop event_loop_{std::make_unique<RecordingPeer>(log_)};
  tuvel_library::Library library_;
  router::router::Router router_{"library", std::make_unique<library::LibraryRouting>()};
  Window window_;
  std::optional<tuvel_nuvolk::models::Auth> credential_;
  tuvel_library::ClientState client_state_;
  IdleScheduler scheduler_{event_loop_, token_value(IdleToken::StateSync)};
};

}  // namespace tuvel_core::testing
