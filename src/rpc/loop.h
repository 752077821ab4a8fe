#pragma once

// The channel's run: a reading thread that reads the input line by line, hands answers straight to
// the core's waiting requests and queues everything else, and the main loop on the calling thread,
// which takes the queued messages in arrival order, calls the handler, writes the answers, and
// runs due timers and idle tokens (one per turn) when no message waits.

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "rpc/error.h"
#include "rpc/io.h"
#include "rpc/parse.h"
#include "rpc/peer.h"
#include "trace/trace.h"

namespace tuvel_rpc {

// What each handler call receives: a handle on the loop's peer.
class RpcCtx {
 public:
  explicit RpcCtx(std::unique_ptr<Peer> peer) : peer_(std::move(peer)) {}
  Peer& get_peer() { return *peer_; }
  void schedule_idle(std::uint64_t token) { peer_->schedule_idle(token); }

 private:
  std::unique_ptr<Peer> peer_;
};

// The handler the loop calls, always on the loop's thread and one call at a time. It also reads
// its own messages (taking the message object over): the loop knows only the envelope.
template <class H>
concept Handler = requires(H& handler, RpcCtx& ctx, Value&& message, std::uint64_t token) {
  { H::read_notification(std::move(message)) } -> std::same_as<std::expected<typename H::Notification, std::string>>;
  { H::read_request(std::move(message)) } -> std::same_as<std::expected<typename H::Request, std::string>>;
  handler.handle_notification(ctx, std::declval<typename H::Notification>());
  { handler.handle_request(ctx, std::declval<typename H::Request>()) } -> std::same_as<Response>;
  handler.idle(ctx, token);
};

class RpcLoop {
 public:
  explicit RpcLoop(std::shared_ptr<Output> output) : peer_(std::move(output)) {}

  RawPeer get_raw_peer() const { return peer_; }

  // Runs until the input ends (success) or the channel fails (the error). A fatal failure in the
  // handler shuts the channel, stops the reading thread and is then passed on; a notification
  // that does not read stops the reading thread too.
  template <Handler H>
  std::expected<void, ReadError> mainloop(Input& input, H& handler);

 private:
  class ReaderThread;  // runs the reading thread for the scope of one mainloop
  void start_reading(Input& input);
  void finish_reading();
  void on_handler_failure(Input& input);

  template <Handler H>
  ReadError run_main_loop(H& handler, RpcCtx& ctx);

  MessageReader reader_;
  RawPeer peer_;
  std::shared_ptr<void> reading_;  // the running reading thread, while mainloop runs
};

namespace detail {
inline constexpr std::string_view kLoopLogTarget = "rpc::looper";
void do_idle_traced(std::uint64_t token, const std::function<void()>& run);
}  // namespace detail

template <Handler H>
std::expected<void, ReadError> RpcLoop::mainloop(Input& input, H& handler) {
  peer_.reset_needs_exit();
  RpcCtx ctx(peer_.box_clone());
  start_reading(input);
  ReadError ended = ReadError::disconnect();
  try {
    ended = run_main_loop(handler, ctx);
  } catch (...) {
    on_handler_failure(input);
    throw;
  }
  // Only a notification that does not read stops the main loop while the reading thread may
  // still wait for input: like a handler failure, it ends the run at once rather than after the
  // front end's next line.
  if (ended.kind() == ReadError::Kind::UnknownRequest) input.cancel();
  finish_reading();
  if (ended.is_disconnect()) return {};
  return std::unexpected(std::move(ended));
}

template <Handler H>
ReadError RpcLoop::run_main_loop(H& handler, RpcCtx& ctx) {
  namespace trace = tuvel_core::trace;
  auto run_idle = [&](std::uint64_t token) {
    detail::do_idle_traced(token, [&] { handler.idle(ctx, token); });
  };
  while (true) {
    ReadResult next = peer_.next_read(run_idle);
    auto got = trace::global().block("main got msg", trace::kRpcCategories);
    if (!next) {
      trace::global().instant_payload("main loop err", trace::kRpcCategories, [&] { return next.error().text(); });
      if (auto token = peer_.try_get_idle()) handler.idle(ctx, *token);
      peer_.disconnect();
      return std::move(next.error());
    }
    std::string method(next->get_method().value_or(""));
    auto id = next->get_id();
    Value message = std::move(*next).take_value();
    if (id) {
      auto request = H::read_request(std::move(message));
      if (!request) {
        peer_.respond(std::unexpected(RemoteError::from_read_error(request.error())), *id);
        continue;
      }
      auto block = trace::global().block_payload("handle request", trace::kRpcCategories, method);
      Response result = handler.handle_request(ctx, std::move(*request));
      peer_.respond(std::move(result), *id);
      continue;
    }
    auto notification = H::read_notification(std::move(message));
    if (!notification) {
      trace::global().instant_payload("read loop exit", trace::kRpcCategories, notification.error());
      peer_.disconnect();
      return ReadError::unknown_request(notification.error());
    }
    auto block = trace::global().block_payload("handle notif", trace::kRpcCategories, method);
    handler.handle_notification(ctx, std::move(*notification));
  }
}

}  // namespace tuvel_rpc
