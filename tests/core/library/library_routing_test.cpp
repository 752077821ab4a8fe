/*
 * Sends JSON messages to the library's routing and compares what comes out: changes to the state
 * tree, messages dispatched to other namespaces, and timers. It also asks the routing directly for
 * the first route and for the page that serves a route. Reading changes, dispatched messages or
 * timers empties them, so each step sees its own output only and a bare changes() drops what the
 * setup wrote. The steps inside one test build on each other, because filters, recent lists and
 * the reconnect count stay in the routing between messages.
 */
#include "core/library/library_routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/library/add_filters.h"
#include "core/library/pages/boards.h"
#include "core/library/pages/importing.h"
#include "core/library/pages/index.h"
#include "core/library/pages/pin.h"
#include "core/library/pages/tags.h"
#include "core/library/pages/pins.h"
#include "core/library/routing_fixture.h"
#include "library/config/config.h"
#include "library/config/library_status.h"
#include "library/store/connection.h"

namespace tuvel_core::library {
namespace {

using router::route::RouteMatch;
using tuvel_library::config::LibraryStatus;
using Strings = std::vector<std::string>;

class LibraryRoutingTest : public testing::RoutingFixture {
 protected:
  std::int64_t add_board(const std::string& title, std::int32_t seq) {
    auto board = lib().create_board(title, std::nullopt, false, std::nullopt, std::nullopt);
    // The streamed text is evaluated only when the check fails, so error() is not asked of a board
    // that was created.
    EXPECT_TRUE(board) << board.error().text();
    // create_board is given no position, so seq is set by SQL afterwards. The sidebar test needs
    // positions that differ from the order of creation.
    const std::string sql = "UPDATE boards SET seq = " + std::to_string(seq) +
                            " WHERE id = " + std::to_string(board->id);
    EXPECT_TRUE(lib().config().database().with_conn(
        [&](tuvel_library::store::Connection& c) { return c.batch(sql); }));
    return board->id;
  }
};

TEST_F(LibraryRoutingTest, TheFirstRouteFollowsTheAccountAndTheLibraryStatus) {
  struct Case {
    bool signed_in;
    LibraryStatus status;
    std::string_view page;
  };
  const Case cases[] = {
      {false, LibraryStatus{LibraryStatus::Synced{1}}, "index"},
      {true, LibraryStatus{LibraryStatus::Init{}}, "importing"},
      {true, LibraryStatus{LibraryStatus::Importing{}}, "importing"},
      {true, LibraryStatus{LibraryStatus::Synced{1}}, "pins_all"},
      {true, LibraryStatus{LibraryStatus::Ready{1}}, "pins_all"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(lib().config().put_library_status(c.status));
    // The case before may have signed in, so the account is reset before each one.
    credential_.reset();
    if (c.signed_in) sign_in();
    EventContext context = ctx();
    const Route first = routing().first_route(context);
    // Signed out leads to "index" even with a synced library. Signed in, the status decides: Init
    // and Importing lead to the import page, Synced and Ready to all pins.
    EXPECT_EQ(first.page.tag(), c.page) << c.signed_in << " " << c.status.value.index();
    EXPECT_EQ(first.id, 0u);
    EXPECT_FALSE(first.modal);
    if (c.page == "pins_all") {
      EXPECT_EQ(first.page, RouteMatch{RouteMatch::PinsAll{}});
    }
  }
  // A status that does not read: not known to be imported.
  ASSERT_TRUE(lib().write_json(tuvel_library::config::kLibraryStatusKey, "no status"));
  // Confirms that the stored text really fails to read, as otherwise the check below would prove
  // nothing.
  ASSERT_FALSE(lib().get_status());
  EventContext context = ctx();
  // The last case left the account signed in, so it is the unreadable status alone that leads to
  // "importing" here.
  EXPECT_EQ(routing().first_route(context).page.tag(), "importing");
}

TEST_F(LibraryRoutingTest, EachRouteGetsItsPageAndOnlyASinglePinKeepsThePages) {
  struct Case {
    std::string route;
    std::string page;  // the missing page's name, or the page's own kind
    bool refresh_pages;
  };
  const Case cases[] = {
      {R"({"page":"blank"})", "pins", true},
      {R"({"page":"pins_all","params":{"filter":{"tag":"x"}}})", "pins", true},
      {R"({"page":"pins_board","params":{"board_id":"5"}})", "pins", true},
      {R"({"page":"pins_tagged","params":{"tag":"t"}})", "pins", true},
      {R"({"page":"pins_pin","params":{"pin_id":"9","context":{"page":"pinned"}}})",
       "pin", false},
      {R"({"page":"boards_collection","params":{"collection_id":"3"}})", "boards", true},
      {R"({"page":"tags_all"})", "tags", true},
      {R"({"page":"importing"})", "importing", true},
      {R"({"page":"index"})", "index", true},
  };
  for (const Case& c : cases) {
    auto route = Route::deserialize(std::move(*tuvel_base::json::parse(c.route)));
    ASSERT_TRUE(route) << c.route << route.error().message();
    EventContext context = ctx();
    auto page = routing().create_page(context, *route);
    std::string kind;
    // Each cast yields null unless the page is of that type, so kind stays empty, and the check
    // fails, for a page that is none of the six.
    if (dynamic_cast<pages::importing::ImportingPage*>(page.get())) kind = "importing";
    if (dynamic_cast<pages::index::IndexPage*>(page.get())) kind = "index";
    if (dynamic_cast<pages::pin::PinPage*>(page.get())) kind = "pin";
    if (dynamic_cast<pages::tags::TagsPage*>(page.get())) kind = "tags";
    if (dynamic_cast<pages::pins::PinsPage*>(page.get())) kind = "pins";
    if (dynamic_cast<pages::boards::BoardsPage*>(page.get())) kind = "boards";
    EXPECT_EQ(kind, c.page) << c.route;
    // Of these routes only the single pin answers false, and it is also the one that carries
    // another page in its context.
    EXPECT_EQ(routing().refresh_pages(context, *route), c.refresh_pages) << c.route;
  }
}

TEST_F(LibraryRoutingTest, TheSidebarListsTheBoardsThatPassItsFiltersByPosition) {
  const auto cats = add_board("Cats", 3);
  const auto dogs = add_board("Dogs", 1);
  const auto toys = add_board("Cat toys", 2);
  // The opening part of the expected sidebar value, left unclosed so that each step can add its
  // own filters. Cat toys (position 2) comes before Cats (position 3), though Cats was created
  // first.
  const std::string both =
      R"({"boards":[")" + std::to_string(toys) + R"(",")" + std::to_string(cats) + R"("],)";
  struct Step {
    std::string message;
    Strings changes;
  };
  // The steps must run in this order, since each starts from the filters the one before it left.
  // The keyword "cat" finds both "Cats" and "Cat toys", so capitals do not matter.
  const Step steps[] = {
      {R"({"method":"add_filters","params":{"filters":[{"keyword":"cat"}]}})",
       {"assoc /sidebar " + both + R"("filters":[{"keyword":"cat"}]})"}},
      // The same filters again change nothing.
      {R"({"method":"add_filters","params":{"filters":[{"keyword":"cat"}]}})", {}},
      {R"({"method":"set_filters","params":{"filters":[{"keyword":"cat"}]}})", {}},
      // No board meets a tag filter.
      {R"({"method":"add_filters","params":{"filters":[{"tag":"cat"}]}})",
       {R"(assoc /sidebar {"boards":[],"filters":[{"keyword":"cat"},{"tag":"cat"}]})"}},
      // A filter not in force still rewrites the list.
      {R"({"method":"del_filters","params":{"filters":[{"tag":"cat"},{"color":"red"}]}})",
       {"assoc /sidebar " + both + R"("filters":[{"keyword":"cat"}]})"}},
      {R"({"method":"del_filters","params":{"filters":[{"color":"red"}]}})",
       {"assoc /sidebar " + both + R"("filters":[{"keyword":"cat"}]})"}},
      {R"({"method":"clear_filters"})", {R"(assoc /sidebar {"boards":null,"filters":null})"}},
  };
  changes();
  for (const Step& s : steps) {
    // Dropping the opening brace of the message lets the namespace be put in front as its first
    // member.
    send(R"({"ns":"routing",)" + s.message.substr(1));
    EXPECT_EQ(changes(), s.changes) << s.message;
  }
  // A board's update leaves the list alone, its creation rewrites it.
  send(R"({"ns":"routing","method":"set_filters","params":{"filters":[{"keyword":"dog"}]}})");
  changes();
  send(R"({"ns":"library","method":"board_updated","params":{"board_id":")" +
       std::to_string(cats) + R"("}})");
  const Strings updated = changes();
  ASSERT_EQ(updated.size(), 1u);
  // The space after the id keeps a longer id that begins with the same digits from matching.
  EXPECT_TRUE(updated[0].starts_with("assoc /boards/~s" + std::to_string(cats) + " ")) << updated[0];
  send(R"({"ns":"library","method":"board_created","params":{"board_id":"77"}})");
  // No board 77 is stored, so its record is removed instead of written. The list is still built
  // again, and only Dogs passes the keyword.
  EXPECT_EQ(changes(), (Strings{"dissoc /boards/~s77",
                                R"(assoc /sidebar {"boards":[")" + std::to_string(dogs) +
                                    R"("],"filters":[{"keyword":"dog"}]})"}));
}

