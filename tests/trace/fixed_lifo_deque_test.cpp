/*
 * Checks a queue of limited length that drops its oldest elements to make room, through pushes
 * past the limit, a limit of zero, changed limits and room made in advance. The helpers fill a
 * queue with the numbers from "1" up and read it back from oldest to newest, so each expectation
 * shows which elements survived. Several cases start from a wrapped ring, where the order in
 * storage is not the order of the queue.
 */
#include "trace/fixed_lifo_deque.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuvel_core::trace {
namespace {

std::vector<std::string> contents(const FixedLifoDeque<std::string>& deque) {
  std::vector<std::string> out;
  deque.for_each([&](const std::string& value) { out.push_back(value); });
  return out;
}

// A count above the limit leaves the newest: filled(3, 5) pushes "1" to "5" and holds "3", "4",
// "5".
FixedLifoDeque<std::string> filled(std::size_t limit, int count) {
  auto deque = FixedLifoDeque<std::string>::with_limit(limit);
  for (int i = 1; i <= count; ++i) deque.push_back(std::to_string(i));
  return deque;
}

TEST(FixedLifoDeque, AFullQueueDropsItsOldestElement) {
  auto deque = FixedLifoDeque<std::string>::with_limit(3);
  for (std::string value : {"a", "b", "c", "d"}) deque.push_back(value);
  EXPECT_EQ(contents(deque), (std::vector<std::string>{"b", "c", "d"}));

  // Around the ring many times over: still the newest, oldest first, in no more room than the
  // limit.
  auto wrapped = filled(3, 100);
  EXPECT_EQ(contents(wrapped), (std::vector<std::string>{"98", "99", "100"}));
  EXPECT_LE(wrapped.capacity(), 3u);
}

TEST(FixedLifoDeque, ALimitOfZeroKeepsNothing) {
  auto deque = FixedLifoDeque<std::string>::with_limit(0);
  deque.push_back("a");
  deque.push_back("b");
  EXPECT_TRUE(deque.empty());
  EXPECT_EQ(deque.capacity(), 0u);
}

TEST(FixedLifoDeque, ResetLimitKeepsTheNewestAndGivesStorageBack) {
  struct Case {
    std::size_t limit;
    int pushed;
    std::size_t new_limit;
    std::vector<std::string> kept;
  };
  for (const Case& c : std::vector<Case>{
           {10, 5, 2, {"4", "5"}},
           {10, 5, 20, {"1", "2", "3", "4", "5"}},
           {3, 7, 2, {"6", "7"}},  // the ring had wrapped
           {10, 5, 0, {}},
       }) {
    auto deque = filled(c.limit, c.pushed);
    deque.reset_limit(c.new_limit);
    EXPECT_EQ(contents(deque), c.kept) << c.limit << " " << c.pushed << " " << c.new_limit;
    // Storage shrinks to what is held even when the limit rises: five elements under a new limit
    // of 20 leave a capacity of 5.
    EXPECT_EQ(deque.capacity(), c.kept.size());
    EXPECT_EQ(deque.limit(), c.new_limit);
  }
}

TEST(FixedLifoDeque, KeepsOrderWhileGrowingAfterDrops) {
  // Slots freed by a lower limit are reused, then the ring grows again to a raised limit.
  auto deque = filled(3, 5);  // 3 4 5, wrapped
  deque.reset_limit(5);
  // "6" and "7" fill the queue to its five, and "8" then pushes out "3".
  for (std::string value : {"6", "7", "8"}) deque.push_back(value);
  EXPECT_EQ(contents(deque), (std::vector<std::string>{"4", "5", "6", "7", "8"}));
  deque.drop_excess_for_inserting(2);  // 5 + 2 > 5: the two oldest go
  EXPECT_EQ(contents(deque), (std::vector<std::string>{"6", "7", "8"}));
  deque.push_back("9");
  EXPECT_EQ(contents(deque), (std::vector<std::string>{"6", "7", "8", "9"}));
  // Asking for more room than the limit of 5 empties the queue.
  deque.drop_excess_for_inserting(100);
  EXPECT_TRUE(deque.empty());
}

}  // namespace
}  // namespace tuvel_core::trace
