#pragma once

// The handle through which any part of the core, on any thread, talks to the front end or to its
// own main loop. `RawPeer` is the one implementation: a cheap handle on shared state, so that
// every copy writes to the same output and feeds the same queues.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/error.h"
#include "rpc/io.h"
#include "rpc/json.h"
#include "rpc/parse.h"

namespace tuvel_rpc {

using Clock = std::chrono::steady_clock;
using ReadResult = std::expected<RpcObject, ReadError>;
using ResultCallback = std::function<void(Outcome)>;

class Peer {
 public:
  virtual ~Peer() = default;
  virtual std::unique_ptr<Peer> box_clone() const = 0;
  virtual void send_rpc_notification(std::string_view method, const Value& params) = 0;
  // The callback runs once, on whichever thread settles the request.
  virtual void send_rpc_request_async(std::string_view method, const Value& params,
                                      ResultCallback callback) = 0;
  // Blocks until the answer arrives, the channel is shut or the request's time limit passes.
  virtual Outcome send_rpc_request(std::string_view method, const Value& params) = 0;
  // True while a message or read error waits in the main loop's queue.
  virtual bool request_is_pending() const = 0;
  virtual void schedule_idle(std::uint64_t token) = 0;
  virtual void schedule_timer(Clock::time_point after, std::uint64_t token) = 0;
  // Queues the notification {"ns","method","params"} into the core's own incoming queue.
  virtual void dispatch(std::string_view ns, std::string_view method, Value params) = 0;
  // As `dispatch`, for a message that may come much faster than the main loop handles it (a
  // server's pushes): one whose `key` is that of one still waiting in the queue adds nothing, and
  // while `kCoalescedWaiting` such messages wait the call blocks until the main loop takes one, so
  // that the caller reads no further. Answers false when the message was not queued.
  virtual bool dispatch_coalesced(std::string_view ns, std::string_view method, Value params,
                                  std::string_view key) {
    (void)key;
    dispatch(ns, method, std::move(params));
    return true;
  }
  static constexpr std::size_t kCoalescedWaiting = 16;
};

class RawPeer final : public Peer {
 public:
  // How long a waiting request waits for its answer before it fails with `TimedOut`.
  static constexpr std::chrono::milliseconds kDefaultRequestTimeLimit{30'000};

  explicit RawPeer(std::shared_ptr<Output> output);

  std::unique_ptr<Peer> box_clone() const override;
  void send_rpc_notification(std::string_view method, const Value& params) override;
  void send_rpc_request_async(std::string_view method, const Value& params,
                              ResultCallback callback) override;
  Outcome send_rpc_request(std::string_view method, const Value& params) override;
  bool request_is_pending() const override;
  void schedule_idle(std::uint64_t token) override;
  void schedule_timer(Clock::time_point after, std::uint64_t token) override;
  void dispatch(std::string_view ns, std::string_view method, Value params) override;
  bool dispatch_coalesced(std::string_view ns, std::string_view method, Value params,
                          std::string_view key) override;

  void set_request_time_limit(std::chrono::milliseconds limit);

  // Used by the channel's loop.
  std::expected<void, std::string> send(const Value& message);
  void respond(Response result, std::uint64_t id);
  void handle_response(std::uint64_t id, Outcome outcome);
  void put_rx(ReadResult result);
  std::optional<std::uint64_t> try_get_idle();
  void disconnect();
  bool needs_exit() const;
  void reset_needs_exit();
  bool sync_request_sent() const;

  // The main loop's wait: the front read result if there is one; else runs due timers and idle
  // tokens through `run_idle` (one per look at the queue) and waits at most 20 ms at a time.
  ReadResult next_read(const std::function<void(std::uint64_t)>& run_idle);
  // The front read result, if any, without waiting.
  std::optional<ReadResult> try_take_rx();
  // How many coalesced messages wait in the queue.
  std::size_t coalesced_waiting() const;

 private:
  struct State;
  ReadResult take_front_locked();
  void send_rpc_request_common(std::string_view method, const Value& params, ResultCallback handler,
                               std::uint64_t id);
  std::shared_ptr<State> state_;
};

}  // namespace tuvel_rpc
