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
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

std::size_t WorkerPool::queued_count() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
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
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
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
