/*
 * Runs real threads through a pool, with jobs that block on a shared mutex and condition variable,
 * to check which thread takes a lone job and how waiting and running jobs are counted.
 */
#include "library/jobs/worker_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace tuvel_library::jobs {
namespace {

TEST(WorkerPool, JobsOneAtATimeStayOnTheThreadThatWentIdleLast) {
  WorkerPool pool(8, "pool_test");
  std::mutex mutex;
  std::condition_variable changed;
  // Every thread busy at once, then all idle: none is still starting.
  int running = 0;
  for (int i = 0; i < 8; ++i) {
    pool.submit([&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      // No job returns until all eight run together, so each must hold a thread of its own.
      changed.wait(lock, [&] { return running == 8; });
    });
  }
  pool.join();
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < 30; ++i) {
    pool.submit([&] {
      std::lock_guard lock(mutex);
      ran_on.insert(std::this_thread::get_id());
    });
    // Joining inside the loop ends each job before the next is submitted, so idle threads are
    // there to choose from.
    pool.join();
  }
  EXPECT_EQ(ran_on.size(), 1u);
}

TEST(WorkerPool, CountsWaitingAndRunningJobs) {
  WorkerPool pool(2, "pool_test");
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  const auto blocking = [&] {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  for (int i = 0; i < 5; ++i) pool.submit(blocking);
  {
    // Wait until both threads hold a job; the counts are then settled at 2 running and 5 - 2 = 3
    // waiting.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started == 2; });
  }
  EXPECT_EQ(pool.active_count(), 2u);
  EXPECT_EQ(pool.queued_count(), 3u);
  EXPECT_EQ(pool.size(), 2u);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  pool.join();
  EXPECT_EQ(started, 5);
  EXPECT_EQ(pool.active_count(), 0u);
  EXPECT_EQ(pool.queued_count(), 0u);
}

}  // namespace
}  // namespace tuvel_library::jobs
