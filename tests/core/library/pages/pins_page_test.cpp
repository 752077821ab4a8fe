/*
 * Runs a PinsPage in-process against a real library database and checks both its state and the
 * changes it writes for the front end. Rows are stored first, open() builds and initializes the
 * page, deliver() hands it JSON notifications, and the recorded changes are then compared as JSON
 * text. Reading the changes empties the record, so a bare recorded() call separates the writes of
 * the set-up from those of the step under test. Rows edited through sql() are not announced to the
 * page; a test that wants it to notice sends the matching event afterwards, and some leave the
 * event out on purpose.
 */
#include "core/library/pages/pins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "core/library/layout/waterfall.h"
#include "core/library/pins_fixture.h"
#include "core/rpc/event.h"
#include "library/context/context.h"
#include "library/search/indexing.h"

namespace tuvel_core::library::pages::pins {
namespace {

using router::route::RouteMatch;
using testing::member;
using tuvel_base::json::to_text;
using Ids = std::vector<std::int64_t>;

// The 1 is the route id and comes back as ~i1 in the paths of the written changes. Tests that need
// a second route combine this same page match with another id.
const Route kAllPinsRoute{1, RouteMatch{RouteMatch::PinsAll{}}, false};

class PinsPageTest : public testing::PinsFixture {
 protected:
  // Initializing already writes changes, so a caller interested only in later writes has to drain
  // them first. The page is not handed to the router; events reach it only because deliver() is
  // given the page itself.
  std::unique_ptr<PinsPage> open(const Route& route, std::optional<Filter> filter = {}) {
    EventContext context = ctx();
    auto page = std::make_unique<PinsPage>(context, route, std::move(filter));
    page->initialize(context, route);
    return page;
  }
  // The ids are pasted in as raw JSON, so the caller passes a whole array such as ["3"] or [],
  // with each id as a string.
  void select(PinsPage& page, const Route& route, const std::string& op, const std::string& ids) {
    deliver(page, route,
            R"({"ns":"library","method":"update_selection","params":{"op":")" + op + R"(","ids":)" +
                ids + "}}");
  }
  // Steps the selection until it yields no further id and keeps the order in which they come, so
  // callers can check order as well as content. The selection is advanced by this and is not
  // rewound.
  Ids drain(selection::PinSelection& s) {
    EventContext context = ctx();
    Ids out;
    while (auto id = s.next(context).value()) out.push_back(*id);
    return out;
  }
};

TEST_F(PinsPageTest, InitializeWritesTheListInformationTheGridAndTheInspector) {
  add_square_pins(30);
  auto page = open(kAllPinsRoute);
  auto changes = recorded();
  std::vector<std::string> paths;
  for (const auto& c : changes) paths.push_back(c.type + " " + c.path);
  // The order matters beyond this check: the positions 2 and 4 used below rely on the list
  // information being the third write and the inspector the fifth.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"merge /props/~i1/pins", "merge /props/~i1",
                                      "merge /props/~i1", "merge /props/~i1", "assoc /inspector"}));
  EXPECT_EQ(to_text(changes[2].value),
            R"({"info":{"board_id":null,"count":30,"filters":[],"title":"全部采集"}})");
  EXPECT_EQ(to_text(changes[4].value), R"({"pin_count":30,"type":"library"})");

  // Every list has its title and inspector type.
  struct Case {
    RouteMatch match;
    std::string info;
  };
  // The 30 pins were stored without a board or any other mark, so the uncategorized list counts
  // all of them and the other three lists count none.
  for (const Case& c : {Case{RouteMatch{RouteMatch::PinsUncategorized{}},
                             R"({"pin_count":30,"type":"library_uncategoried_pins"})"},
                        Case{RouteMatch{RouteMatch::PinsDeleted{}},
                             R"({"pin_count":0,"type":"library_deleted_pins"})"},
                        Case{RouteMatch{RouteMatch::PinsLocalized{}},
                             R"({"pin_count":0,"type":"library_localized_pins"})"},
                        Case{RouteMatch{RouteMatch::PinsPinned{}},
                             R"({"pin_count":0,"type":"library_pinned_pins"})"}}) {
    const Route route{2, c.match, false};
    // The page is destroyed at the end of this statement, but its writes stay in the client state.
    // The last_at() call below drains them, so each case sees its own inspector.
    open(route);
    EXPECT_EQ(to_text(last_at("/inspector")), c.info) << c.match.to_string();
  }
}

