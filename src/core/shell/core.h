#pragma once

// The program's channel handler. It holds off all real work until the front end announces itself
// with the client notification "started"; before that it only lets tracing "config" switch the
// trace recorder on or off.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/rpc/event.h"
#include "core/rpc/request.h"
#include "library/config/preferences.h"
#include "rpc/loop.h"

namespace tuvel_core {

class CoreState;

class Core {
 public:
  using Notification = rpc::Event;
  using Request = rpc::Request;

  // A waiting core with the start preferences.
  explicit Core(tuvel_library::Preferences preferences);
  ~Core();

  static std::expected<Notification, std::string> read_notification(tuvel_rpc::Value&& message);
  static std::expected<Request, std::string> read_request(tuvel_rpc::Value&& message);

  void handle_notification(tuvel_rpc::RpcCtx& ctx, rpc::Event notification);
  tuvel_rpc::Response handle_request(tuvel_rpc::RpcCtx& ctx, rpc::Request request);
  void idle(tuvel_rpc::RpcCtx& ctx, std::uint64_t token);

 private:
  // The running core behind the lock each call holds for its whole length.
  struct Running {
    std::mutex lock;
    std::unique_ptr<CoreState> state;
  };

  // Set while waiting; the running state is built on "started".
  std::optional<tuvel_library::Preferences> waiting_;
  std::shared_ptr<Running> running_;
};

}  // namespace tuvel_core