TEST_F(LibraryRoutingTest, RecentTagsAndColoursPutTheNewestFirstAndAreStored) {
  const auto tag = [](const std::string& name) {
    return R"({"ns":"routing","method":"add_tag","params":{"tag":")" + name + R"("}})";
  };
  // Builds the record expected for a tag, with its keys in alphabetical order. The category is the
  // capital first letter of the name, or of the pinyin where there is one: 猫 has "mao" and so M.
  const auto tag_json = [](const std::string& name, const std::string& pinyin, char category) {
    return R"({"category":")" + std::string(1, category) + R"(","name":")" + name +
           R"(","pin_count":0,"pinyin":")" + pinyin + R"("})";
  };
  send(tag("b"));
  send(tag("猫"));
  send(tag("a"));
  changes();
  // Third moves to the front; the first stays and nothing is written.
  send(tag("b"));
  // Before this message the list was a, 猫, b. Moving b to the front leaves the other two in their
  // order.
  EXPECT_EQ(changes(), Strings{"assoc /recent-tags [" + tag_json("b", "", 'B') + "," +
                               tag_json("a", "", 'A') + "," + tag_json("猫", "mao", 'M') + "]"});
  send(tag("b"));
  EXPECT_EQ(changes(), Strings{});

  // Past twenty the oldest goes.
  for (int i = 0; i < 20; ++i) send(tag("t" + std::to_string(i)));
  ASSERT_EQ(routing().recent_tags().size(), kRecentLimit);
  EXPECT_EQ(routing().recent_tags().front().name, "t19");
  EXPECT_EQ(routing().recent_tags().back().name, "t0");

  send(R"({"ns":"routing","method":"add_color","params":{"color":"#ff0000"}})");
  send(R"({"ns":"routing","method":"add_color","params":{"color":"#00ff00"}})");
  changes();
  send(R"({"ns":"routing","method":"add_color","params":{"color":"#ff0000"}})");
  // The list was #00ff00, #ff0000, so using red again moves it to the front without adding a
  // second entry.
  EXPECT_EQ(changes(), Strings{R"(assoc /recent-colors ["#ff0000","#00ff00"])"});

  // A new routing over the same library loads both lists; the state tree hears of them later.
  router::router::Router again("library", std::make_unique<LibraryRouting>());
  // The router owns the routing, so this reference is good only as long as the router lives.
  auto& fresh = static_cast<LibraryRouting&>(again.routing());
  EventContext context = ctx();
  fresh.init_state(context);
  // Loading the stored lists must not write to the state tree by itself.
  EXPECT_EQ(changes(), Strings{});
  EXPECT_EQ(fresh.recent_tags(), routing().recent_tags());
  EXPECT_EQ(fresh.recent_colors(), (Strings{"#ff0000", "#00ff00"}));
}

TEST_F(LibraryRoutingTest, UnreadableRecentListsLeaveTheListsAsTheyAre) {
  // An object where a list belongs, a list whose entry has the wrong type, and a list in which
  // only the second entry is wrong as a colour. In the last case "a" is not kept either: one bad
  // entry rejects the whole list.
  for (const char* stored : {R"({"name":"x"})", R"([{"name":1}])", R"(["a", 2])"}) {
    ASSERT_TRUE(lib().write_json(kRecentTagsKey, *tuvel_base::json::parse(stored)));
    ASSERT_TRUE(lib().write_json(kRecentColorsKey, *tuvel_base::json::parse(stored)));
    LibraryRouting fresh;
    EventContext context = ctx();
    fresh.init_state(context);
    EXPECT_TRUE(fresh.recent_tags().empty()) << stored;
    EXPECT_TRUE(fresh.recent_colors().empty()) << stored;
  }
}

TEST_F(LibraryRoutingTest, DisconnectsScheduleReconnectsThatWaitLongerEachTime) {
  const auto server = [&](const char* type) {
    send(R"({"ns":"library","method":"server","params":{"message":{"type":")" +
         std::string(type) + R"("}}})");
  };
  std::vector<std::pair<std::uint64_t, std::int64_t>> expected;
  // The waits are 2^n + 1 for n earlier attempts, held at 300: 2, 3, 5 and so on to 257 for n = 8,
  // while n = 9 would give 513 and is cut.
  for (std::int64_t wait : {2, 3, 5, 9, 17, 33, 65, 129, 257, 300}) expected.emplace_back(1004, wait);
  for (int i = 0; i < 10; ++i) server("disconnected");
  EXPECT_EQ(timers(), expected);
  EXPECT_FALSE(routing().ws_connected());
  EXPECT_EQ(routing().reconnect_attempts(), 10u);
  // The status reaches the front end in the next full pass only.
  EXPECT_EQ(changes(), Strings{});

  server("connected");
  EXPECT_TRUE(routing().ws_connected());
  // Connecting sets the attempts back to zero, so the next wait is 2 again and not 300.
  server("disconnected");
  EXPECT_EQ(timers(), (std::vector<std::pair<std::uint64_t, std::int64_t>>{{1004, 2}}));
  send(R"({"ns":"routing","method":"sync_state"})");
  EXPECT_EQ(changes().back(), "assoc /status/ws-connected false");

  // 2^64 does not fit in 64 bits, so the last pair checks that a long run of failures still ends
  // at the limit and does not wrap to a short wait.
  for (auto [attempts, delay] : {std::pair{0, 2}, {8, 257}, {9, 300}, {64, 300}}) {
    EXPECT_EQ(reconnect_delay(attempts).count(), delay) << attempts;
  }
}

