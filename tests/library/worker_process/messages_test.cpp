// A worker's message lines reach the core whole, even when several threads report at once and a
// line is far longer than what a pipe takes in one piece.

#include "library/jobs/worker_messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace tuvel_library::worker_process {
namespace {

TEST(WorkerMessages, LinesFromManyThreadsArriveWholeThroughAPipe) {
  constexpr int kThreads = 4, kLines = 25;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  std::fflush(stdout);
  ASSERT_GE(::dup2(fds[1], STDOUT_FILENO), 0);
  ::close(fds[1]);

  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      // Each line several times the pipe's capacity, its error text made of the thread's digit.
      const std::string error(300'000, static_cast<char>('0' + t));
      for (int i = 0; i < kLines; ++i) {
        write_message(models::WorkerMessage::progress(
            {static_cast<std::uint64_t>(t), static_cast<std::uint64_t>(i), 0, error}));
      }
    });
  }
  for (std::thread& w : writers) w.join();
  ASSERT_GE(::dup2(saved, STDOUT_FILENO), 0);
  ::close(saved);
  reader.join();
  ::close(fds[0]);

  std::vector<int> next(kThreads, 0);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < received.size(); ++lines) {
    const std::size_t end = received.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    auto message = models::WorkerMessage::from_line(received.substr(at, end + 1 - at));
    ASSERT_TRUE(message) << "line " << lines << " does not read: " << message.error().message();
    const auto& progress = std::get<models::Progress>(message->value);
    ASSERT_LT(progress.total, static_cast<std::uint64_t>(kThreads));
    const int t = static_cast<int>(progress.total);
    EXPECT_EQ(progress.done, static_cast<std::uint64_t>(next[t]++));
    EXPECT_TRUE(progress.error == std::string(300'000, static_cast<char>('0' + t)));
    at = end + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace tuvel_library::worker_process
