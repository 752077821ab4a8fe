/*
 * Checks thread names, what a caught Panic carries, and how failures that escape a thread are
 * logged. The last test installs the failure hook in a child process, lets three threads fail one
 * after another, and then reads the log file from the parent. Thread names tie the parts together,
 * since the log lines are picked out by them.
 */
#include "base/thread.h"

#include <gtest/gtest.h>


#include "base/log.h"
#include "base/panic.h"
#include "fakes/child_process.h"
#include "fakes/log_lines.h"

namespace tuvel_base {
namespace {

TEST(Threads, NamesAreSeenByTheThreadAndUnnamedOtherwise) {
  std::string seen_named, seen_unnamed;
  spawn_thread("worker", [&] { seen_named = current_thread_name(); }).join();
  spawn_thread("", [&] { seen_unnamed = current_thread_name(); }).join();
  // A plain std::thread never passes through spawn_thread, yet must also report "unnamed". Joining
  // before the next statement keeps these writes to the shared string from racing.
  std::thread([&] { seen_unnamed += std::string("/") + std::string(current_thread_name()); }).join();
  EXPECT_EQ(seen_named, "worker");
  EXPECT_EQ(seen_unnamed, "unnamed/unnamed");
}

TEST(Panic, CarriesMessageLocationAndStack) {
  try {
    panic("boom");
  } catch (const Panic& failure) {
    EXPECT_EQ(failure.message(), "boom");
    EXPECT_EQ(failure.file(), "tests/base/thread_test.cpp");
    EXPECT_GT(failure.line(), 0u);
    EXPECT_NE(failure.backtrace().find("stack backtrace:"), std::string::npos);
  }
}

// The hook writes to the process's one logger, so this runs in a child process of its own.
TEST(FailureHookDeathTest, AFailureOnAThreadIsLoggedAndEndsOnlyThatThread) {
  tuvel_test::TempDir dir;
  // The child shares only this file with the parent. It exits with 2 if logging cannot start, and
  // reaches exit 0 only if its main thread outlives all three failures.
  auto file = dir / "t.log";
  EXPECT_EXIT(
      {
        if (!log::init({.file = file, .root = log::Level::Info, .loggers = {}})) std::_Exit(2);
        install_failure_hook();
        spawn_thread("doomed", [] { panic("disk on fire"); }).join();
        spawn_thread("other", [] { throw std::runtime_error("plain exception"); }).join();
        spawn_thread("", [] { throw 42; }).join();
        constexpr std::string_view kLogTarget = "tuvel_core";
        LOG_INFO("still running");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text = tuvel_test::read_file(file);
  auto doomed = tuvel_test::log_messages(text, "ERROR", "panic", "doomed");
  ASSERT_EQ(doomed.size(), 1u) << text;
  EXPECT_TRUE(doomed[0].starts_with("thread 'doomed' panicked at 'disk on fire': tests/base/thread_test.cpp:"))
      << doomed[0];
  EXPECT_NE(doomed[0].find("\nstack backtrace:\n"), std::string::npos);
  auto other = tuvel_test::log_messages(text, "ERROR", "panic", "other");
  ASSERT_EQ(other.size(), 1u) << text;
  // A standard exception carries no source location, so the stack follows the message directly,
  // unlike the panic above.
  EXPECT_TRUE(other[0].starts_with("thread 'other' panicked at 'plain exception'\nstack backtrace:\n"));
  auto unnamed = tuvel_test::log_messages(text, "ERROR", "panic", "unnamed");
  ASSERT_EQ(unnamed.size(), 1u) << text;
  // A thrown int has no message to show, so the fixed text 'Box<Any>' takes its place.
  EXPECT_TRUE(unnamed[0].starts_with("thread 'unnamed' panicked at 'Box<Any>'\n"));
  EXPECT_EQ(tuvel_test::log_messages(text, "INFO", "tuvel_core", "unnamed"),
            std::vector<std::string>{"still running"});
}

}  // namespace
}  // namespace tuvel_base
