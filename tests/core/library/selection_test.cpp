/*
 * Checks a selection that has two forms: a list of chosen ids, or everything except a list of
 * left-out ids. The first tests drive it through update operations and remove, and read the result
 * back with is_selected and get_items. The later ones walk a PinSelection with repeated calls of
 * next until it gives an empty optional, once over a given list and once over pages read from the
 * pin list.
 */
#include "core/library/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/library/pins_fixture.h"

namespace tuvel_core::library::selection {
namespace {

using Ids = std::vector<std::int64_t>;
using Op = SelectionOp;

// get_items is compared as a set, so the copy is sorted first. In the all-selected form these are
// the left-out ids, not the selected ones.
Ids sorted(const Selection<std::int64_t>& s) {
  Ids out = s.get_items();
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Selection, OperationsInBothForms) {
  Selection<std::int64_t> s;
  EXPECT_TRUE(s.is_include());
  EXPECT_FALSE(s.is_selected(1));

  s.update(Op::SelectAll, {});
  EXPECT_FALSE(s.is_include());
  EXPECT_TRUE(s.is_selected(1));
  s.update(Op::Deselect, {5, 7});
  EXPECT_FALSE(s.is_selected(5));
  EXPECT_FALSE(s.is_selected(7));
  EXPECT_TRUE(s.is_selected(9));
  EXPECT_EQ(sorted(s), (Ids{5, 7}));
  // In the all-selected form Select takes an id out of the left-out set, so {5, 7} shrinks to {7}.
  s.update(Op::Select, {5});
  EXPECT_EQ(sorted(s), (Ids{7}));

  s.update(Op::SelectAll, {3});
  EXPECT_TRUE(sorted(s).empty()) << "select_all starts an empty left-out set";
  // Here Toggle works on the left-out set: the first call adds 5, which deselects it, and the
  // second takes it out again.
  s.update(Op::Toggle, {5});
  EXPECT_FALSE(s.is_selected(5));
  s.update(Op::Toggle, {5});
  EXPECT_TRUE(s.is_selected(5));
  EXPECT_TRUE(sorted(s).empty());

  s.update(Op::SelectRange, {2}, Ids{1, 2, 3});
  EXPECT_FALSE(s.is_include()) << "a range changes nothing in an all-selection";
  EXPECT_TRUE(sorted(s).empty());
  s.remove(5);
  EXPECT_FALSE(s.is_selected(5)) << "an item that left the list is left out";

  // Exclusive leaves the all-selected form and drops the left-out 5, so only 3 is listed.
  s.update(Op::Exclusive, {3});
  EXPECT_TRUE(s.is_include());
  EXPECT_EQ(sorted(s), (Ids{3}));
  s.remove(3);
  EXPECT_TRUE(sorted(s).empty());

  // Ids in one update are applied one after the other, so the repeated 4 goes in and comes out
  // again.
  s.update(Op::Toggle, {4, 4});
  EXPECT_TRUE(sorted(s).empty()) << "toggled twice";
  s.update(Op::Select, {8, 9});
  s.update(Op::Clear, {});
  EXPECT_TRUE(s.is_include());
  EXPECT_TRUE(sorted(s).empty());
}

TEST(Selection, RangeFromTheNearestSelectedItemBeforeElseAfter) {
  const Ids order{1, 2, 3, 4, 5, 6};
  struct Case {
    Ids selected;
    Ids target;
    std::optional<Ids> order;
    Ids result;
  };
  // In the last case both 1 and 3 lie before the target 6. The nearer one, 3, is the anchor, so 3
  // to 6 are added and 2 stays out.
  for (const Case& c : {
           Case{{2, 5}, {4}, order, {2, 3, 4, 5}},  // 2 before wins over 5 after
           Case{{2, 5}, {1}, order, {1, 2, 5}},     // only an anchor after
           Case{{}, {3}, order, {3}},               // no anchor: the target alone
           Case{{2}, {8, 1, 2}, order, {2}},        // 8 is the target, and not in the list
           Case{{2}, {4}, std::nullopt, {2}},       // no order: nothing
           Case{{2}, {}, order, {2}},               // no target: nothing
           Case{{1, 3}, {6}, order, {1, 3, 4, 5, 6}},
       }) {
    Selection<std::int64_t> s;
    s.update(Op::Select, c.selected);
    // The range is added to what Select chose. In the second case 5 lies outside the range 1 to 2
    // and still stays selected.
    s.update(Op::SelectRange, c.target, c.order);
    EXPECT_EQ(sorted(s), c.result) << ::testing::PrintToString(c.target);
  }
}

TEST(Selection, TextIdsCompareByteForByte) {
  Selection<std::string> tags;
  tags.update(Op::Select, {"a", "A"});
  tags.update(Op::Toggle, {"a"});
  EXPECT_TRUE(tags.is_selected("A"));
  EXPECT_FALSE(tags.is_selected("a"));
}

class PinSelectionTest : public testing::PinsFixture {};

TEST_F(PinSelectionTest, TheListFormHandsOutTheGivenIdsInOrder) {
  EventContext context = ctx();
  auto empty = PinSelection::include({});
  EXPECT_EQ(empty.len(), 0u);
  // The outer value is the success of the read, the inner optional is the id. An empty optional
  // means the end, not a failure.
  EXPECT_EQ(empty.next(context).value(), std::nullopt);
  auto s = PinSelection::include({3, 1, 3});
  EXPECT_EQ(s.len(), 3u);
  Ids out;
  while (auto id = s.next(context).value()) out.push_back(*id);
  EXPECT_EQ(out, (Ids{3, 1, 3}));
  EXPECT_EQ(s.next(context).value(), std::nullopt);
}

TEST_F(PinSelectionTest, TheQueryFormPagesThroughTheListWithoutTheLeftOutIds) {
  add_square_pins(45);
  const Route route{1, router::route::RouteMatch{router::route::RouteMatch::PinsAll{}}, false};
  EventContext context = ctx();
  // The 21st pin of the list is 25.
  auto s = PinSelection::exclude(45, Ids{25}, loader::Loader({}, 20), route);
  // The length is the count passed in and is not lowered by the left-out ids: it is 45 although 44
  // ids come out.
  EXPECT_EQ(s.len(), 45u);
  Ids out;
  while (auto id = s.next(context).value()) out.push_back(*id);
  Ids expected;
  for (std::int64_t id = 45; id >= 1; --id) {
    if (id != 25) expected.push_back(id);
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(s.next(context).value(), std::nullopt);

  // With every id left out, next has to go past whole pages without a hit and report the end on
  // its first call.
  Ids every;
  for (std::int64_t id = 1; id <= 45; ++id) every.push_back(id);
  auto none = PinSelection::exclude(45, every, loader::Loader({}, 20), route);
  EXPECT_EQ(none.next(context).value(), std::nullopt);
}

TEST_F(PinSelectionTest, AFailedPageReadIsTheLibraryErrorAndIsAskedAgain) {
  add_square_pins(3);
  const Route route{1, router::route::RouteMatch{router::route::RouteMatch::PinsAll{}}, false};
  EventContext context = ctx();
  // The search refuses a colour that is none.
  auto s = PinSelection::exclude(3, {}, loader::Loader({Filter::color("no colour")}, 20), route);
  // A failed read must neither end the walk nor be skipped, so the second call gives the same kind
  // of error instead of an empty optional.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto next = s.next(context);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().kind(), error::Error::Kind::Library);
    ASSERT_TRUE(next.error().library_error());
    EXPECT_EQ(next.error().display(), "library error: " + next.error().library_error()->text());
    EXPECT_TRUE(next.error().debug().starts_with("Library(")) << next.error().debug();
  }
}

}  // namespace
}  // namespace tuvel_core::library::selection
