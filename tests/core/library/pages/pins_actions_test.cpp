// The pins page builds the pin actions from its own selection; every other action is left to
// the library routing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/library/actions/copy_masters.h"
#include "core/library/actions/job_actions.h"
#include "core/library/actions/pin_actions.h"
#include "core/library/pages/pins.h"
#include "core/library/pins_fixture.h"
#include "core/rpc/action_event.h"

namespace tuvel_core::library::pages::pins {
namespace {

using router::route::RouteMatch;
using E = rpc::ActionEvent;

const Route kAll{1, RouteMatch{RouteMatch::PinsAll{}}, false};

class PinsPageActions : public testing::PinsFixture {
 protected:
  std::unique_ptr<PinsPage> open() {
    EventContext context = ctx();
    auto page = std::make_unique<PinsPage>(context, kAll, std::nullopt);
    page->initialize(context, kAll);
    return page;
  }
  void select(PinsPage& page, const std::string& op, const std::string& ids) {
    deliver(page, kAll,
            R"({"ns":"library","method":"update_selection","params":{"op":")" + op + R"(","ids":)" +
                ids + "}}");
  }
  // Steps the action to its end.
  void run(actions::Action& action) {
    for (int i = 0; i < 100; ++i) {
      EventContext context = ctx();
      if (action.poll(context, 1) == actions::ActionStep::Done) return;
    }
    ADD_FAILURE() << "the action did not end";
  }
  std::int64_t count() {
    auto n = lib().count_pins(tuvel_library::store::Query::builder().all().build());
    return n ? *n : -1;
  }
};

TEST_F(PinsPageActions, PinActionsWorkOnThePagesSelectionUnlessTheyNameTheirPins) {
  add_square_pins(12);
  auto page = open();
  EventContext context = ctx();
  // All but pin 5: the whole list, read through the page's loader.
  select(*page, "select_all", "[]");
  select(*page, "deselect", R"(["5"])");
  auto action = page->create_action(context, kAll, E{E::DeletePin{1, {}}});
  auto* deleting = dynamic_cast<actions::DeletePinAction*>(action.get());
  ASSERT_NE(deleting, nullptr);
  EXPECT_EQ(deleting->total, 12u);
  EXPECT_TRUE(deleting->selection.is_query());
  run(*action);
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(lib().get_pin(5).value().has_value());

  // Named pins win over the selection.
  add_square_pins(3);
  auto named = page->create_action(context, kAll, E{E::UpdatePinLink{2, {1, 2}, "https://x"}});
  ASSERT_NE(dynamic_cast<actions::UpdatePinLinkAction*>(named.get()), nullptr);
  run(*named);
  EXPECT_EQ(lib().get_pin(1).value()->link, "https://x");
  EXPECT_EQ(lib().get_pin(3).value()->link, std::nullopt);

  // The clipboard copy works on the selection too.
  auto copy = page->create_action(context, kAll, E{E::CopyMasters{4, {}, true}});
  auto* copying = dynamic_cast<actions::PasteboardWriteMastersAction*>(copy.get());
  ASSERT_NE(copying, nullptr);
  EXPECT_TRUE(copying->selection.is_query());
  EXPECT_TRUE(copying->drag);

  // Actions that name no pins are the routing's.
  EXPECT_EQ(page->create_action(context, kAll, E{E::Sync{3}}), nullptr);
  EXPECT_EQ(page->create_action(context, kAll, E{E::DeleteBoard{5, {1}, true}}), nullptr);
}

TEST_F(PinsPageActions, TheSinglePinPageActsOnItsPinWhenTheMessageNamesNone) {
  add_square_pins(3);
  send(R"({"ns":"router","method":"replace","params":{"route":{"page":"pins_all",)"
       R"("params":{"filter":null}}}})");
  send(R"({"ns":"router","method":"push","params":{"route":{"page":"pins_pin","modal":true,)"
       R"("params":{"pin_id":"2","context":{"page":"all","params":{"filter":null}}}}}})");
  EventContext context = ctx();
  auto copy = router_.create_action(context, E{E::CopyMasters{4, {}, false}});
  EXPECT_EQ(dynamic_cast<actions::PasteboardWriteMastersAction&>(*copy).selection.len(), 1u);
  auto shown = router_.create_action(context, E{E::DeletePin{1, {}}});
  auto* deleting = dynamic_cast<actions::DeletePinAction*>(shown.get());
  ASSERT_NE(deleting, nullptr);
  EXPECT_EQ(deleting->total, 1u);
  run(*shown);
  EXPECT_FALSE(lib().get_pin(2).value().has_value());
  EXPECT_EQ(count(), 2);
  // Named pins win; the kinds the page does not build come from the routing, with the
  // message's own (empty) list.
  auto named = router_.create_action(context, E{E::DeletePin{2, {1, 3}}});
  EXPECT_EQ(dynamic_cast<actions::DeletePinAction&>(*named).total, 2u);
  auto thumbs = router_.create_action(context, E{E::RefreshThumbs{3, {}}});
  EXPECT_EQ(dynamic_cast<actions::RefreshThumbsAction&>(*thumbs).selection.len(), 0u);
}

}  // namespace
}  // namespace tuvel_core::library::pages::pins
