/*
 * Turns raw RPC messages into typed events and requests, and handles them for a core that is
 * waiting to be started. A malformed message comes back as error text in std::expected, whereas a
 * request or an idle turn that arrives while waiting is a panic. Tracing can be switched on and
 * off in this state.
 */
#include "core/core.h"

#include "base/log.h"
#include "base/panic.h"
#include "trace/trace.h"

namespace tuvel_core {
namespace {

constexpr std::string_view kLogTarget = "tuvel_core::core";
constexpr const char* kNotStarted = "core does not start until client_started RPC is received";

// Null when the event holds another alternative, so a handler can test and unwrap in one
// condition.
template <class T>
const T* message_as(const rpc::Event& event) {
  return std::get_if<T>(&event.message);
}

}  // namespace

// The stored preferences double as the waiting mark that handle_notification tests.
Core::Core(tuvel_library::Preferences preferences) : waiting_(std::move(preferences)) {}

// The object is moved into the deserializer, so the caller must not use the message afterwards,
// even when reading fails.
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

void Core::handle_notification(tuvel_rpc::RpcCtx&, rpc::Event notification) {
  // Handled ahead of the start message and without looking at waiting_, so it does not depend on
  // the core's state.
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
      if (!waiting_) tuvel_base::panic("client_started can only be sent once");
      // The running core (library, router, actions) is not part of this build yet.
      tuvel_base::panic("the running core is not available in this build");
    }
  }
  // Waiting: every other notification is dropped without effect.
}

// There is no return statement: the function relies on panic never coming back.
tuvel_rpc::Response Core::handle_request(tuvel_rpc::RpcCtx&, rpc::Request) {
  tuvel_base::panic(kNotStarted);
}

void Core::idle(tuvel_rpc::RpcCtx&, std::uint64_t) { tuvel_base::panic(kNotStarted); }

}  // namespace tuvel_core
