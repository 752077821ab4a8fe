#include "library/facade/insert_at.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tuvel_library {
namespace {

TEST(InsertAtTest, PlacesTheIdsBeforeOrAfterTheAnchor) {
  struct Case {
    std::vector<std::int64_t> current, ids;
    std::optional<std::int64_t> anchor;
    bool before;
    std::vector<std::int64_t> order;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, {4}, 2, true, {1, 4, 2, 3}},
      {{1, 2, 3, 4}, {4}, 2, false, {1, 2, 4, 3}},
      {{1, 2, 3, 4}, {2, 3}, 4, false, {1, 4, 2, 3}},
      {{1, 2, 3, 4}, {3, 1}, 4, true, {2, 3, 1, 4}},
      // The anchor is one of the moved ids: they stay where it was.
      {{1, 2, 3}, {2}, 2, true, {1, 2, 3}},
      {{1, 2, 3}, {2}, 2, false, {1, 2, 3}},
      {{1, 2, 3}, {3, 2}, 2, false, {1, 3, 2}},
      // An anchor that is not in the list is never reached: last.
      {{1, 2, 3}, {9}, 7, true, {1, 2, 3, 9}},
      {{1, 2, 3}, {3}, std::nullopt, false, {3, 1, 2}},
      {{}, {5}, std::nullopt, true, {5}},
      {{1, 2}, {1, 1}, 2, false, {2, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(insert_at(c.current, c.ids, c.anchor, c.before), c.order)
        << c.ids.front() << (c.before ? " before " : " after ") << c.anchor.value_or(-1);
  }
}

}  // namespace
}  // namespace tuvel_library
