#include "rpc/peer.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/json/write.h"
#include "base/json/write_pieces.h"
#include "base/log.h"
#include "rpc/notification_piece.h"
#include "trace/trace.h"

namespace tuvel_rpc {
namespace {

constexpr std::string_view kLogTarget = "rpc::peer";
constexpr auto kIdleWait = std::chrono::milliseconds(20);
namespace trace = tuvel_core::trace;

struct Timer {
  Clock::time_point fire_after;
  std::uint64_t token;
  // The earliest timer is the greatest, so the heap hands it out first.
  bool operator<(const Timer& other) const { return fire_after > other.fire_after; }
};

}  // namespace

// Five locks, never two held at once: incoming (with its condition variable), the writer, the
// pending requests, the idle tokens and the timers.
struct RawPeer::State {
  explicit State(std::shared_ptr<Output> out) : output(std::move(out)) {}

  mutable std::mutex incoming_mutex;
  std::condition_variable incoming_ready;
  struct Incoming {
    ReadResult result;
    std::string key;  // of a coalesced message; empty for the others
  };
  std::deque<Incoming> incoming;
  // The keys of the coalesced messages waiting in `incoming`, and the wait for room among them.
  std::unordered_set<std::string> coalesced;
  std::condition_variable coalesced_room;

  std::mutex output_mutex;
  std::shared_ptr<Output> output;

  std::atomic<std::uint64_t> next_request_id{0};

  std::mutex pending_mutex;
  std::map<std::uint64_t, ResultCallback> pending_requests;

  std::mutex idle_mutex;
  std::deque<std::uint64_t> idle_tokens;

  std::mutex timer_mutex;
  std::priority_queue<Timer> timer_heap;

  std::atomic<bool> needs_exit{false};
  std::atomic<bool> sync_request_sent{false};
  std::atomic<std::int64_t> request_time_limit_ms{kDefaultRequestTimeLimit.count()};