TEST_F(LibraryRoutingTest, LibraryEventsThatReachTheRoutingItself) {
  struct Case {
    std::string event;
    Strings changes;
    Strings dispatched;
  };
  // A sync asks for a refresh only when it brought something in: 4 deletes and 1 post cause none,
  // while 3 gets or 2 locals do. In the tag case the slash of "a/b" is written as ~1, because a
  // plain slash would split the path into two steps. Task 12 arrives with its id as a string and
  // is stored with a number.
  const Case cases[] = {
      {R"({"method":"synced","params":{"gets":0,"deletes":4,"posts":1,"locals":0}})", {}, {}},
      {R"({"method":"synced","params":{"gets":3,"deletes":0,"posts":0,"locals":0}})",
       {},
       {R"({"method":"refresh","ns":"router","params":null})"}},
      {R"({"method":"synced","params":{"gets":0,"deletes":0,"posts":0,"locals":2}})",
       {},
       {R"({"method":"refresh","ns":"router","params":null})"}},
      {R"({"method":"sync_auth","params":{"auth":{"access_token":"t","refresh_token":null,)"
       R"("user_id":"7","urlname":"u","username":"U","email":null,"avatar":null}}})",
       {},
       {R"({"method":"sync_auth","ns":"auth","params":{"auth":{"access_token":"t","avatar":null,)"
        R"("email":null,"refresh_token":null,"urlname":"u","user_id":"7","username":"U"}}})"}},
      {R"({"method":"tag_updated","params":{"old_name":"a/b","new_name":"c"}})",
       {"dissoc /tags/~sa~1b", "dissoc /tags/~sc"},
       {}},
      {R"({"method":"task_progress","params":{"task_id":"12","name":"sync","total":4,"done":1,)"
       R"("error":null}})",
       {R"(assoc /tasks/~s12 {"done":1,"error":null,"name":"sync","task_id":12,"total":4})"},
       {}},
      {R"({"method":"collection_deleted","params":{"collection_id":"8"}})",
       {"dissoc /collections/~s8"},
       {}},
      {R"({"method":"pin_updated","params":{"pin_id":"8"}})", {}, {}},
  };
  for (const Case& c : cases) {
    send(R"({"ns":"library",)" + c.event.substr(1));
    EXPECT_EQ(changes(), c.changes) << c.event;
    // Both outputs are compared in every case, so an event that should only dispatch cannot also
    // write unnoticed.
    EXPECT_EQ(dispatched(), c.dispatched) << c.event;
  }
}

