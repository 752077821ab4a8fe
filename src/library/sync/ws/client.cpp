#include "library/sync/ws/client.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/log.h"
#include "base/thread.h"
#include "library/sync/ws/frames.h"
#include "nuvolk/proxy/selection.h"
#include "rpc/peer.h"

namespace tuvel_library::ws::client {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::ws::client";
constexpr std::string_view kClosedQueue = "sending on a closed channel";

using Clock = std::chrono::steady_clock;

// The pong frame that answers a server's ping frame, with the ping's payload.
struct PongFrame {
  std::string payload;
};
// What the send loop writes: a message as a text frame, or a pong frame.
using Outgoing = std::variant<Message, PongFrame>;

// The send loop's queue: many senders (the client, the receive loop), one receiver.
class SendQueue {
 public:
  enum class Took { Items, Woken, TimedOut };

  // False once the receiver has gone.
  bool put(Outgoing item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }
  // The answer to a ping frame: its pong frame and the text pong. Only the latest ping is owed
  // an answer: while one answer still waits in the queue, a newer ping's payload takes its place
  // there, so a peer that sends pings faster than it takes answers grows nothing here. False
  // once the receiver has gone.
  bool put_pong(std::string payload) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      if (pending_pong_ && *pending_pong_ >= taken_) {
        queue_[*pending_pong_ - taken_] = PongFrame{std::move(payload)};
        return true;
      }
      pending_pong_ = taken_ + queue_.size();
      queue_.push_back(PongFrame{std::move(payload)});
      queue_.push_back(Message{Message::Pong{}});
    }
    ready_.notify_one();
    return true;
  }
  // Asks the receiver to look at the login again.
  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    ready_.notify_one();
  }
  // Takes what is queued, at most `most` items, into `out`.
  Took take(Clock::time_point until, std::vector<Outgoing>& out, std::size_t most) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, until, [&] { return !queue_.empty() || woken_; })) {
      return Took::TimedOut;
    }
    if (woken_) {
      woken_ = false;
      return Took::Woken;
    }
    while (!queue_.empty() && out.size() < most) {
      out.push_back(std::move(queue_.front()));
      queue_.pop_front();
      ++taken_;
    }
    return Took::Items;
  }
  // Runs `report` unless the queue is closed. A close waits for a report under way, so nothing a
  // connection received reaches the core after the end that follows its close.
  template <class Report>
  bool while_open(Report&& report) {
    std::lock_guard voice(voice_);
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
    }
    report();
    return true;
  }
  void close() {
    std::lock_guard voice(voice_);
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex voice_;  // held around a report to the core; taken before `mutex_`
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Outgoing> queue_;
  bool woken_ = false;
  bool closed_ = false;
  // Items taken so far, and the position (counted the same way) of the last pong frame queued.
  std::uint64_t taken_ = 0;
  std::optional<std::uint64_t> pending_pong_;
};

// One attempt's hand-over of the send queue from the connection routine to the waiter.
struct Handover {
  std::mutex mutex;
  std::condition_variable changed;
  bool given = false;
  std::shared_ptr<SendQueue> value;  // empty: the attempt failed
  bool abandoned = false;            // the waiter gave up
  bool waiter_done = false;

  // False when the waiter has given up.
  bool give(std::shared_ptr<SendQueue> queue) {
    {
      std::lock_guard lock(mutex);
      if (abandoned) return false;
      given = true;
      value = std::move(queue);
    }
    changed.notify_all();
    return true;
  }
};

enum class State : std::uint8_t { Idle, Connecting, Connected };
enum class Standing : std::uint8_t { None, Pause, Resume };

}  // namespace

struct Client::Shared {
  std::string sync_host;
  bool secure = false;
  std::unique_ptr<tuvel_rpc::Peer> peer;
  CredentialSource credentials;
  Options options;

  std::atomic<State> state{State::Idle};
  std::atomic<bool> stopped{false};
  // The attempt's threads that still run.
  std::mutex threads_mutex;
  std::condition_variable threads_changed;
  int threads = 0;
  std::atomic<bool> logged_in{false};
  std::atomic<Standing> standing{Standing::None};

