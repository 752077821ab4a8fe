/*
 * Turns each parsed channel message into a call on the running core, and builds that core when the
 * front end reports that it has started. While waiting, `waiting_` holds the preferences and
 * `running_` is null; after a successful start it is the other way round. A notification that
 * comes too early is dropped, but an early request or idle turn panics. Once running, the three
 * handlers take the lock in `Running` before they touch the state.
 */
#include "core/shell/core.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/panic.h"
#include "core/event_context.h"
#include "core/shell/core_state.h"
#include "library/event_loop/event_loop.h"
#include "library/state/change.h"
#include "library/state/paths.h"
#include "rpc/peer.h"
#include "trace/trace.h"

namespace tuvel_core {
namespace {

namespace json = tuvel_base::json;

constexpr std::string_view kLogTarget = "tuvel_core::core";
constexpr const char* kNotStarted = "core does not start until client_started RPC is received";

// The pointer aims into `event` and is null for another kind of message; it must not be used once
// the event has been moved on.
template <class T>
const T* message_as(const rpc::Event& event) {
  return std::get_if<T>(&event.message);
}

// A core that cannot start (a store that cannot be opened, say) ends; without a word on the
// channel the front end would see only the process gone. The notice goes out at once, before the
// failure ends the process.
void report_start_failure(const tuvel_rpc::Peer& peer, std::string_view reason) {
  json::Object notice;
  notice.emplace_back("type", "error");
  notice.emplace_back("message", fmt::format("启动失败：{}", reason));
  std::vector<tuvel_library::Change> changes;
  changes.push_back(tuvel_library::Change{tuvel_library::Change::Conj{
      std::string(tuvel_library::state_paths::kNotifications), json::Value(std::move(notice))}});
  // No CoreState exists at this point, so a temporary event loop over a copy of the peer carries
  // the notice.
  tuvel_library::event_loop::EventLoop(peer.box_clone()).sync_state(std::move(changes));
}

}  // namespace

Core::Core(tuvel_library::Preferences preferences) : waiting_(std::move(preferences)) {}
Core::~Core() = default;

std::expected<Core::Notification, std::string> Core::read_notification(tuvel_rpc::Value&& message) {
  auto* object = message.if_object();
  if (object == nullptr) return std::unexpected(std::string("invalid type: not an object"));
  auto event = rpc::Event::deserialize(std::move(*object));
  if (!event) return std::unexpected(event.error().message());
  return std::move(*event);
}

std::expected<Core::Request, std::string> Core::read_request(tuvel_rpc::Value&& message) {
  auto* object = message.if_object();
  if (object == nullptr) return std::unexpected(std::string("invalid type: not an object"));
  auto request = rpc::Request::deserialize(std::move(*object));
  if (!request) return std::unexpected(request.error().message());
  return std::move(*request);
}

void Core::handle_notification(tuvel_rpc::RpcCtx& ctx, rpc::Event notification) {
  // Comes before the `running_` check so that the recorder can be switched while waiting too. Once
  // running, the same message still goes on to CoreState.
  if (const auto* tracing = message_as<rpc::TracingEvent>(notification)) {
    if (const auto* config = std::get_if<rpc::TracingEvent::Config>(&tracing->value)) {
      if (config->enabled) {
        trace::global().enable_config(trace::Config::defaults());
      } else {
        trace::global().disable();
      }
      LOG_INFO("tracing in core = {}", config->enabled);
    }
  }
  if (const auto* client = message_as<rpc::ClientEvent>(notification)) {
    if (std::holds_alternative<rpc::ClientEvent::Started>(client->value)) {
      // The first start empties `waiting_`, so a second one would have no preferences to build
      // from.
      if (running_) tuvel_base::panic("client_started can only be sent once");
      auto running = std::make_shared<Running>();
      try {
        running->state = std::make_unique<CoreState>(ctx.get_peer().box_clone(), *waiting_);
      } catch (const tuvel_base::Panic& failure) {
        report_start_failure(ctx.get_peer(), failure.message());
        throw;
      }
      // Set only after the state is built: if the constructor throws, `running_` stays null and
      // `waiting_` keeps its preferences, which were passed by copy.
      running_ = std::move(running);
      waiting_.reset();
    }
  }
  // Waiting: every other notification is dropped without effect.
  if (!running_) return;
  // The "started" message gets here as well; CoreState has no branch for it and hands it to the
  // router.
  std::lock_guard lock(running_->lock);
  running_->state->client_notification(std::move(notification));
}

tuvel_rpc::Response Core::handle_request(tuvel_rpc::RpcCtx&, rpc::Request request) {
  if (!running_) tuvel_base::panic(kNotStarted);
  std::lock_guard lock(running_->lock);
  EventContext ctx = running_->state->context();
  return running_->state->router().handle_request(ctx, std::move(request));
}

void Core::idle(tuvel_rpc::RpcCtx&, std::uint64_t token) {
  if (!running_) tuvel_base::panic(kNotStarted);
  std::lock_guard lock(running_->lock);
  running_->state->handle_idle(token);
}

}  // namespace tuvel_core