TEST_F(LibraryRoutingTest, PreferencesAndOfflineMode) {
  send(R"({"ns":"client","method":"set_preferences","params":{"prefs":"{not json"}})");
  EXPECT_EQ(changes(), Strings{});
  // The preferences arrive as a string that itself holds JSON, hence the escaped quotes. The
  // message above passes as JSON but its inner text does not, so nothing is written for it.
  send(R"({"ns":"client","method":"set_preferences","params":{"prefs":"{\"filename_as_desc\":false}"}})");
  Strings written = changes();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find(R"("filename_as_desc":false)"), std::string::npos) << written[0];

  ASSERT_FALSE(lib().config().offline_mode());
  send(R"({"ns":"client","method":"enter_offline_mode"})");
  written = changes();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].starts_with("merge /settings/preferences ")) << written[0];
  EXPECT_NE(written[0].find(R"("offline_mode":true)"), std::string::npos) << written[0];
  EXPECT_TRUE(lib().config().offline_mode());
  // The mode is already on, so a second request changes nothing and writes nothing.
  send(R"({"ns":"client","method":"enter_offline_mode"})");
  EXPECT_EQ(changes(), Strings{});
}

TEST(AddFilters, MergesByKind) {
  using F = Filter;
  struct Case {
    std::vector<F> current;
    std::vector<F> added;
    std::vector<F> merged;
  };
  // Tags are kept once, while colours add up even when equal. A new keyword takes the place of
  // every earlier one and goes to the end: x, a, y with z added becomes a, z.
  const Case cases[] = {
      {{F::tag("a")}, {F::tag("a"), F::tag("b")}, {F::tag("a"), F::tag("b")}},
      {{F::color("red")}, {F::color("red")}, {F::color("red"), F::color("red")}},
      {{F::keyword("x"), F::tag("a"), F::keyword("y")},
       {F::keyword("z")},
       {F::tag("a"), F::keyword("z")}},
      // An empty keyword only takes the keywords away.
      {{F::keyword("x"), F::tag("a")}, {F::keyword("")}, {F::tag("a")}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loader::add_filters(c.current, c.added), c.merged)
        << ::testing::PrintToString(c.merged.size());
  }
}

}  // namespace
}  // namespace tuvel_core::library