TEST_F(PinsPageTest, ABoardsListShowsTheBoardWithThePagesCount) {
  auto board = lib().create_board("Cats", std::nullopt, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(board);
  std::vector<tuvel_library::models::Pin> pins;
  for (std::int64_t id = 1; id <= 5; ++id) {
    pins.push_back(make_pin(id));
    pins.back().board_id = board->id;
  }
  add(std::move(pins));
  // The board's stored count is set by hand to match the five rows, so that it and the page agree
  // before the deletion.
  sql("UPDATE boards SET pin_count = 5 WHERE id = " + std::to_string(board->id));
  const Route route{1, RouteMatch{RouteMatch::PinsBoard{board->id}}, false};
  auto page = open(route);
  EXPECT_EQ(page->title(), std::optional<std::string>("Cats"));
  EXPECT_EQ(page->count(), 5u);
  recorded();
  // Only the event says that pin 3 is gone: its row and the stored count of 5 are left alone. The
  // 4 expected in the inspector below can therefore not have been read from the board's row.
  deliver(*page, route, R"({"ns":"library","method":"pin_deleted","params":{"pin_id":"3"}})");
  EXPECT_EQ(page->count(), 4u);
  EventContext context = ctx();
  page->close_modal(context, route);
  const auto inspector = last_at("/inspector");
  EXPECT_EQ(to_text(member(inspector, "type")), R"("board")");
  EXPECT_EQ(to_text(member(member(inspector, "board"), "title")), R"("Cats")");
  EXPECT_EQ(to_text(member(inspector, "pin_count")), "4") << "the page's count";

  // A board that is gone leaves no title.
  const Route gone{2, RouteMatch{RouteMatch::PinsBoard{777}}, false};
  EXPECT_EQ(open(gone)->title(), std::nullopt);
}

// A board's list keeps the "info" count with the board's pins: a loaded pin that leaves lowers it
// at once, and pins that join or leave unseen are counted when the board's row changes.
TEST_F(PinsPageTest, ABoardsListCountsThePinsThatJoinAndLeaveIt) {
  auto board = lib().create_board("Cats", std::nullopt, false, std::nullopt, std::nullopt);
  auto other = lib().create_board("Dogs", std::nullopt, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(board && other);
  std::vector<tuvel_library::models::Pin> pins;
  for (std::int64_t id = 1; id <= 5; ++id) {
    pins.push_back(make_pin(id));
    pins.back().board_id = board->id;
  }
  add(std::move(pins));
  // The board's stored count, as the pin-count job keeps it.
  auto counted = [&](std::int64_t id) {
    sql("UPDATE boards SET pin_count = (SELECT COUNT(*) FROM pins WHERE board_id = " +
        std::to_string(id) + ") WHERE id = " + std::to_string(id));
  };
  counted(board->id);
  const Route route{1, RouteMatch{RouteMatch::PinsBoard{board->id}}, false};
  auto page = open(route);
  recorded();
  // The count of the last "info" written since the last look; "none" when none was.
  auto shown = [&] {
    std::string out = "none";
    for (const auto& change : recorded()) {
      // Only writes to exactly this route's own path are looked at, and those without an "info"
      // member are passed over. A later match overwrites an earlier one, so the newest count wins.
      if (change.path != "/props/~i1") continue;
      if (const auto& info = member(change.value, "info"); !info.is_null()) {
        out = to_text(member(info, "count"));
      }
    }
    return out;
  };
  // The event carries nothing but the board's id, so the new count has to be in the board's row
  // before this is called; that is why counted() runs first.
  auto board_updated = [&](std::int64_t id) {
    deliver(*page, route,
            R"({"ns":"library","method":"board_updated","params":{"board_id":")" +
                std::to_string(id) + R"("}})");
  };

  // The stored count is deliberately not refreshed here and still says 5, so the 4 shown comes
  // from the event alone.
  sql("UPDATE pins SET board_id = -1 WHERE id = 3");
  deliver(*page, route, R"({"ns":"library","method":"pin_deleted","params":{"pin_id":"3"}})");
  EXPECT_EQ(shown(), "4");

  auto joining = make_pin(6);
  joining.board_id = board->id;
  add({joining});
  // Pin 3 left earlier, pin 6 joins and pins 1 and 2 move away, which leaves 4, 5 and 6 on the
  // board: a stored count of 3. No pin event is sent for these moves.
  sql("UPDATE pins SET board_id = " + std::to_string(other->id) + " WHERE id IN (1, 2)");
  counted(board->id);
  counted(other->id);
  // The other board's event goes first, while the page still shows 4 and its own row already says
  // 3. A page that reacted to any board's event would write the 3 too early.
  board_updated(other->id);
  EXPECT_EQ(shown(), "none") << "another board's change";
  board_updated(board->id);
  EXPECT_EQ(shown(), "3");
  EXPECT_EQ(page->count(), 3u);
  board_updated(board->id);
  EXPECT_EQ(shown(), "none") << "nothing changed";
}