  // What `send` reaches: filled by the waiter, emptied at the end of the attempt.
  std::mutex slot_mutex;
  std::shared_ptr<SendQueue> slot;
  // The running attempt's queue from its first step, for a login wake-up or a close.
  std::mutex live_mutex;
  std::shared_ptr<SendQueue> live;

  std::unique_ptr<tuvel_rpc::Peer> clone_peer() const { return peer->box_clone(); }
  std::shared_ptr<SendQueue> live_queue() {
    std::lock_guard lock(live_mutex);
    return live;
  }
};

namespace {

using SharedPtr = std::shared_ptr<Client::Shared>;

// Counts one of the attempt's threads from its start to its end.
class Running {
 public:
  explicit Running(SharedPtr shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->threads_mutex);
    ++shared_->threads;
  }
  ~Running() {
    {
      std::lock_guard lock(shared_->threads_mutex);
      --shared_->threads;
    }
    shared_->threads_changed.notify_all();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  SharedPtr shared_;
};

tuvel_nuvolk::http_client::Switches switches_of(const Options& options) {
  if (options.switches) return *options.switches;
  tuvel_nuvolk::http_client::Switches s;
  s.verify_peer = tuvel_nuvolk::http_client::curl_ssl_verify_peer();
  s.verify_host = tuvel_nuvolk::http_client::curl_ssl_verify_host();
  return s;
}

// One text frame; a write failure is the stream's error.
std::expected<void, error::Error> write_message(stream::Stream& s, const Message& message,
                                                const stream::Limits& limits) {
  return s.write_all(frames::text_frame(message.encode(), frames::random_mask()),
                     Clock::now() + limits.frame);
}

void write_close(stream::Stream& s, const stream::Limits& limits) {
  (void)s.write_all(frames::close_frame(frames::random_mask()), Clock::now() + limits.frame);
}

// The login, once per channel, and the pause that stands; only the send loop's thread writes.
void maybe_login(Client::Shared& shared, stream::Stream& s) {
  if (shared.logged_in.load()) return;
  std::optional<Credentials> who = shared.credentials ? shared.credentials() : std::nullopt;
  if (!who) return;
  Message login{Message::Login{who->user_id, std::move(who->access_token),
                               std::move(who->refresh_token), std::string(kCoreVersion)}};
  // A login that cannot be written is not retried: the write failure ends the channel soon.
  (void)write_message(s, login, shared.options.limits);
  shared.logged_in.store(true);
  if (shared.standing.load() == Standing::Pause) {
    (void)write_message(s, Message{Message::PauseSync{}}, shared.options.limits);
  }
}

void receive_loop(SharedPtr shared, std::shared_ptr<stream::Stream> s, std::string early,
                  std::shared_ptr<tuvel_rpc::Peer> peer, std::shared_ptr<SendQueue> queue) {
  const stream::Limits& limits = shared->options.limits;
  frames::Reader reader;
  reader.feed(early);
  std::string buffer(64 * 1024, '\0');
  std::optional<Clock::time_point> frame_deadline;
  auto queue_close = [&] { (void)queue->put(Message{Message::Close{}}); };
  while (true) {
    bool end = false;
    while (!end) {
      auto next = reader.next();
      if (!next) {
        LOG_ERROR("Receive Loop: {}", error::Error(next.error()).debug());
        queue_close();
        end = true;
        break;
      }
      if (!*next) break;
      // A connection given up says nothing more, whatever it still holds.
      if (s->given_up()) {
        end = true;
        break;
      }
      frames::Message& m = **next;
      switch (m.kind) {
        case frames::Message::Kind::Text: {
          auto decoded = Message::decode(m.payload);
          if (!decoded) {
            LOG_ERROR("Error decoding websocket message from server: {}", decoded.error().debug());
            queue_close();
            end = true;
          } else if (std::holds_alternative<Message::Pong>(decoded->value)) {
            // The answer to our ping.
          } else if (std::holds_alternative<Message::Close>(decoded->value)) {
            queue_close();
            end = true;
          } else if (!queue->while_open([&] { emit_server_message(*peer, *decoded); })) {
            end = true;
          }
          break;
        }
        case frames::Message::Kind::Ping:
          // The standard's answer, which the server's keep-alive waits for, and the channel's
          // own text pong.
          if (!queue->put_pong(std::move(m.payload))) {
            LOG_ERROR("Receive Loop: SendError {{ .. }}");
            end = true;
          }
          break;
        case frames::Message::Kind::Close:
          queue_close();
          end = true;
          break;
        case frames::Message::Kind::Binary:
        case frames::Message::Kind::Pong:
          LOG_ERROR("Unknown message: {}", m.debug());
          break;
      }
    }
    if (end) break;
    if (!reader.mid_message()) {
      frame_deadline.reset();
    } else if (!frame_deadline) {
      frame_deadline = Clock::now() + limits.frame;
    }
    auto n = s->read_some(buffer.data(), buffer.size(), frame_deadline);
    if (n && *n == 0) {
      const char* what =
          reader.mid_message() ? "connection closed in the middle of a frame" : "connection closed";
      n = std::unexpected(error::Error(frames::FrameError{what}));
    }
    if (!n) {
      LOG_ERROR("Receive Loop: {}", n.error().debug());
      queue_close();
      break;
    }
    reader.feed(std::string_view(buffer.data(), *n));
  }
  LOG_INFO("Websocket receive thread exit");
}

// The connection routine, on "ws_loop": connect, hand the queue over, log in, send.
void connection_routine(const SharedPtr& shared, const std::string& url, Handover& handover,
                        const std::shared_ptr<SendQueue>& queue) {
  const Options& options = shared->options;
  auto fail = [&](const error::Error& e) {
    LOG_ERROR("Websocket connect error: {}", e.text());
    (void)handover.give(nullptr);
  };
  auto target = stream::Target::parse(url);
  if (!target) return fail(target.error());
  // The waiter gives up at the limit and says so; the routine's own deadline comes a tenth
  // later, so that a stalled attempt is reported as the timeout it is and still ends.
  const Clock::time_point deadline =
      Clock::now() + options.limits.connect + options.limits.connect / 10;
  // The ways to try in order: the proxy list's live entries, direct last; an entry that fails
  // is marked dead, so the next attempt (and every request) begins with one that works.
  auto uri = tuvel_nuvolk::http::Uri::parse(url);
  stream::ProxyChain chain;
  if (!uri) {
    chain.ways.push_back(tuvel_nuvolk::proxy::Proxy::direct());
  } else if (options.resolve_proxy) {
    chain.ways.push_back(options.resolve_proxy(*uri));
    if (!chain.ways.front().is_direct()) chain.ways.push_back(tuvel_nuvolk::proxy::Proxy::direct());
  } else {
    tuvel_nuvolk::proxy::ProxySelection& proxies =
        options.proxies != nullptr ? *options.proxies : tuvel_nuvolk::proxy::process_selection();
    chain.ways = proxies.resolve_chain(*uri);
    chain.is_dead = [&proxies](const tuvel_nuvolk::proxy::Proxy& p) {
      return proxies.is_proxy_dead(p);
    };
    chain.mark_dead = [&proxies](const tuvel_nuvolk::proxy::Proxy& p) {
      proxies.add_dead_proxy(p);
    };
  }
  const tuvel_nuvolk::proxy::Proxy& first = chain.ways.front();
  if (first.is_direct()) {
    LOG_INFO("Connecting sync server directly ...");
  } else {
    LOG_INFO("Connecting sync server via proxy: {}", first.display());
  }
  auto opened =
      stream::Stream::open(*target, chain, switches_of(options), options.limits, deadline);
  if (!opened) return fail(opened.error());
  auto connection = stream::handshake(*opened, *target, deadline);
  if (!connection) {
    (*opened)->shutdown();
    return fail(connection.error());
  }
  std::shared_ptr<stream::Stream> s = connection->stream;
  if (!handover.give(queue)) {
    LOG_ERROR("Failed to send back sender: {}", kClosedQueue);
    s->shutdown();
    return;
  }
  // The channel counts as up only once `send` reaches its queue: a pause asked for while it is
  // up is then either queued or seen by the login below, never dropped in between.
  {
    std::unique_lock lock(handover.mutex);
    handover.changed.wait(lock, [&] { return handover.waiter_done; });
  }
  LOG_INFO("Websocket successfully connected");
  shared->state.store(State::Connected);
  std::shared_ptr<tuvel_rpc::Peer> recv_peer = shared->clone_peer();
  auto running = std::make_shared<Running>(shared);
  tuvel_base::spawn_thread("ws_recv", [shared, s, early = std::move(connection->early_bytes),
                                       recv_peer, queue, running]() mutable {
    receive_loop(std::move(shared), std::move(s), std::move(early), std::move(recv_peer),
                 std::move(queue));
  }).detach();
  maybe_login(*shared, *s);
  {
    auto peer = shared->clone_peer();
    emit_event(*peer, Message{Message::Connected{}});
  }

  // What is queued together goes out in one write: a burst costs one system call, not one a
  // message.
  constexpr std::size_t kMostInOneWrite = 64;
  Clock::time_point last_sent = Clock::now();
  std::vector<Outgoing> items;
  std::string bytes;
  while (true) {
    items.clear();
    const SendQueue::Took took = queue->take(last_sent + options.idle_ping, items, kMostInOneWrite);
    if (took == SendQueue::Took::Woken) {
      maybe_login(*shared, *s);
      continue;
    }
    if (took == SendQueue::Took::TimedOut) items.emplace_back(Message{Message::Ping{}});
    bytes.clear();
    bool close = false;
    for (const Outgoing& item : items) {
      if (const auto* pong = std::get_if<PongFrame>(&item)) {
        bytes += frames::encode_frame(frames::Opcode::Pong, pong->payload, frames::random_mask());
        continue;
      }
      const Message& message = std::get<Message>(item);
      // What was queued after the close is not sent: the channel ends.
      if (std::holds_alternative<Message::Close>(message.value)) {
        close = true;
        break;
      }
      bytes += frames::text_frame(message.encode(), frames::random_mask());
    }
    if (!bytes.empty()) {
      if (auto w = s->write_all(bytes, Clock::now() + options.limits.frame); !w) {
        LOG_ERROR("Send Loop: {}", w.error().debug());
        write_close(*s, options.limits);
        break;
      }
      last_sent = Clock::now();
    }
    if (close) {
      write_close(*s, options.limits);
      break;
    }
  }
  LOG_INFO("Websocket main thread exit");
  s->shutdown();
}

void sender_waiter(const SharedPtr& shared, const std::shared_ptr<Handover>& handover) {
  std::unique_lock lock(handover->mutex);
  if (handover->changed.wait_for(lock, shared->options.limits.connect,
                                 [&] { return handover->given; })) {
    std::lock_guard slot(shared->slot_mutex);
    shared->slot = std::move(handover->value);
  } else {
    handover->abandoned = true;
    LOG_ERROR("Websocket connection timeout: timed out waiting on channel");
  }
  handover->waiter_done = true;
  lock.unlock();
  handover->changed.notify_all();
}

void connection_loop(SharedPtr shared, std::string url, std::shared_ptr<Handover> handover) {
  auto peer = shared->clone_peer();
  auto queue = std::make_shared<SendQueue>();
  {
    std::lock_guard lock(shared->live_mutex);
    shared->live = queue;
  }
  connection_routine(shared, url, *handover, queue);
  queue->close();
  // The waiter is done with the slot before it is emptied, so that a late store cannot fill it
  // with this attempt's queue after the next attempt began.
  {
    std::unique_lock lock(handover->mutex);
    handover->changed.wait(lock, [&] { return handover->waiter_done; });
  }
  {
    std::lock_guard lock(shared->slot_mutex);
    shared->slot.reset();
  }
  {
    std::lock_guard lock(shared->live_mutex);
    shared->live.reset();
  }
  shared->logged_in.store(false);
  shared->state.store(State::Idle);
  emit_event(*peer, Message{Message::Disconnected{}});
}

}  // namespace

