/*
 * Checks the write helpers and the default hooks of a plain Page, called directly instead of
 * through the router. Each test writes through the fixture's context, then compares the changes
 * recorded there as JSON text, and two of them also check how often a sync turn was asked for.
 */
#include "core/router/page.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/context_fixture.h"
#include "core/router/fake_routing.h"

namespace tuvel_core::router::page {
namespace {

using Strings = std::vector<std::string>;

class PageTest : public ::testing::Test {
 protected:
  EventContext& ctx() { return fixture_.ctx(); }

  // The context needs a routing, but no test here looks at its calls, so the log is not kept.
  testing::ContextFixture fixture_{
      std::make_unique<testing::FakeRouting>(std::make_shared<testing::CallLog>())};
  Page page_;
  // Route id 12 turns into the path part `~i12` under `/props`.
  Route route12_{12, route::RouteMatch{route::RouteMatch::Index{}}, false};
};

TEST_F(PageTest, HelpersWriteUnderTheRoutesPropsInCallOrderWithOneSyncTurn) {
  json::Object object;
  object.emplace_back("a", 1);
  page_.assoc(ctx(), route12_, json::Value(2));
  page_.assoc_in(ctx(), route12_, "scrollbar/scroll-to", json::Value(3));
  page_.dissoc_in(ctx(), route12_, "tags/~sx");
  page_.merge(ctx(), route12_, object);
  page_.concat(ctx(), route12_, "cells", json::Array{json::Value(4)});
  EXPECT_EQ(fixture_.take_changes(),
            (Strings{R"({"path":"/props/~i12","type":"assoc","value":2})",
                     R"({"path":"/props/~i12/scrollbar/scroll-to","type":"assoc","value":3})",
                     R"({"path":"/props/~i12/tags/~sx","type":"dissoc"})",
                     R"({"path":"/props/~i12","type":"merge","value":{"a":1}})",
                     R"({"path":"/props/~i12/cells","type":"concat","value":[4]})"}));
  // Five writes leave one token: the turn is asked for once, not once per change.
  EXPECT_EQ(fixture_.take_idle_tokens(), (std::vector<std::uint64_t>{1001}));
}

TEST_F(PageTest, MergeTakesOnlyObjectsAndConcatOnlyArrays) {
  // A value of the wrong kind is dropped silently: it writes no change and asks for no sync turn
  // either.
  for (const json::Value& v :
       {json::Value(json::Array{}), json::Value(1), json::Value(nullptr), json::Value("x")}) {
    page_.merge(ctx(), route12_, v);
  }
  for (const json::Value& v : {json::Value(json::Object{}), json::Value(1), json::Value(nullptr)}) {
    page_.concat(ctx(), route12_, "list", v);
  }
  EXPECT_EQ(fixture_.take_changes(), Strings{});
  EXPECT_EQ(fixture_.take_idle_tokens(), std::vector<std::uint64_t>{});
}

TEST_F(PageTest, DefaultsWriteNothingButDestroy) {
  const Route route5{5, route::RouteMatch{route::RouteMatch::TagsAll{}}, false};
  page_.initialize(ctx(), route5);
  page_.on_data(ctx(), route5, 1, json::Value(1));
  page_.on_error(ctx(), route5, 1, 2, "x");
  page_.sync_state(ctx(), route5, true);
  page_.refresh(ctx(), route5);
  page_.prepare_for_reuse(ctx(), route5);
  page_.close_modal(ctx(), route5);
  // An empty optional means the page does not answer, which leaves the request to the caller.
  EXPECT_FALSE(page_.handle_request(ctx(), route5, rpc::Request{rpc::Request::GetConfig{}}));
  EXPECT_EQ(page_.get_scroll(), Scroll{});
  EXPECT_EQ(page_.get_context(ctx(), route5, 3), PinNeighbours{});
  // Looked at before destroy, so the dissoc below can come from nothing else.
  EXPECT_EQ(fixture_.take_changes(), Strings{});
  page_.destroy(ctx(), route5);
  EXPECT_EQ(fixture_.take_changes(), (Strings{R"({"path":"/props/~i5","type":"dissoc"})"}));
}

}  // namespace
}  // namespace tuvel_core::router::page
