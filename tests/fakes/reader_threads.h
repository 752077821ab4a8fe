#pragma once

// Threads that read a shared value over and over while the test changes it, counting the reads
// that saw something no single change could have left.

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace tuvel_test {

class ReaderThreads {
 public:
  // `read` gives false for a bad read.
  ReaderThreads(int count, std::function<bool()> read) : read_(std::move(read)) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!done_.load()) {
          if (!read_()) bad_.fetch_add(1);
        }
      });
    }
  }
  ~ReaderThreads() { stop(); }
  ReaderThreads(const ReaderThreads&) = delete;
  ReaderThreads& operator=(const ReaderThreads&) = delete;

  // Stops and joins the readers; gives the number of bad reads.
  int stop() {
    done_.store(true);
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    return bad_.load();
  }

 private:
  std::function<bool()> read_;
  std::atomic<bool> done_{false};
  std::atomic<int> bad_{0};
  std::vector<std::thread> threads_;
};

}  // namespace tuvel_test
