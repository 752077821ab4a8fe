/*
 * Checks the "load" notifications and above all their two number rules: an offset may be a number
 * or decimal text, while a page must be a non-negative JSON integer. The shared table covers the
 * methods, and the second test pins converted offsets and error texts.
 */
#include <gtest/gtest.h>

#include "core/rpc/load_event.h"
#include "group_table.h"

namespace tuvel_core::rpc {
namespace {

using testing::check_fields;
using testing::check_group;
using testing::read_message;

TEST(LoadEvents, Methods) {
  check_group<LoadEvent>("load", "LoadEvent",
      {
          {"more", "More", "", {}, LoadEvent{LoadEvent::More{}}},
          {"before", "Before", R"({"offset": "42"})", {"offset"}, LoadEvent{LoadEvent::Before{42}}},
          {"after", "After", R"({"offset": "-7"})", {"offset"}, LoadEvent{LoadEvent::After{-7}}},
          {"page", "Page", R"({"page": 2})", {"page"}, LoadEvent{LoadEvent::Page{2}}},
      });
}

TEST(LoadEvents, OffsetIsAnIdPageANumber) {
  // Values of an unsuitable kind do not fail but give 0: null, true and 2.5. Text may carry a
  // sign, so "+42" gives 42, but it must be a whole number, as the errors for "4x" and "" below
  // show.
  const std::pair<const char*, std::int64_t> offsets[] = {
      {R"({"offset": 42})", 42},  {R"({"offset": "+42"})", 42}, {R"({"offset": null})", 0},
      {R"({"offset": true})", 0}, {R"({"offset": 2.5})", 0},
  };
  for (const auto& [params, offset] : offsets) {
    auto m = read_message<LoadEvent>("load", "before", params);
    ASSERT_TRUE(m) << params;
    EXPECT_EQ(std::get<LoadEvent::Before>(m->value).offset, offset) << params;
  }
  // A page of 3.0 is refused although its value is whole, and the text prints it as `3`.
  check_fields("load",
               {
                   {"before", R"({"offset": "4x"})", "invalid digit found in string"},
                   {"after", R"({"offset": ""})", "cannot parse integer from empty string"},
                   {"after", R"({"offset": 5, "limit": [1, 2]})", "ok"},
                   {"page", R"({"page": -1})", "invalid value: integer `-1`, expected usize"},
                   {"page", R"({"page": "3"})", "invalid type: string \"3\", expected usize"},
                   {"page", R"({"page": 3.0})", "invalid type: floating point `3`, expected usize"},
                   {"next", "null",
                    "unknown variant `next`, expected one of `more`, `before`, `after`, "
                    "`page`"},
               });
}

}  // namespace
}  // namespace tuvel_core::rpc
