/*
 * Checks how pins are fetched page by page, how many a list reports, and how its filters change.
 * Without filters a page continues below the last id of the page before; with filters the loader
 * keeps the ids its search found and pages through those. A page shorter than the limit ends the
 * list, and after that no query is made until clear(). Counts come from a query, from a board's
 * stored number or from a total recorded with the sections, and the last test shows which one
 * wins.
 */
#include "core/library/loader.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/library/pins_fixture.h"
#include "library/context/context.h"
#include "library/search/indexing.h"

namespace tuvel_core::library::loader {
namespace {

using router::route::RouteMatch;
using Filters = std::vector<Filter>;

// The route to the whole library, used wherever the scope is not what a test is about.
const Route kAll{1, RouteMatch{RouteMatch::PinsAll{}}, false};

TEST(LoaderFilters, ChangesReportWhetherTheListChanged) {
  Loader loader({}, 20);
  EXPECT_TRUE(loader.add_filters(Filters{Filter::tag("a")}));
  EXPECT_FALSE(loader.add_filters(Filters{Filter::tag("a")})) << "an equal tag is there";
  EXPECT_TRUE(loader.add_filters(Filters{Filter::color("red")}));
  // Two equal colours are both kept, so adding one counts as a change every time, unlike an equal
  // tag.
  EXPECT_TRUE(loader.add_filters(Filters{Filter::color("red")})) << "colours always add";
  EXPECT_EQ(loader.filters(),
            (Filters{Filter::tag("a"), Filter::color("red"), Filter::color("red")}));

  Loader keywords(Filters{Filter::keyword("y"), Filter::tag("a")}, 20);
  EXPECT_TRUE(keywords.add_filters(Filters{Filter::keyword("x")}));
  // The new keyword replaces y and lands behind the tag, so the order of the list changes as well.
  EXPECT_EQ(keywords.filters(), (Filters{Filter::tag("a"), Filter::keyword("x")}));
  EXPECT_TRUE(keywords.add_filters(Filters{Filter::keyword("")}));
  EXPECT_EQ(keywords.filters(), (Filters{Filter::tag("a")}));

  EXPECT_FALSE(keywords.set_filters(Filters{Filter::tag("a")}));
  EXPECT_TRUE(keywords.set_filters(Filters{Filter::tag("b")}));
  // The result of del_filters does not tell whether anything was removed, so a caller cannot use
  // it to skip a reload.
  EXPECT_TRUE(keywords.del_filters(Filters{Filter::tag("zzz")})) << "nothing removed, still true";
  EXPECT_TRUE(keywords.del_filters(Filters{Filter::tag("b")}));
  EXPECT_FALSE(keywords.clear_filters()) << "already empty";
  keywords.add_filters(Filters{Filter::tag("c")});
  EXPECT_TRUE(keywords.clear_filters());
}

class LoaderTest : public testing::PinsFixture {
 protected:
  std::vector<std::size_t> page_sizes(Loader& loader, const Route& route, int pages) {
    EventContext context = ctx();
    std::vector<std::size_t> out;
    for (int i = 0; i < pages; ++i) {
      auto page = loader.search(context, route);
      EXPECT_TRUE(page) << page.error().text();
      // A failed search is recorded as 999, a size that no page limit here allows, so it cannot
      // pass for a real page.
      out.push_back(page ? page->size() : 999);
    }
    return out;
  }
};

TEST_F(LoaderTest, PagesByTheLastIdUntilAShortPage) {
  add_square_pins(45);
  Loader loader({}, 20);
  // The pages are 45 to 26, 25 to 6 and 5 to 1. The third has 5 of 20, which ends the list and
  // leaves the offset at id 1.
  EXPECT_EQ(page_sizes(loader, kAll, 3), (std::vector<std::size_t>{20, 20, 5}));
  EXPECT_FALSE(loader.have_more());
  EXPECT_EQ(loader.offset(), std::optional<std::int64_t>(1));
  // Nothing is queried any more: even a pin added now does not come.
  add({make_pin(46)});
  EXPECT_EQ(page_sizes(loader, kAll, 1), (std::vector<std::size_t>{0}));
  loader.clear();
  EXPECT_EQ(page_sizes(loader, kAll, 1), (std::vector<std::size_t>{20}));
}

TEST_F(LoaderTest, AListOfExactlyTwoPagesEndsWithAnEmptyOne) {
  add_square_pins(40);
  Loader loader({}, 20);
  // The second page is full, so nothing yet shows that it was the last. It takes a third query
  // with no result to clear have_more.
  EXPECT_EQ(page_sizes(loader, kAll, 3), (std::vector<std::size_t>{20, 20, 0}));
  EXPECT_FALSE(loader.have_more());
}

TEST_F(LoaderTest, AFilteredListPagesThroughTheSearchIdsPastDeletedPins) {
  std::vector<tuvel_library::models::Pin> pins;
  for (std::int64_t id = 1; id <= 30; ++id) {
    pins.push_back(make_pin(id));
    pins.back().tags = id % 2 == 0 ? "even" : "odd";
    if (id <= 8) pins.back().raw_text = "sunset at the beach";
  }
  add(std::move(pins));
  // Must follow the adding of the pins, as the searches below find only what has been indexed.
  index_all();
  Loader loader({Filter::tag("even")}, 5);
  EventContext context = ctx();
  EXPECT_EQ(loader.count(context, kAll), 15u);
  // Counting already ran the search, so its ids are in place before the first page is asked for.
  ASSERT_TRUE(loader.ids());
  EXPECT_FALSE(loader.set_filters(Filters{Filter::tag("even")}));
  EXPECT_TRUE(loader.ids()) << "the same filters keep the search's ids";
  // Pins deleted since the search leave gaps that the following ids fill.
  const auto& ids = *loader.ids();
  ASSERT_EQ(ids.size(), 15u);
  sql("DELETE FROM pins WHERE id IN (" + std::to_string(ids[1]) + ", " + std::to_string(ids[3]) +
      ")");
  auto first = loader.search(context, kAll);
  ASSERT_TRUE(first);
  std::vector<std::int64_t> got;
  for (const auto& cell : *first) got.push_back(cell.id);
  // Places 1 and 3 are gone, so the page reads on to place 6 to reach its five pins.
  EXPECT_EQ(got, (std::vector<std::int64_t>{ids[0], ids[2], ids[4], ids[5], ids[6]}));
  EXPECT_TRUE(loader.have_more());
  // Of 15 ids, 13 pins remain. The first page took 5, which leaves 8: a full page, a short one of
  // 3, then nothing.
  EXPECT_EQ(page_sizes(loader, kAll, 3), (std::vector<std::size_t>{5, 3, 0}));
  // Keywords go through the full-text index too.
  Loader words({Filter::keyword("sunset")}, 5);
  EXPECT_EQ(words.count(context, kAll), 8u);
  EXPECT_EQ(page_sizes(words, kAll, 3), (std::vector<std::size_t>{5, 3, 0}));
  // A copy starts from the first page with the cached ids.
  Loader copy = loader.copy();
  EXPECT_EQ(copy.offset(), std::nullopt);
  EXPECT_TRUE(copy.have_more());
  EXPECT_EQ(copy.ids(), loader.ids());
}

TEST_F(LoaderTest, CountsByScopeBoardPinCountAndSections) {
  auto board = lib().create_board("b", std::nullopt, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(board);
  std::vector<tuvel_library::models::Pin> pins;
  for (std::int64_t id = 1; id <= 12; ++id) {
    pins.push_back(make_pin(id));
    if (id <= 4) pins.back().board_id = board->id;
  }
  add(std::move(pins));
  // Deliberately not the real number of 4, so that the result shows whether the stored count or a
  // query was used.
  sql("UPDATE boards SET pin_count = 99 WHERE id = " + std::to_string(board->id));
  EventContext context = ctx();
  Loader loader({}, 20);
  EXPECT_EQ(loader.count(context, kAll), 12u);
  EXPECT_EQ(loader.count(context, Route{1, RouteMatch{RouteMatch::PinsUncategorized{}}, false}),
            8u);
  EXPECT_EQ(loader.count(context, Route{1, RouteMatch{RouteMatch::PinsBoard{board->id}}, false}),
            99u)
      << "the board's stored count";
  EXPECT_EQ(loader.count(context, Route{1, RouteMatch{RouteMatch::PinsBoard{777}}, false}), 0u)
      << "a missing board counts its query";

  auto sections = loader.load_sections(context, kAll);
  ASSERT_TRUE(sections);
  EXPECT_EQ(loader.total(), std::optional<std::uint64_t>(12));
  // Clearing starts the paging over but keeps the recorded total of 12.
  loader.clear();
  EXPECT_EQ(loader.count(context, kAll), 12u);
  EXPECT_EQ(loader.count(context, Route{1, RouteMatch{RouteMatch::PinsUncategorized{}}, false}),
            12u)
      << "the recorded total answers every count";
  // But a board's: its pins leave after its sections were read, and its stored count follows.
  const Route on_board{1, RouteMatch{RouteMatch::PinsBoard{board->id}}, false};
  Loader timeline({}, 20);
  ASSERT_TRUE(timeline.load_sections(context, on_board));
  // The sections are counted from the pins themselves, so the total is 4 even though the board
  // still stores 99.
  EXPECT_EQ(timeline.total(), std::optional<std::uint64_t>(4));
  sql("UPDATE boards SET pin_count = 1 WHERE id = " + std::to_string(board->id));
  // Neither the recorded 4 nor the old 99: for a board the stored number is read again at each
  // count.
  EXPECT_EQ(timeline.count(context, on_board), 1u);
}

}  // namespace
}  // namespace tuvel_core::library::loader