TEST_F(PinsPageTest, SelectionsDriveTheInspector) {
  add_square_pins(30);
  auto page = open(kAllPinsRoute);
  recorded();
  // "x" is not a numeric id and is dropped, which leaves a count of 1.
  select(*page, kAllPinsRoute, "select", R"(["3","x"])");
  auto inspector = last_at("/inspector");
  EXPECT_EQ(to_text(member(inspector, "selection")), R"({"count":1,"inclusion":["3"]})");

  select(*page, kAllPinsRoute, "select_all", "[]");
  inspector = last_at("/inspector");
  // An all-selection is kept as the list's count and the pins left out of it, not as a list of
  // chosen ids. The pin shown with it is the first of the list, and the highest id comes first.
  EXPECT_EQ(to_text(member(inspector, "selection")), R"({"count":30,"exclusion":[]})");
  EXPECT_EQ(to_text(member(member(inspector, "pin"), "id")), R"("30")");
  select(*page, kAllPinsRoute, "deselect", R"(["30"])");
  inspector = last_at("/inspector");
  // Excluded ids are written as numbers, while the included ids above are strings. With pin 30
  // left out, the pin shown moves on to 29.
  EXPECT_EQ(to_text(member(inspector, "selection")), R"({"count":29,"exclusion":[30]})");
  EXPECT_EQ(to_text(member(member(inspector, "pin"), "id")), R"("29")");

  // A deleted pin leaves the all-selection: its count drops by one.
  deliver(*page, kAllPinsRoute,
          R"({"ns":"library","method":"pin_deleted","params":{"pin_id":"29"}})");
  EXPECT_EQ(page->count(), 29u);
  inspector = last_at("/inspector");
  EXPECT_EQ(to_text(member(member(inspector, "selection"), "count")), "27");

  // Pins already gone from the library whose deletion has not reached the page yet: the first
  // loaded pin still held stands for the all-selection.
  sql("DELETE FROM pins WHERE id IN (30, 28)");
  select(*page, kAllPinsRoute, "select_all", "[]");
  inspector = last_at("/inspector");
  // The page has not heard of the two missing rows, so its count stays 29. Selecting all again
  // also drops the earlier exclusion of pin 30.
  EXPECT_EQ(to_text(member(inspector, "selection")), R"({"count":29,"exclusion":[]})");
  // Pin 29 left the page through its event, and 30 and 28 have no row any more, so 27 is the first
  // one that can be shown.
  EXPECT_EQ(to_text(member(member(inspector, "pin"), "id")), R"("27")");

  // A range over the loaded pins in list order.
  select(*page, kAllPinsRoute, "exclusive", R"(["20"])");
  select(*page, kAllPinsRoute, "select_range", R"(["17"])");
  // Sorted before comparing, so the check does not depend on the order in which the selection
  // returns its ids.
  Ids chosen = page->selection().get_items();
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (Ids{17, 18, 19, 20}));

  // Another route than the page's own writes no inspector.
  recorded();
  // The page match is the same as the page's own; only the route id differs, so the id alone
  // decides.
  const Route other{9, kAllPinsRoute.page, false};
  select(*page, other, "clear", "[]");
  EXPECT_TRUE(last_at("/inspector").is_null());
}

