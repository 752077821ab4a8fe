#pragma once

// A fixed number of named threads taking jobs in submission order from one queue. A job that ends
// with a fatal failure is reported and the thread goes on with the next job, so the pool keeps
// its size.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tuvel_library::jobs {

class WorkerPool {
 public:
  WorkerPool(std::size_t size, std::string name);
  // Lets the running jobs finish; jobs still waiting are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);
  // The submitted jobs that have not started yet.
  std::size_t queued_count() const;
  // Waits until fewer than `limit` jobs wait, for at most `timeout`; true when that is so.
  bool wait_for_room(std::size_t limit, std::chrono::nanoseconds timeout);
  // Waits until no job is waiting and none is running.
  void join();
  // No job is waiting and none is running, now.
  bool idle() const;

  std::size_t size() const { return threads_.size(); }

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;   // a job was submitted, or the pool stops
  std::condition_variable idle_;   // the pool has nothing left
  std::condition_variable taken_;  // a waiting job has started
  std::deque<std::function<void()>> queue_;
  std::size_t active_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tuvel_library::jobs
