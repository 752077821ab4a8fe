#include "library/event_loop/event_bus.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "base/panic.h"
#include "base/thread.h"

namespace tuvel_library::event_loop {

// Unbounded, many senders, one receiver.
struct EventBus::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Event> events;
  bool senders_gone = false;
  bool receiver_gone = false;

  void push(Event event) {
    {
      std::lock_guard lock(mutex);
      if (receiver_gone) return;
      events.push_back(std::move(event));
    }
    ready.notify_one();
  }

  // The next event; none once every sender is gone and nothing is left.
  std::optional<Event> pop() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !events.empty() || senders_gone; });
    if (events.empty()) return std::nullopt;
    Event front = std::move(events.front());
    events.pop_front();
    return front;
  }

  void close_senders() {
    {
      std::lock_guard lock(mutex);
      senders_gone = true;
    }
    ready.notify_one();
  }

  void close_receiver() {
    std::lock_guard lock(mutex);
    receiver_gone = true;
    events.clear();
  }
};

// Shared by every copy of the bus; the last copy's release closes the sending side.
struct EventBus::Sender {
  explicit Sender(std::shared_ptr<Queue> q) : queue(std::move(q)) {}
  ~Sender() { queue->close_senders(); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  std::shared_ptr<Queue> queue;
};

void EventBus::run(Queue& queue, std::shared_ptr<tuvel_rpc::Peer>& peer) {
  // Also when a failure ends the thread early: later publishes are then dropped, not kept.
  struct Closing {
    Queue& queue;
    ~Closing() { queue.close_receiver(); }
  } closing{queue};
  while (std::optional<Event> event = queue.pop()) {
    const std::string method(event->method());
    json::Value written = event->serialize();
    event.reset();
    json::Value* params = written.if_object()->find("params");
    peer->dispatch("library", method, std::move(*params));
  }
  peer.reset();
}

EventBus::EventBus(std::unique_ptr<tuvel_rpc::Peer> peer) {
  auto queue = std::make_shared<Queue>();
  sender_ = std::make_shared<Sender>(queue);
  try {
    // std::function needs a copyable body, so the thread's handle is held shared.
    std::shared_ptr<tuvel_rpc::Peer> own(std::move(peer));
    tuvel_base::spawn_thread("event_bus", [queue, own]() mutable { run(*queue, own); }).detach();
  } catch (const std::system_error& e) {
    tuvel_base::panic(fmt::format("Failed to start thread event_bus: {}", e.what()));
  }
}

void EventBus::publish(Event event) const { sender_->queue->push(std::move(event)); }

}  // namespace tuvel_library::event_loop
