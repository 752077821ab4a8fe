#pragma once

// A fixed number of named threads taking jobs in submission order from one queue. A job that ends
// with a fatal failure is reported and the thread goes on with the next job, so the pool keeps
// its size. A new job wakes the thread that went idle last: a steady trickle of jobs keeps a few
// warm threads busy instead of waking every thread in turn, so a large pool does not crowd the
// processors with runnable threads.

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

  // The number of jobs that were waiting before this one.
  std::size_t submit(std::function<void()> job);
  // The submitted jobs that have not started yet.
  std::size_t queued_count() const;
  // The jobs running now.
  std::size_t active_count() const;
  // Waits until fewer than `limit` jobs wait, for at most `timeout`; true when that is so.
  bool wait_for_room(std::size_t limit, std::chrono::nanoseconds timeout);
  // Waits until no job is waiting and none is running.
  void join();
  // No job is waiting and none is running, now.
  bool idle() const;

  std::size_t size() const { return threads_.size(); }

 private:
  void work();

  // An idle thread waiting for work; the stack's top went idle last.
  struct Sleeper {
    std::condition_variable wake;
    bool woken = false;
  };

  mutable std::mutex mutex_;
  std::vector<Sleeper*> sleepers_;
  std::condition_variable idle_;   // the pool has nothing left
  std::condition_variable taken_;  // a waiting job has started
  std::deque<std::function<void()>> queue_;
  std::size_t active_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tuvel_library::jobs
