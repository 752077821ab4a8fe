#include "library/jobs/worker_pool.h"

#include "base/panic.h"
#include "base/thread.h"

namespace tuvel_library::jobs {

WorkerPool::WorkerPool(std::size_t size, std::string name) {
  threads_.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    threads_.push_back(tuvel_base::spawn_thread(name, [this] { work(); }));
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    for (Sleeper* s : sleepers_) {
      s->woken = true;
      s->wake.notify_one();
    }
    sleepers_.clear();
  }
  for (std::thread& t : threads_) t.join();
}

std::size_t WorkerPool::submit(std::function<void()> job) {
  Sleeper* last = nullptr;
  std::size_t waiting = 0;
  {
    std::lock_guard lock(mutex_);
    waiting = queue_.size();
    queue_.push_back(std::move(job));
    if (sleepers_.empty()) return waiting;  // every thread is busy: the next free one takes it
    last = sleepers_.back();
    sleepers_.pop_back();
    last->woken = true;
  }
  // Outside the lock, which the woken thread takes at once. Its sleeper lives as long as the
  // thread, and the thread outlives every submit.
  last->wake.notify_one();
  return waiting;
}

std::size_t WorkerPool::queued_count() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t WorkerPool::active_count() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool WorkerPool::wait_for_room(std::size_t limit, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  return taken_.wait_for(lock, timeout, [&] { return queue_.size() < limit; });
}

void WorkerPool::join() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && active_ == 0; });
}

bool WorkerPool::idle() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && active_ == 0;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  Sleeper me;
  while (true) {
    if (!stopping_ && queue_.empty()) {
      me.woken = false;
      sleepers_.push_back(&me);
      me.wake.wait(lock, [&] { return me.woken; });
    }
    if (stopping_) return;
    if (queue_.empty()) continue;  // another thread took the job it was woken for
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++active_;
    lock.unlock();
    taken_.notify_one();
    tuvel_base::run_reporting_failures(job);
    job = nullptr;  // what the job holds goes before the pool can count as idle
    lock.lock();
    --active_;
    if (queue_.empty() && active_ == 0) idle_.notify_all();
  }
}

}  // namespace tuvel_library::jobs