void emit_event(tuvel_rpc::Peer& peer, const Message& message) {
  tuvel_base::json::Object params;
  params.emplace_back("message", message.to_json());
  peer.dispatch("library", "server", tuvel_base::json::Value(std::move(params)));
}

void emit_server_message(tuvel_rpc::Peer& peer, const Message& message) {
  tuvel_base::json::Object params;
  params.emplace_back("message", message.to_json());
  const std::string key = "server/" + std::to_string(message.value.index());
  (void)peer.dispatch_coalesced("library", "server", tuvel_base::json::Value(std::move(params)),
                                key);
}

Client::Client(std::string sync_host, bool secure, std::unique_ptr<tuvel_rpc::Peer> peer,
               CredentialSource credentials, Options options)
    : shared_(std::make_shared<Shared>()) {
  shared_->sync_host = std::move(sync_host);
  shared_->secure = secure;
  shared_->peer = std::move(peer);
  shared_->credentials = std::move(credentials);
  shared_->options = std::move(options);
}

Client::~Client() = default;

std::string Client::url() const {
  const char* host = std::getenv("TUVEL_WS_HOST");
  if (host == nullptr) host = std::getenv("TUVEL_SYNC_HOST");
  const std::string chosen = host != nullptr ? std::string(host) : shared_->sync_host;
  return (shared_->secure ? "wss://" : "ws://") + chosen + "/ws";
}

