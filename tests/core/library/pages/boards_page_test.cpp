/*
 * Drives a boards page through its messages and checks both what it holds and what it writes out.
 * The tests put boards in a test library, open a page for a route, deliver JSON messages to it,
 * and then read the page's state or the changes the fixture recorded. A board made while the page
 * is open is followed by a message about it before the page is checked again. Covered are the tile
 * grid, filters and order, selection, scrolling and a window that gets too narrow.
 */
#include "core/library/pages/boards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "core/library/pins_fixture.h"
#include "core/rpc/event.h"

namespace tuvel_core::library::pages::boards {
namespace {

using router::route::RouteMatch;
using testing::member;
using tuvel_base::json::to_text;
using Ids = std::vector<std::int64_t>;

const Route kAll{1, RouteMatch{RouteMatch::BoardsAll{}}, false};

class BoardsPageTest : public testing::PinsFixture {
 protected:
  BoardsPageTest() { window_.width = 600; }  // three columns of tiles

  // Creates the board through the library, then overwrites both order columns by SQL, so a test
  // can give a board one place among all boards and another inside its collection, whatever order
  // the boards were made in.
  std::int64_t board(const std::string& title, std::int32_t seq, std::int32_t collection_seq = 0,
                     std::optional<std::int64_t> collection = std::nullopt) {
    auto made = lib().create_board(title, std::nullopt, false, std::nullopt, collection);
    EXPECT_TRUE(made) << made.error().text();
    sql("UPDATE boards SET seq = " + std::to_string(seq) +
        ", collection_seq = " + std::to_string(collection_seq) +
        " WHERE id = " + std::to_string(made->id));
    return made->id;
  }
  std::unique_ptr<BoardsPage> open(const Route& route) {
    EventContext context = ctx();
    auto page = std::make_unique<BoardsPage>(context);
    page->initialize(context, route);
    return page;
  }
  static std::vector<std::string> titles(const BoardsPage& page) {
    std::vector<std::string> out;
    for (const auto& b : page.boards()) out.push_back(b.title);
    return out;
  }
};

TEST_F(BoardsPageTest, AFreshPageShowsEveryBoardInTheGrid) {
  for (int i = 0; i < 3; ++i) board("b" + std::to_string(i), i);
  auto page = open(kAll);
  auto changes = recorded();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].path, "/props/~i1");
  EXPECT_EQ(to_text(member(changes[0].value, "info")),
            R"({"collection_id":null,"count":3,"filters":[],"title":"全部画板"})");
  EXPECT_EQ(to_text(member(changes[0].value, "loading?")), "false");
  EXPECT_EQ(to_text(member(changes[0].value, "have_more")), "false");
  EXPECT_EQ(changes[1].path, "/inspector");
  EXPECT_EQ(to_text(changes[1].value), R"({"board_count":3,"type":"library_boards"})");

  board("b3", 3);
  // The id in the message is a fixed 1, not the one returned for b3; what counts is the whole list
  // held afterwards.
  deliver(*page, kAll, R"({"ns":"library","method":"board_created","params":{"board_id":"1"}})");
  EXPECT_EQ(page->boards().size(), 4u);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> at;
  for (const auto& cell : page->waterfall().cells) at.emplace_back(cell.x, cell.y);
  // Tiles step by 170 across, at 0, 170 and 340. The fourth finds the three columns taken and
  // starts a second row at x 0, 236 down.
  EXPECT_EQ(at, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                    {0, 0}, {170, 0}, {340, 0}, {0, 236}}));
  EXPECT_EQ(to_text(member(member(last_at("/props/~i1"), "info"), "count")), "4");
  EventContext context = ctx();
  // Syncing the inspector again does not recount: it repeats 3 although the props already say 4.
  page->sync_inspector(context);
  EXPECT_EQ(to_text(last_at("/inspector")), R"({"board_count":3,"type":"library_boards"})")
      << "the first load's count stays";
}

