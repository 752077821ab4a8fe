/*
 * Drives the router through its public calls over a fake routing and checks what comes out: the
 * order of calls on routing and pages, the changes meant for the front end, and the table of
 * routes and pages. Many tests build a history with `replace` and `push`, empty the log and the
 * changes, then take a step and look again. `calls()` and `changes()` drain what they return, and
 * `state()` and `paths()` both drain through `changes()`, so a look with one leaves nothing for
 * the other.
 */
#include "core/router/router.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "core/context_fixture.h"
#include "core/router/fake_routing.h"
#include "core/rpc/event.h"
#include "fakes/test_log.h"

namespace tuvel_core::router::router {
namespace {

using testing::CallLog;
using testing::ContextFixture;
using testing::FakeRouting;
using tuvel_library::Change;
using E = rpc::RouterEvent;
using Strings = std::vector<std::string>;

// These build the matches the tests navigate between. Two calls with the same arguments give equal
// matches, which the router treats as the same page.
RouteMatch tags() { return RouteMatch{RouteMatch::TagsAll{}}; }
RouteMatch boards() { return RouteMatch{RouteMatch::BoardsAll{}}; }
RouteMatch index() { return RouteMatch{RouteMatch::Index{}}; }
RouteMatch importing() { return RouteMatch{RouteMatch::Importing{}}; }
RouteMatch board(std::int64_t id) { return RouteMatch{RouteMatch::PinsBoard{id}}; }
RouteMatch pin(std::int64_t id) {
  return RouteMatch{RouteMatch::PinsPin{id, route::PinContext{route::PinContext::All{}}}};
}

// "current 3, prev 2, next null: 3 active; 2 active blurred; 1", from a "/router" value.
std::string summary(const json::Value& value) {
  // Lookups are dereferenced unchecked, so the value must be an object with `current`, `prev`,
  // `next` and `routes`, and each entry needs its id and three flags.
  const json::Object& object = *value.if_object();
  // Takes null as well as a number, since `prev` and `next` are null at the ends of the history.
  auto number = [](const json::Value* v) {
    return v->is_null() ? std::string("null") : std::to_string(*v->if_unsigned());
  };
  std::string out = "current " + number(object.find("current")) + ", prev " +
                    number(object.find("prev")) + ", next " + number(object.find("next")) + ":";
  // The first entry follows a space and the later ones `; `. With no entries the text ends at the
  // colon: `current 1, prev null, next null:`.
  const char* separator = " ";
  for (const json::Value& entry : *object.find("routes")->if_array()) {
    const json::Object& e = *entry.if_object();
    out += separator + number(e.find("id"));
    if (*e.find("active")->if_bool()) out += " active";
    if (*e.find("blurred")->if_bool()) out += " blurred";
    if (*e.find("closing")->if_bool()) out += " closing";
    separator = "; ";
  }
  return out;
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // `log_` has its initializer, and members are set up before this body runs, so the routing
    // gets a real log.
    auto routing = std::make_unique<FakeRouting>(log_);
    // Taken before the move. The fixture owns the routing, so this pointer is good only as long as
    // the fixture it was moved into.
    routing_ = routing.get();
    fixture_ = std::make_unique<ContextFixture>(std::move(routing));
  }

  EventContext& ctx() { return fixture_->ctx(); }
  Router& router() { return fixture_->router(); }

  void send(E event) {
    router().handle_event(ctx(), rpc::Event(rpc::Namespace::Router, std::move(event)));
  }
  // The id 0 is only a filler: the router gives the route its own id, 2 for the first push. The
  // routing is asked to refresh pages before that, so its log entry still says 0.
  void push(RouteMatch match, bool modal = false) { send(E{E::Push{Route{0, match, modal}}}); }
  // Replacing keeps the id of the current route, so on a fresh router the new match becomes route
  // 1.
  void replace(RouteMatch match) { router().replace(ctx(), Route{0, match, false}); }
  // An event outside the router's own namespace, so it goes on to the routing and the active
  // pages.
  void other_event() {
    router().handle_event(ctx(), rpc::Event(rpc::Namespace::Window,
                                            rpc::WindowEvent{rpc::WindowEvent::Disconnect{}}));
  }