TEST_F(PinsPageTest, ViewEventsOfOtherViewsAndZoomsOfOtherRoutesChangeNothing) {
  add_square_pins(100);
  auto page = open(kAllPinsRoute);
  recorded();
  deliver(*page, kAllPinsRoute,
          R"({"ns":"view","method":"scroll","params":{"view_id":2,"x":0,"y":3000}})");
  EXPECT_EQ(page->get_scroll(), (router::page::Scroll{0, 0}));
  const Route other{2, kAllPinsRoute.page, false};
  auto second = open(other);
  recorded();
  deliver(*second, other, R"({"ns":"view","method":"zoom","params":{"view_id":1,"factor":70}})");
  EXPECT_TRUE(recorded().empty()) << "route 2 is not the router's current route";

  deliver(*page, kAllPinsRoute,
          R"({"ns":"view","method":"scroll","params":{"view_id":1,"x":4,"y":3000}})");
  EXPECT_EQ(page->get_scroll(), (router::page::Scroll{4, 3000}));
  // Dereferencing a temporary unique_ptr gives an lvalue context that lives until the end of the
  // whole expression, which the temporary returned by ctx() would not be.
  EXPECT_GT(page->layout().loaded_ids(*std::make_unique<EventContext>(ctx()), kAllPinsRoute).size(),
            20u);
  deliver(*page, kAllPinsRoute,
          R"({"ns":"view","method":"zoom","params":{"view_id":1,"factor":70}})");
  // The cast is unchecked and holds only while the page uses the waterfall, as it does here with
  // no other mode stored. In timeline mode it would be undefined behaviour.
  auto& waterfall = static_cast<layout::waterfall::WaterfallLayout&>(page->layout());
  EXPECT_EQ(waterfall.zoom_factor(), 70u);
  // Columns are 200 wide at zoom 50, so the zoom of 70 has reached the computed layout and not
  // just the stored factor.
  EXPECT_EQ(waterfall.waterfall().cell_width, 240u);
}

TEST_F(PinsPageTest, FilterChangesClearTheSelectionAndReloadTheList) {
  std::vector<tuvel_library::models::Pin> pins;
  for (std::int64_t id = 1; id <= 30; ++id) {
    pins.push_back(make_pin(id));
    pins.back().tags = id <= 10 ? "cat" : "dog";
  }
  add(std::move(pins));
  // The index is filled and committed before the page opens, because its very first count is
  // already a filtered one: 10 of the 30 pins.
  index_all();
  const Route tagged{1, RouteMatch{RouteMatch::PinsTagged{"cat"}}, false};
  auto page = open(tagged, Filter::tag("cat"));
  EXPECT_EQ(page->count(), 10u);
  EXPECT_EQ(page->layout().loaded_ids(*std::make_unique<EventContext>(ctx()), tagged).size(), 10u);

  select(*page, tagged, "select", R"(["3"])");
  deliver(*page, tagged,
          R"({"ns":"page","method":"add_filters","params":{"filters":[{"tag":"cat"}]}})");
  EXPECT_FALSE(page->selection().get_items().empty()) << "no change, nothing happens";
  recorded();
  deliver(*page, tagged,
          R"({"ns":"page","method":"del_filters","params":{"filters":[{"tag":"none"}]}})");
  EXPECT_TRUE(page->selection().get_items().empty()) << "a removal clears even when absent";
  EXPECT_FALSE(recorded().empty()) << "and reloads";
  // The route still names the tag, yet the list grows to all 30 pins and takes the title of the
  // full list: the current filters decide what is shown, not the route the page was opened with.
  deliver(*page, tagged, R"({"ns":"page","method":"clear_filters"})");
  EXPECT_EQ(page->count(), 30u);
  tuvel_base::json::Value info;
  for (auto& change : recorded()) {
    if (!member(change.value, "info").is_null()) info = member(change.value, "info");
  }
  EXPECT_EQ(to_text(info), R"({"board_id":null,"count":30,"filters":[],"title":"全部采集"})");
  // Setting replaces the whole filter list, here from empty to one tag, and leaves pins 11 to 30.
  deliver(*page, tagged,
          R"({"ns":"page","method":"set_filters","params":{"filters":[{"tag":"dog"}]}})");
  EXPECT_EQ(page->count(), 20u);
}