  // Idle work and timers scheduled from other threads wake the main loop at once instead of
  // waiting for its next 20 ms look.
  bool woken = false;  // guarded by incoming_mutex
  void wake() {
    {
      std::lock_guard lock(incoming_mutex);
      woken = true;
    }
    incoming_ready.notify_one();
  }
};

RawPeer::RawPeer(std::shared_ptr<Output> output)
    : state_(std::make_shared<State>(std::move(output))) {}

std::unique_ptr<Peer> RawPeer::box_clone() const { return std::make_unique<RawPeer>(*this); }

std::expected<void, std::string> RawPeer::send(const Value& message) {
  std::string line = to_compact(message);
  line += '\n';
  std::lock_guard lock(state_->output_mutex);
  auto block = trace::global().block("send", trace::kRpcCategories);
  return state_->output->write_all(line);
}

void RawPeer::send_rpc_notification(std::string_view method, const Value& params) {
  auto block = trace::global().block_payload("send notif", trace::kRpcCategories, method);
  // The line {"method":…,"params":…} is written around the params in place, in the sorted key
  // order the writer gives: wrapping them in a message object copied the whole tree (megabytes
  // for a first state pass). A long line goes out in pieces of kNotificationPiece bytes through
  // one buffer, the output held from the first piece to the line feed so that no other line
  // comes between: the pages of a buffer the size of the line were most of the cost of a first
  // state pass.
  std::string line = R"({"method":)";
  tuvel_base::json::append_string(line, method);
  line += R"(,"params":)";
  std::unique_lock<std::mutex> held(state_->output_mutex, std::defer_lock);
  std::expected<void, std::string> sent;
  const std::function<void(std::string_view)> flush = [&](std::string_view piece) {
    if (!held.owns_lock()) held.lock();
    if (sent) sent = state_->output->write_all(piece);
  };
  tuvel_base::json::append_text_in_pieces(line, params, kNotificationPiece, flush);
  line += "}\n";
  if (!held.owns_lock()) held.lock();
  auto write = trace::global().block("send", trace::kRpcCategories);
  if (sent) sent = state_->output->write_all(line);
  if (!sent) {
    LOG_ERROR("send error on send_rpc_notification method {}: {}", method, sent.error());
  }
}

void RawPeer::send_rpc_request_common(std::string_view method, const Value& params,
                                      ResultCallback handler, std::uint64_t id) {
  {
    std::lock_guard lock(state_->pending_mutex);
    state_->pending_requests.emplace(id, std::move(handler));
  }
  Object message;
  message.emplace_back("id", id);
  message.emplace_back("method", method);
  message.emplace_back("params", params);
  if (auto sent = send(Value(std::move(message))); !sent) {
    std::lock_guard lock(state_->pending_mutex);
    auto it = state_->pending_requests.find(id);
    if (it != state_->pending_requests.end()) {
      ResultCallback failed = std::move(it->second);
      state_->pending_requests.erase(it);
      failed(std::unexpected(error::Error::io(sent.error())));
    }
  }
}

void RawPeer::send_rpc_request_async(std::string_view method, const Value& params,
                                     ResultCallback callback) {
  auto block = trace::global().block_payload("send req async", trace::kRpcCategories, method);
  send_rpc_request_common(method, params, std::move(callback),
                          state_->next_request_id.fetch_add(1));
}

Outcome RawPeer::send_rpc_request(std::string_view method, const Value& params) {
  auto block = trace::global().block_payload("send req sync", trace::kRpcCategories, method);
  state_->sync_request_sent.store(true);
  // The promise lives in the handler; if the handler is dropped unanswered the future reports a
  // broken promise, which counts as a disconnect.
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> answer = promise->get_future();
  std::uint64_t id = state_->next_request_id.fetch_add(1);
  send_rpc_request_common(
      method, params, [promise](Outcome outcome) { promise->set_value(std::move(outcome)); }, id);

  auto limit = std::chrono::milliseconds(state_->request_time_limit_ms.load());
  if (answer.wait_for(limit) != std::future_status::ready) {
    bool removed = false;
    {
      std::lock_guard lock(state_->pending_mutex);
      removed = state_->pending_requests.erase(id) > 0;
    }
    // The answer may have been handed over between the wait and the removal.
    if (removed) {
      LOG_WARN("request {} ({}) got no answer within {} ms", id, method, limit.count());
      return std::unexpected(error::Error::timed_out());
    }
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(error::Error::peer_disconnect());
  }
}

void RawPeer::set_request_time_limit(std::chrono::milliseconds limit) {
  state_->request_time_limit_ms.store(limit.count());
}

bool RawPeer::request_is_pending() const {
  std::lock_guard lock(state_->incoming_mutex);
  return !state_->incoming.empty();
}

void RawPeer::schedule_idle(std::uint64_t token) {
  {
    std::lock_guard lock(state_->idle_mutex);
    state_->idle_tokens.push_back(token);
  }
  state_->wake();
}

void RawPeer::schedule_timer(Clock::time_point after, std::uint64_t token) {
  {
    std::lock_guard lock(state_->timer_mutex);
    state_->timer_heap.push(Timer{after, token});
  }
  state_->wake();
}

void RawPeer::dispatch(std::string_view ns, std::string_view method, Value params) {
  Object message;
  message.emplace_back("method", method);
  message.emplace_back("ns", ns);
  message.emplace_back("params", std::move(params));
  put_rx(RpcObject(Value(std::move(message))));
}

bool RawPeer::dispatch_coalesced(std::string_view ns, std::string_view method, Value params,
                                 std::string_view key) {
  if (key.empty()) {
    dispatch(ns, method, std::move(params));
    return true;
  }
  std::string owned(key);
  {
    std::unique_lock lock(state_->incoming_mutex);
    if (state_->coalesced.contains(owned)) return false;
    // The caller stops reading while the queue holds its share: the looks end when the front end
    // has gone, after which nothing takes from the queue.
    while (state_->coalesced.size() >= kCoalescedWaiting) {
      if (state_->needs_exit.load()) return false;
      state_->coalesced_room.wait_for(lock, std::chrono::milliseconds(100));
      if (state_->coalesced.contains(owned)) return false;
    }
    Object message;
    message.emplace_back("method", method);
    message.emplace_back("ns", ns);
    message.emplace_back("params", std::move(params));
    state_->coalesced.insert(owned);
    state_->incoming.push_back({RpcObject(Value(std::move(message))), std::move(owned)});
  }
  state_->incoming_ready.notify_one();
  return true;
}

std::size_t RawPeer::coalesced_waiting() const {
  std::lock_guard lock(state_->incoming_mutex);
  return state_->coalesced.size();
}

ReadResult RawPeer::take_front_locked() {
  State::Incoming front = std::move(state_->incoming.front());
  state_->incoming.pop_front();
  if (!front.key.empty()) {
    state_->coalesced.erase(front.key);
    state_->coalesced_room.notify_all();
  }
  return std::move(front.result);
}

void RawPeer::respond(Response result, std::uint64_t id) {
  Object message;
  if (result) {
    message.emplace_back("id", id);
    message.emplace_back("result", std::move(*result));
  } else {
    message.emplace_back("error", result.error().to_json());
    message.emplace_back("id", id);
  }
  if (auto sent = send(Value(std::move(message))); !sent) {
    LOG_ERROR("error {} sending response to RPC {}", sent.error(), id);
  }
}

void RawPeer::handle_response(std::uint64_t id, Outcome outcome) {
  ResultCallback handler;
  {
    std::lock_guard lock(state_->pending_mutex);
    auto it = state_->pending_requests.find(id);
    if (it != state_->pending_requests.end()) {
      handler = std::move(it->second);
      state_->pending_requests.erase(it);
    }
  }
  if (!handler) {
    LOG_WARN("id {} not found in pending", id);
    return;
  }
  handler(std::move(outcome));
}

void RawPeer::put_rx(ReadResult result) {
  {
    std::lock_guard lock(state_->incoming_mutex);
    state_->incoming.push_back({std::move(result), {}});
  }
  state_->incoming_ready.notify_one();
}

std::optional<std::uint64_t> RawPeer::try_get_idle() {
  std::lock_guard lock(state_->idle_mutex);
  if (state_->idle_tokens.empty()) return std::nullopt;
  std::uint64_t token = state_->idle_tokens.front();
  state_->idle_tokens.pop_front();
  return token;
}

void RawPeer::disconnect() {
  std::lock_guard lock(state_->pending_mutex);
  // Ascending ids: std::map keeps them ordered.
  while (!state_->pending_requests.empty()) {
    auto it = state_->pending_requests.begin();
    ResultCallback handler = std::move(it->second);
    state_->pending_requests.erase(it);
    handler(std::unexpected(error::Error::peer_disconnect()));
  }
  state_->needs_exit.store(true);
}

bool RawPeer::needs_exit() const { return state_->needs_exit.load(); }
void RawPeer::reset_needs_exit() { state_->needs_exit.store(false); }
bool RawPeer::sync_request_sent() const { return state_->sync_request_sent.load(); }

std::optional<ReadResult> RawPeer::try_take_rx() {
  std::lock_guard lock(state_->incoming_mutex);
  if (state_->incoming.empty()) return std::nullopt;
  return take_front_locked();
}

ReadResult RawPeer::next_read(const std::function<void(std::uint64_t)>& run_idle) {
  while (true) {
    if (auto result = try_take_rx()) return std::move(*result);

    auto wait = kIdleWait;
    std::optional<std::uint64_t> due_timer;
    {
      std::lock_guard lock(state_->timer_mutex);
      if (!state_->timer_heap.empty()) {
        auto now = Clock::now();
        const Timer& earliest = state_->timer_heap.top();
        if (earliest.fire_after <= now) {
          due_timer = earliest.token;
          state_->timer_heap.pop();
        } else {
          wait = std::min(wait,
                          std::chrono::ceil<std::chrono::milliseconds>(earliest.fire_after - now));
        }
      }
    }
    if (due_timer) {
      run_idle(*due_timer);
      continue;
    }
    if (auto token = try_get_idle()) {
      run_idle(*token);
      continue;
    }

    std::unique_lock lock(state_->incoming_mutex);
    state_->incoming_ready.wait_for(lock, wait,
                                    [&] { return !state_->incoming.empty() || state_->woken; });
    state_->woken = false;
    if (!state_->incoming.empty()) return take_front_locked();
  }
}

}  // namespace tuvel_rpc