std::expected<void, error::Error> Client::connect() const {
  if (shared_->stopped.load()) return {};
  State idle = State::Idle;
  if (!shared_->state.compare_exchange_strong(idle, State::Connecting)) {
    // Up without a login: a sign-in since makes the send loop log in.
    if (idle == State::Connected && !shared_->logged_in.load()) {
      if (auto queue = shared_->live_queue()) queue->wake();
    }
    return {};
  }
  auto handover = std::make_shared<Handover>();
  auto loop_running = std::make_shared<Running>(shared_);
  auto waiter_running = std::make_shared<Running>(shared_);
  tuvel_base::spawn_thread("ws_loop", [shared = shared_, url = url(), handover, loop_running] {
    connection_loop(shared, url, handover);
  }).detach();
  tuvel_base::spawn_thread("", [shared = shared_, handover, waiter_running] {
    sender_waiter(shared, handover);
  }).detach();
  return {};
}

std::expected<void, error::Error> Client::reconnect() const {
  LOG_INFO("Websocket reconnecting ...");
  return connect();
}

void Client::close() const {
  if (auto queue = shared_->live_queue()) (void)queue->put(Message{Message::Close{}});
}

void Client::stop(std::chrono::milliseconds limit) const {
  shared_->stopped.store(true);
  close();
  std::unique_lock lock(shared_->threads_mutex);
  shared_->threads_changed.wait_for(lock, limit, [&] { return shared_->threads == 0; });
}

bool Client::is_connected() const { return shared_->state.load() == State::Connected; }
bool Client::is_connecting() const { return shared_->state.load() == State::Connecting; }
bool Client::is_logged_in() const { return is_connected() && shared_->logged_in.load(); }

std::expected<bool, error::Error> Client::send_message(Message message) const {
  if (!is_connected()) return false;
  std::lock_guard lock(shared_->slot_mutex);
  if (!shared_->slot) return false;
  if (!shared_->slot->put(std::move(message))) {
    LOG_ERROR("Error sending message to websocket server: SendError {{ .. }}");
    return std::unexpected(error::Error::send(std::string(kClosedQueue)));
  }
  return true;
}

std::expected<void, error::Error> Client::send(Message message) const {
  auto sent = send_message(std::move(message));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

std::expected<bool, error::Error> Client::pause_sync() const {
  shared_->standing.store(Standing::Pause);
  return send_message(Message{Message::PauseSync{}});
}

std::expected<bool, error::Error> Client::resume_sync() const {
  shared_->standing.store(Standing::Resume);
  return send_message(Message{Message::ResumeSync{}});
}

}  // namespace tuvel_library::ws::client