  // The router's answer as JSON text, or "error".
  std::string answer(rpc::Request request) {
    auto result = router().handle_request(ctx(), std::move(request));
    return result ? json::to_text(*result) : "error";
  }
  // The calls of routing and pages since the last look.
  Strings calls() { return std::exchange(*log_, {}); }
  // The changes since the last look.
  std::vector<Change> changes() { return fixture_->client_state().sync(); }
  // The summary of the last "/router" written since the last look; "" when none was.
  std::string state() {
    std::string out;
    for (const Change& change : changes()) {
      const auto* assoc = std::get_if<Change::Assoc>(&change.value);
      // A later write overrides an earlier one, so the summary shows the state the front end ends
      // up with.
      if (assoc != nullptr && assoc->path == "/router") out = summary(assoc->value);
    }
    return out;
  }
  // The paths of the changes since the last look, with their kinds: "dissoc /props/~i3".
  Strings paths() {
    Strings out;
    for (const Change& change : changes()) {
      const json::Value text = change.serialize();
      out.push_back(*text.if_object()->find("type")->if_string() + " " +
                    *text.if_object()->find("path")->if_string());
    }
    return out;
  }
  // Three routes over route 1, every one with a page: 1 index, 2 tags, 3 boards.
  void three_routes() {
    // Replacing, not pushing, gives route 1 a page; the blank route a router starts with has none.
    replace(index());
    push(tags());
    push(boards());
    calls();
    changes();
  }

  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  FakeRouting* routing_;
  std::unique_ptr<ContextFixture> fixture_;
};

TEST_F(RouterTest, ANewRouterWritesItsBlankRouteUnlisted) {
  // Only routes with a page are listed. The blank route has none, so `current` names 1 while
  // `routes` stays empty.
  router().sync_state(ctx());
  const auto written = changes();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(json::to_text(written[0].serialize()),
            R"({"path":"/router","type":"assoc","value":{"current":1,"name":"library",)"
            R"("next":null,"prev":null,"routes":[]}})");
  EXPECT_EQ(fixture_->take_idle_tokens(), (std::vector<std::uint64_t>{1001}));
}

TEST_F(RouterTest, AnEntryCarriesTheRouteItsFlagsAndItsPagesScroll) {
  // The replaced route gets page p1, whose fake scroll is 10 and 1; the entry carries both beside
  // the route's own members.
  replace(board(42));
  const auto written = changes();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(json::to_text(written[0].serialize()),
            R"({"path":"/router","type":"assoc","value":{"current":1,"name":"library",)"
            R"("next":null,"prev":null,"routes":[{"active":true,"blurred":false,"closing":false,)"
            R"("id":1,"modal":false,"page":"pins_board","params":{"board_id":"42"},)"
            R"("scroll_x":10,"scroll_y":1}]}})");
}

TEST_F(RouterTest, PushesTakeNewIdsAndAPushCutsTheForwardHistory) {
  push(tags());
  push(boards());
  push(importing());
  EXPECT_EQ(router().routes().keys(), (std::vector<RouteId>{1, 2, 3, 4}));
  // All four routes stay in the table, but only the current one and the one behind it are listed,
  // so route 2 is missing although it has a page.
  EXPECT_EQ(state(), "current 4, prev 3, next null: 4 active; 3");
  send(E{E::Backward{}});
  send(E{E::Backward{}});
  // Route 1 is still the blank one without a page, so route 2 stands alone.
  EXPECT_EQ(state(), "current 2, prev 1, next 3: 2 active");
  calls();
  push(index());
  // From route 2 the routes ahead go newest first, 4 before 3, and before the new page is made.
  // The freed ids are not used again: the new route is 5, not 3.
  EXPECT_EQ(calls(), (Strings{"routing.refresh_pages 0", "p3.destroy 4", "p2.destroy 3",
                              "routing.create_page 5", "p4.initialize 5"}));
  EXPECT_EQ(router().routes().keys(), (std::vector<RouteId>{1, 2, 5}));
  EXPECT_EQ(state(), "current 5, prev 2, next null: 5 active; 2");
}

TEST_F(RouterTest, BackwardAndForwardStopAtTheEnds) {
  three_routes();
  // Already at the newest route: nothing is written, and the check of the calls below shows that
  // no page was asked either.
  send(E{E::Forward{}});
  EXPECT_EQ(changes().size(), 0u);
  send(E{E::Backward{}});
  send(E{E::Backward{}});
  // A step to a route whose page is still held reuses it, so there is a prepare and a sync but no
  // `initialize`.
  EXPECT_EQ(calls(), (Strings{"p2.prepare_for_reuse 2", "p2.sync_state 2", "p1.prepare_for_reuse 1",
                              "p1.sync_state 1"}));
  EXPECT_EQ(state(), "current 1, prev null, next 2: 1 active");
  send(E{E::Backward{}});
  EXPECT_EQ(changes().size(), 0u);
  send(E{E::Forward{}});
  EXPECT_EQ(state(), "current 2, prev 1, next 3: 2 active; 1");
}

TEST_F(RouterTest, APageThatMissedALibraryChangeIsRefreshedWhenShownAgain) {
  using L = tuvel_library::event_loop::Event;
  auto library = [this](auto value) {
    router().handle_event(ctx(), rpc::Event(rpc::Namespace::Library, L{std::move(value)}));
  };
  three_routes();
  send(E{E::Backward{}});
  send(E{E::Backward{}});
  calls();
  // Progress and selections change no rows; only the shown page hears them.
  library(L::TaskProgress{1, "index_rebuild", 10, 2, std::nullopt});
  library(L::UpdateSelection{});
  // Page 2 was behind during both events and did not hear them, yet it needs no refresh, only the
  // usual prepare and sync.
  send(E{E::Forward{}});
  EXPECT_EQ(calls(), (Strings{"routing.handle_event 1", "p1.handle_event 1",
                              "routing.handle_event 1", "p1.handle_event 1",
                              "p2.prepare_for_reuse 2", "p2.sync_state 2"}));
  send(E{E::Backward{}});
  calls();
  // Pins left a board while routes 2 and 3 were behind.
  library(L::PinUpdated{5});
  // Route 1 was shown during the update, so p1 heard it directly. Pages 2 and 3 each catch up when
  // their own route is shown, with the refresh between prepare and sync.
  send(E{E::Forward{}});
  send(E{E::Forward{}});
  EXPECT_EQ(calls(), (Strings{"routing.handle_event 1", "p1.handle_event 1",
                              "p2.prepare_for_reuse 2", "p2.refresh 2", "p2.sync_state 2",
                              "p3.prepare_for_reuse 3", "p3.refresh 3", "p3.sync_state 3"}));
  // Caught up: met again, they only sync.
  send(E{E::Backward{}});
  EXPECT_EQ(calls(), (Strings{"p2.prepare_for_reuse 2", "p2.sync_state 2"}));
}

TEST_F(RouterTest, APushOfTheCurrentMatchKeepsTheIdAndMakesThePageAnew) {
  three_routes();
  // The match equals the current one, so no route is added and id 3 stays. The old page is
  // destroyed before its successor p4 is made; it is not reused, as a page shared with an older
  // route would be.
  push(boards());
  EXPECT_EQ(calls(), (Strings{"routing.refresh_pages 0", "p3.destroy 3", "routing.create_page 3",
                              "p4.initialize 3"}));
  EXPECT_EQ(router().routes().keys(), (std::vector<RouteId>{1, 2, 3}));
  EXPECT_EQ(state(), "current 3, prev 2, next null: 3 active; 2");
}

TEST_F(RouterTest, APushThatRefreshesPagesDropsThemAllAndResetsTheProps) {
  three_routes();
  routing_->drop_pages_on_push = true;
  push(importing());
  EXPECT_EQ(router().page_count(), 1u);
  // Expired weak pointers prove that the router kept no reference to the old pages in any other
  // place.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(routing_->made[i].expired());
  // No page hears of its route's end: "/props" goes as a whole.
  EXPECT_EQ(calls(),
            (Strings{"routing.refresh_pages 0", "routing.create_page 4", "p4.initialize 4"}));
  // One write replaces all props, where a normal end of a route gives a dissoc for that route's id
  // alone.
  EXPECT_EQ(paths(), (Strings{"assoc /props", "assoc /router"}));
  // The route under it lost its page, so it is not listed.
  router().sync_state(ctx());
  EXPECT_EQ(state(), "current 4, prev 3, next null: 4 active");
}

TEST_F(RouterTest, EqualMatchesShareOnePageUntilTheirLastRouteGoes) {
  replace(tags());
  push(boards());
  push(tags());
  // Three routes but two pages: routes 1 and 3 have equal matches.
  EXPECT_EQ(router().page_count(), 2u);
  // The third push makes no page. Page 1, made for route 1, is prepared again with route 3.
  EXPECT_EQ(calls(), (Strings{"routing.create_page 1", "p1.initialize 1", "routing.refresh_pages 0",
                              "routing.create_page 2", "p2.initialize 2", "routing.refresh_pages 0",
                              "p1.prepare_for_reuse 3", "p1.sync_state 3"}));
  EXPECT_EQ(router().get_page(*router().get_route(3)), router().get_page(*router().get_route(1)));
  send(E{E::Backward{}});
  changes();
  calls();
  push(importing());  // route 3 goes; route 1 still shows the tags
  EXPECT_EQ(calls(), (Strings{"routing.refresh_pages 0", "p1.destroy 3", "routing.create_page 4",
                              "p3.initialize 4"}));
  // Props belong to the route id but the page to the match, so route 3 loses its props while p1
  // lives on for route 1.
  EXPECT_EQ(paths(), (Strings{"dissoc /props/~i3", "assoc /router"}));
  EXPECT_FALSE(routing_->made[0].expired());
  send(E{E::Clear{}});
  // Route 1 was the last one that used p1, so this destroy also lets the page go, unlike the one
  // for route 3.
  EXPECT_EQ(calls(), (Strings{"p1.destroy 1", "p2.destroy 2"}));
  EXPECT_TRUE(routing_->made[0].expired());
  EXPECT_EQ(router().page_count(), 1u);
  EXPECT_EQ(state(), "current 4, prev null, next null: 4 active");
}

TEST_F(RouterTest, AModalRouteShowsTheRouteUnderItAndBothHearEvents) {
  replace(index());
  push(tags());
  push(pin(9), true);
  // The modal route leaves the one under it active but blurred, and the list goes one route
  // further back than usual.
  EXPECT_EQ(state(), "current 3, prev 2, next null: 3 active; 2 active blurred; 1");
  calls();
  other_event();
  // The current page hears the event first, then the one under it. Without a modal route only the
  // current page hears it.
  EXPECT_EQ(calls(), (Strings{"routing.handle_event 3", "p3.handle_event 3", "p2.handle_event 2"}));
  EXPECT_EQ(router().get_back_route(3)->id, 2u);

  // The first step only marks the route as closing; it stays current and in the table.
  send(E{E::CloseModal{}});
  EXPECT_EQ(state(), "current 3, prev 2, next null: 3 active closing; 2 active blurred; 1");
  send(E{E::DoCloseModal{}});
  // The log was last emptied before both steps, so it also shows that the first one called no
  // page. Closing for good destroys the modal page, then tells the page under it.
  EXPECT_EQ(calls(), (Strings{"p3.destroy 3", "p2.close_modal 2"}));
  EXPECT_EQ(state(), "current 2, prev 1, next null: 2 active; 1");
  EXPECT_EQ(router().routes().keys(), (std::vector<RouteId>{1, 2}));
}

TEST_F(RouterTest, ClosingWithoutAModalRouteWritesOnlyTheClear) {
  three_routes();
  send(E{E::CloseModal{}});
  EXPECT_EQ(changes().size(), 0u);
  // Route 3 is not modal, so it must survive: `/router` is written again, but no page is called
  // and no route is dropped.
  send(E{E::DoCloseModal{}});
  EXPECT_EQ(calls(), Strings{});
  EXPECT_EQ(state(), "current 3, prev 2, next null: 3 active; 2");
  EXPECT_EQ(router().routes().size(), 3u);
}

TEST_F(RouterTest, StepsPastAModalRouteKeepIt) {
  replace(index());
  push(tags());
  push(pin(9), true);
  // Stepping back is not closing: route 3 stays as `next`, and the step forward shows it as a
  // modal again.
  send(E{E::Backward{}});
  EXPECT_EQ(state(), "current 2, prev 1, next 3: 2 active; 1");
  send(E{E::Forward{}});
  EXPECT_EQ(state(), "current 3, prev 2, next null: 3 active; 2 active blurred; 1");
}

TEST_F(RouterTest, ClearKeepsOnlyTheCurrentRoute) {
  three_routes();
  send(E{E::Backward{}});
  // Route 2 is current with one route on each side; both go, and the current one keeps its id.
  send(E{E::Clear{}});
  EXPECT_EQ(router().routes().keys(), (std::vector<RouteId>{2}));
  EXPECT_EQ(state(), "current 2, prev null, next null: 2 active");
}

TEST_F(RouterTest, RemovingABoardsRoutesMovesBackFromTheCurrentOne) {
  replace(index());
  push(board(7));
  push(tags());
  push(board(7));
  // Four routes share three pages, as routes 2 and 4 have equal matches.
  const std::size_t pages = router().page_count();
  calls();
  changes();
  // Routes 2 and 4 both go. The current one was 4, so the router falls back to 3, whose `prev` is
  // now 1.
  router().remove(ctx(), 7);
  EXPECT_EQ(router().routes().keys(), (std::vector<RouteId>{1, 3}));
  // Their pages and props stay; the page of route 3 is reused.
  EXPECT_EQ(router().page_count(), pages);
  EXPECT_EQ(calls(), (Strings{"p3.prepare_for_reuse 3", "p3.sync_state 3"}));
  EXPECT_EQ(state(), "current 3, prev 1, next null: 3 active; 1");
  // No route of board 7 is left, so the second call writes nothing.
  router().remove(ctx(), 7);
  EXPECT_EQ(changes().size(), 0u);
}

TEST_F(RouterTest, RemovingAnotherBoardsRoutesRewritesOnlyTheRouter) {
  replace(board(7));
  push(tags());
  changes();
  router().remove(ctx(), 7);
  // The current route is not on the board, so no page is prepared or synced and only the route
  // list changes.
  EXPECT_EQ(paths(), (Strings{"assoc /router"}));
  EXPECT_EQ(router().routes().keys(), (std::vector<RouteId>{2}));
  router().sync_state(ctx());
  EXPECT_EQ(state(), "current 2, prev null, next null: 2 active");
}

// With no route below the removed current one, the current id must still name a route.
TEST_F(RouterTest, RemovingTheLowestCurrentRouteFallsBackToBlank) {
  struct Case {
    const char* name;
    bool route_above;
    const char* expected;
  };
  for (const Case c : {Case{"alone", false, "current 1, prev null, next null: 1 active"},
                       Case{"below another", true, "current 1, prev null, next 2: 1 active"}}) {
    SCOPED_TRACE(c.name);
    log_->clear();
    auto routing = std::make_unique<FakeRouting>(log_);
    routing_ = routing.get();
    // Each case starts from a new router, so ids begin at 1 again and page serials at p1. The log
    // is shared with the one before, which is why it is cleared above.
    fixture_ = std::make_unique<ContextFixture>(std::move(routing));
    replace(board(7));
    if (c.route_above) {
      push(tags());
      // Makes route 1 current again while route 2 stays above it, so there is a `next` but still
      // nothing to go back to.
      send(E{E::Backward{}});
    }
    changes();
    calls();
    router().remove(ctx(), 7);
    // The id lives on with a blank match, so `current` goes on naming a route in the table.
    EXPECT_EQ(router().get_route(1)->page, RouteMatch{RouteMatch::Blank{}});
    EXPECT_EQ(paths(), (Strings{"dissoc /props/~i1", "assoc /router"}));
    // Unlike the blank route of a new router, this one gets a page. It is p2 if only the board had
    // a page, and p3 if the tags had one too.
    EXPECT_EQ(calls().back(), c.route_above ? "p3.initialize 1" : "p2.initialize 1");
    router().sync_state(ctx());
    EXPECT_EQ(state(), c.expected);
    // Everything that works on the current route goes on working.
    other_event();
    EXPECT_EQ(answer(rpc::Request{rpc::Request::GetConfig{}}), "\"routing\"");
    router().connect(ctx());
  }
}

TEST_F(RouterTest, EventsUseTheRouteThatWasCurrentWhenTheyArrived) {
  replace(index());
  push(board(7));
  calls();
  // Removes the current route 2 in the middle of the event, after the routing was called and
  // before the page is.
  routing_->on_event = [this](EventContext& c) { router().remove(c, 7); };
  other_event();
  // The event still reaches p2 with route 2, although route 1 is current by then. Looking up the
  // current route only after the routing ran would send it to p1.
  EXPECT_EQ(calls(), (Strings{"routing.handle_event 2", "p1.prepare_for_reuse 1", "p1.sync_state 1",
                              "p2.handle_event 2"}));
  EXPECT_TRUE(router().is_current(1));
}

TEST_F(RouterTest, RequestsGoToTheCurrentPageFirst) {
  replace(index());
  calls();
  EXPECT_EQ(answer(rpc::Request{rpc::Request::Tokenize{"x"}}), "\"p1\"");
  // The page is asked first and declines, then the routing answers. The quotes belong to the JSON
  // text.
  EXPECT_EQ(answer(rpc::Request{rpc::Request::GetConfig{}}), "\"routing\"");
  EXPECT_EQ(calls(),
            (Strings{"p1.handle_request 1", "p1.handle_request 1", "routing.handle_request 1"}));
}

TEST_F(RouterTest, ActionsComeFromTheCurrentPageFirst) {
  using A = rpc::ActionEvent;
  auto built_by = [&](A event) {
    auto action = router().create_action(ctx(), std::move(event));
    // The cast holds because both makers here build only FakeAction. The routing does not decline,
    // so the pointer is not null.
    return static_cast<testing::FakeAction&>(*action).built_by;
  };
  // The blank route has no page.
  EXPECT_EQ(built_by(A{A::DeletePin{1, {5}}}), "routing");
  replace(index());
  calls();
  EXPECT_EQ(built_by(A{A::DeletePin{2, {5}}}), "p1");
  // The page builds pin deletions only, so it is asked and the routing takes over.
  EXPECT_EQ(built_by(A{A::Sync{3}}), "routing");
  EXPECT_EQ(calls(),
            (Strings{"p1.create_action 1", "p1.create_action 1", "routing.create_action"}));
}

TEST_F(RouterTest, RepliesReachTheirRoutesPageWhereverItIs) {
  tuvel_test::use_test_log();
  // These two are dropped: no page means no receiver, and the router must not fail on them.
  router().on_remote_response(ctx(), 1, 5, json::Value(1));  // the blank route has no page
  router().on_remote_error(ctx(), 1, 5, -1, "x");
  replace(index());
  push(tags());
  calls();
  // Route 2 is current now, yet the reply for route 1 goes to p1: the route id decides, not what
  // is shown.
  router().on_remote_response(ctx(), 1, 5, json::Value(1));
  router().on_remote_error(ctx(), 1, 6, -32000, "denied");
  // There is no route 9, so this reply is dropped like the first two.
  router().on_remote_response(ctx(), 9, 5, json::Value(1));
  EXPECT_EQ(calls(), (Strings{"p1.on_data 5 1", "p1.on_error 6 -32000 denied 1"}));
  const std::string log = tuvel_test::test_log_text();
  EXPECT_NE(log.find("* Ignore remote response"), std::string::npos);
  // This line can only stem from the error sent before route 1 had a page, since the later error
  // was delivered.
  EXPECT_NE(log.find("* Ignore remote error"), std::string::npos);
}

TEST_F(RouterTest, TheFirstRouteWaitsForTheWindow) {
  // Without a window the start sets up the routing but does not ask for the first route, so the
  // blank one stays.
  router().init_state(ctx());
  EXPECT_EQ(calls(), (Strings{"routing.init_state"}));
  EXPECT_EQ(state(), "current 1, prev null, next null:");
  EXPECT_TRUE(router().initialized());
  // A second start does nothing until `reset()`.
  router().init_state(ctx());
  EXPECT_EQ(calls(), Strings{});

  router().connect(ctx());
  // The first connect installs the route that the start left open. Its id 0 is replaced by 1, the
  // id of the blank route it takes over.
  EXPECT_EQ(calls(), (Strings{"routing.sync_state", "routing.first_route", "routing.create_page 1",
                              "p1.initialize 1"}));
  EXPECT_EQ(state(), "current 1, prev null, next null: 1 active");
  router().connect(ctx());
  // On a later connect the page is kept and synced with the inspector flag set; the first route is
  // not asked for again.
  EXPECT_EQ(calls(), (Strings{"routing.sync_state", "p1.sync_state inspector 1"}));

  // After a sign-in the next start installs the first route again, now that the window is here.
  router().reset();
  routing_->first = Route{0, tags(), false};
  router().init_state(ctx());
  // The window is still connected, so this start asks for the first route itself. It replaces
  // route 1 in place: the old page is destroyed, then the new one is made under the same id.
  EXPECT_EQ(calls(), (Strings{"routing.init_state", "routing.first_route", "p1.destroy 1",
                              "routing.create_page 1", "p2.initialize 1"}));
  EXPECT_EQ(router().get_route(1)->page, tags());
  router().disconnect();
  EXPECT_FALSE(router().connected());
}

// The front end's "connect" usually comes before the library-start turn: the connect installs the
// first route, and the start keeps it and its page until a sign-in asks for it again.
TEST_F(RouterTest, AConnectBeforeTheStartInstallsTheFirstRouteOnce) {
  router().connect(ctx());
  EXPECT_EQ(calls(), (Strings{"routing.sync_state", "routing.first_route", "routing.create_page 1",
                              "p1.initialize 1"}));
  changes();
  router().init_state(ctx());
  // The route is already there from the connect, so the start runs only the routing's own setup.
  EXPECT_EQ(calls(), (Strings{"routing.init_state"}));
  EXPECT_EQ(state(), "current 1, prev null, next null: 1 active");
  EXPECT_TRUE(router().initialized());

  // The reset undoes that: the next start asks for the first route again and takes the changed
  // answer.
  router().reset();
  routing_->first = Route{0, tags(), false};
  router().init_state(ctx());
  EXPECT_EQ(calls(), (Strings{"routing.init_state", "routing.first_route", "p1.destroy 1",
                              "routing.create_page 1", "p2.initialize 1"}));
  EXPECT_EQ(router().get_route(1)->page, tags());
}

TEST_F(RouterTest, SwitchAndRefreshWorkOnTheCurrentPage) {
  // The blank route has no page, so this refresh reaches nobody and leaves no call.
  send(E{E::Refresh{}});
  // The first switch makes the missing page for route 1; the second finds it and only prepares and
  // syncs it.
  send(E{E::Switch{"library"}});
  send(E{E::Switch{"library"}});
  send(E{E::Refresh{}});
  EXPECT_EQ(calls(), (Strings{"routing.create_page 1", "p1.initialize 1", "p1.prepare_for_reuse 1",
                              "p1.sync_state 1", "p1.refresh 1"}));
}

TEST_F(RouterTest, ClosingAModalFromAPageGoesThroughTheQueue) {
  // The helper queues a router event instead of calling the router, so the route does not go away
  // while the page that asks is still running.
  schedule_do_close_modal(ctx());
  EXPECT_EQ(fixture_->take_dispatched(),
            (Strings{R"({"method":"do_close_modal","ns":"router","params":null})"}));
}

}  // namespace
}  // namespace tuvel_core::router::router