TEST_F(BoardsPageTest, FiltersNarrowAndOrderTheBoards) {
  auto collection = lib().create_collection("c", "");
  ASSERT_TRUE(collection);
  // Creation order and sort order differ: cat one is made first but sorts after cat two, by 2
  // against 1 among all boards and by 9 against 3 in the collection.
  board("cat one", 2, 9, collection->id);
  board("cat two", 1, 3, collection->id);
  board("dog", 0, 1, collection->id);
  board("cat three", 3);
  auto all = open(kAll);
  deliver(*all, kAll,
          R"({"ns":"page","method":"add_filters","params":{"filters":[{"keyword":"cat"}]}})");
  // dog has the lowest seq but lacks the keyword, which leaves seq 1, 2 and 3 in that order.
  EXPECT_EQ(titles(*all), (std::vector<std::string>{"cat two", "cat one", "cat three"}));

  const Route in_collection{2, RouteMatch{RouteMatch::BoardsCollection{collection->id}}, false};
  auto page = open(in_collection);
  EXPECT_EQ(page->title(), "c");
  deliver(*page, in_collection,
          R"({"ns":"page","method":"set_filters","params":{"filters":[{"keyword":"cat"}]}})");
  // cat three has the keyword too, but it was made without a collection.
  EXPECT_EQ(titles(*page), (std::vector<std::string>{"cat two", "cat one"}));
  deliver(*page, in_collection,
          R"({"ns":"page","method":"add_filters","params":{"filters":[{"tag":"x"}]}})");
  EXPECT_TRUE(page->boards().empty()) << "no board meets a tag";
  // One message takes both filters away, so only the collection limits the list: cat one, cat two
  // and dog.
  deliver(*page, in_collection,
          R"({"ns":"page","method":"del_filters","params":{"filters":[{"tag":"x"},{"keyword":"cat"}]}})");
  EXPECT_EQ(page->boards().size(), 3u);

  // A collection that is gone: no title, no id, the boards' own information.
  const Route gone{3, RouteMatch{RouteMatch::BoardsCollection{777}}, false};
  auto missing = open(gone);
  EXPECT_EQ(missing->title(), "");
  const auto changes = recorded();
  // Loading writes the props and then the inspector, so the props are the last change but one.
  EXPECT_EQ(to_text(member(member(changes[changes.size() - 2].value, "info"), "collection_id")),
            "null");
  EXPECT_EQ(to_text(changes.back().value), R"({"board_count":0,"type":"library_boards"})");
}

TEST_F(BoardsPageTest, SelectionsAndScrolls) {
  const auto first = board("a", 0);
  const auto second = board("b", 1);
  auto page = open(kAll);
  recorded();
  // "x" is not a number; it must neither fail the message nor count as a second board, which would
  // turn the type into "boards".
  deliver(*page, kAll,
          R"({"ns":"library","method":"update_selection","params":{"op":"select","ids":[")" +
              std::to_string(first) + R"(","x"]}})");
  EXPECT_EQ(to_text(member(last_at("/inspector"), "type")), R"("board")");
  deliver(*page, kAll,
          R"({"ns":"library","method":"update_selection","params":{"op":"select_all","ids":[]}})");
  const auto inspector = last_at("/inspector");
  EXPECT_EQ(to_text(member(inspector, "type")), R"("boards")");
  EXPECT_EQ(to_text(member(member(inspector, "selection"), "count")), "2");
  (void)second;

  // The scroll for view 2 is ignored and the position stays at the origin; the same scroll for
  // view 1 is taken.
  deliver(*page, kAll, R"({"ns":"view","method":"scroll","params":{"view_id":2,"x":1,"y":2}})");
  EXPECT_EQ(page->get_scroll(), (router::page::Scroll{0, 0}));
  deliver(*page, kAll, R"({"ns":"view","method":"scroll","params":{"view_id":1,"x":1,"y":2}})");
  EXPECT_EQ(page->get_scroll(), (router::page::Scroll{1, 2}));

  // A window too narrow for one column places nothing and fails nothing.
  window_.width = 10;
  deliver(*page, kAll,
          R"({"ns":"window","method":"resize","params":{"width":10,"height":600,)"
          R"("navbar_height":64,"sidebar_width":0,"inspector_width":0,"scrollbar_width":0}})");
  // Three is the column count from the 600 wide window: the earlier layout is kept rather than
  // replaced by one with no columns.
  EXPECT_EQ(page->waterfall().cols, 3u);
}

}  // namespace
}  // namespace tuvel_core::library::pages::boards