TEST_F(PinsPageTest, SelectionTagsAndActionSelections) {
  add_square_pins(25);
  sql("UPDATE pins SET tags = 'a|b' WHERE id = 25; UPDATE pins SET tags = 'b|c' WHERE id = 24");
  EventContext context = ctx();
  // Pin 25 gives a and b, pin 24 gives b and c. The shared b appears once, and 999, which has no
  // row, adds nothing and causes no failure.
  EXPECT_EQ(to_text(get_pin_tags(lib(), Ids{25, 24, 999})), R"(["a","b","c"])");
  auto page = open(kAllPinsRoute);
  select(*page, kAllPinsRoute, "select_all", "[]");
  auto answer =
      page->handle_request(context, kAllPinsRoute, rpc::Request{rpc::Request::GetSelectionTags{}});
  // The outer value tells whether the page answers this kind of request at all, the inner one
  // whether the answer succeeded. Both must hold before the double dereference below.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(to_text(**answer), R"(["a","b","c"])");
  EXPECT_FALSE(
      page->handle_request(context, kAllPinsRoute, rpc::Request{rpc::Request::GetConfig{}}));

  // An action's own ids win; without them the selection counts, an all-selection by its query.
  auto own = page->get_pin_selection(context, kAllPinsRoute, Ids{7, 8});
  EXPECT_EQ(drain(own), (Ids{7, 8}));
  select(*page, kAllPinsRoute, "deselect", R"(["24"])");
  auto all = page->get_pin_selection(context, kAllPinsRoute, {});
  // len() is 25 even though pin 24 is left out, while draining yields 24 ids, so it must not be
  // taken as the number of ids to come.
  EXPECT_EQ(all.len(), 25u);
  Ids expected;
  for (std::int64_t id = 25; id >= 1; --id) {
    if (id != 24) expected.push_back(id);
  }
  EXPECT_EQ(drain(all), expected);
  select(*page, kAllPinsRoute, "exclusive", R"(["5"])");
  auto chosen = page->get_pin_selection(context, kAllPinsRoute, {});
  EXPECT_EQ(drain(chosen), (Ids{5}));
}

TEST_F(PinsPageTest, AStoredTimelineModeOpensTheTimeline) {
  auto layout = lib().config().get_layout();
  // The layout is read, changed in one field and saved whole, so the other settings survive. It
  // has to be stored before the page is opened.
  layout.mode = "timeline";
  ASSERT_TRUE(lib().config().save_layout(layout));
  add_square_pins(3);
  auto page = open(kAllPinsRoute);
  EXPECT_TRUE(page->is_timeline());
  EXPECT_EQ(page->count(), 3u);
  EXPECT_EQ(page->layout().loaded_ids(*std::make_unique<EventContext>(ctx()), kAllPinsRoute).size(),
            3u);
}

// The timeline keeps a segment placed once its pins have left the list: an all-selection whose
// loaded pins are all gone still shows the list's first pin that is held.
TEST_F(PinsPageTest, AnAllSelectionWithNoLoadedPinLeftShowsTheListsFirstPin) {
  auto layout = lib().config().get_layout();
  layout.mode = "timeline";
  ASSERT_TRUE(lib().config().save_layout(layout));
  std::vector<tuvel_library::models::Pin> pins;
  // Pins 1-20 on the 1st of March, 21-80 on the 2nd: the newer day fills the window.
  for (std::int64_t id = 1; id <= 80; ++id) {
    auto pin = make_pin(id);
    // The last argument repeats every 20 ids, so pins 21, 41 and 61 share one timestamp.
    pin.created_at = *tuvel_library::models::Timestamp::from_civil(2024, 3, id <= 20 ? 1 : 2, 12, 0,
                                                                   static_cast<unsigned>(id % 20));
    pins.push_back(std::move(pin));
  }
  add(std::move(pins));
  auto page = open(kAllPinsRoute);
  ASSERT_TRUE(page->is_timeline());
  EventContext context = ctx();
  Ids loaded = page->layout().loaded_ids(context, kAllPinsRoute);
  ASSERT_FALSE(loaded.empty());
  // Guards the set-up: if pins of the older day were loaded as well, the newer day would not fill
  // the window as this test needs.
  ASSERT_TRUE(std::all_of(loaded.begin(), loaded.end(), [](std::int64_t id) { return id > 20; }));
  // Walks a copy of the ids taken before the first deletion, so the page may change its layout
  // while the loop runs.
  for (std::int64_t id : loaded) {
    sql("DELETE FROM pins WHERE id = " + std::to_string(id));
    deliver(*page, kAllPinsRoute,
            R"({"ns":"library","method":"pin_deleted","params":{"pin_id":")" + std::to_string(id) +
                R"("}})");
  }
  select(*page, kAllPinsRoute, "select_all", "[]");
  const auto inspector = last_at("/inspector");
  EXPECT_EQ(to_text(member(inspector, "selection")),
            fmt::format(R"({{"count":{},"exclusion":[]}})", 80 - loaded.size()));
  // The loaded pins are the newest ones without gaps, so the highest id left equals the number of
  // pins left. Were 30 loaded, 80 down to 51 would go, leaving 50 pins with pin 50 first.
  EXPECT_EQ(to_text(member(member(inspector, "pin"), "id")),
            fmt::format(R"("{}")", 80 - static_cast<std::int64_t>(loaded.size())));
}

}  // namespace
}  // namespace tuvel_core::library::pages::pins
