// Which layout a pins page shows: the stored mode, the route's filter, filter changes and the
// window's layout message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/library/pages/pins.h"
#include "core/library/routing_fixture.h"
#include "library/config/config.h"

namespace tuvel_core::library::pages::pins {
namespace {

class PinsLayoutSwitchTest : public testing::RoutingFixture {
 protected:
  void store_mode(const std::string& mode) {
    auto layout = lib().config().get_layout();
    layout.mode = mode;
    ASSERT_TRUE(lib().config().save_layout(layout));
  }
  void open(const std::string& params) {
    send(R"({"ns":"router","method":"replace","params":{"route":{"page":"pins_all","params":)" +
         params + "}}}");
  }
  // Whether the current page shows the timeline.
  bool timeline() {
    auto route = router_.get_route(router_.current());
    auto* page = dynamic_cast<PinsPage*>(router_.get_page(*route).get());
    EXPECT_NE(page, nullptr);
    return page != nullptr && page->is_timeline();
  }
  void page_event(const std::string& method, const std::string& filters = "") {
    send(R"({"ns":"page","method":")" + method + R"(")" +
         (filters.empty() ? "" : R"(,"params":{"filters":)" + filters + "}") + "}");
  }
};

TEST_F(PinsLayoutSwitchTest, StoredTimelineHoldsNoFilters) {
  store_mode("timeline");
  open(R"({"filter":null})");
  EXPECT_TRUE(timeline());
  page_event("add_filters", R"([{"tag":"cat"}])");
  EXPECT_FALSE(timeline());
  page_event("del_filters", R"([{"color":"red"}])");  // one filter left: still the waterfall
  EXPECT_FALSE(timeline());
  page_event("clear_filters");
  EXPECT_TRUE(timeline());
  // A route that carries a filter opens on the waterfall; without it the timeline comes back.
  open(R"({"filter":{"keyword":"dog"}})");
  EXPECT_FALSE(timeline());
  page_event("clear_filters");
  EXPECT_TRUE(timeline());
}

TEST_F(PinsLayoutSwitchTest, StoredWaterfallSwitchesOnlyByTheWindowLayout) {
  store_mode("waterfall");
  open(R"({"filter":null})");
  EXPECT_FALSE(timeline());
  send(R"({"ns":"window","method":"layout","params":{"mode":"timeline","show_sidebar":true,)"
       R"("show_inspector":true}})");
  EXPECT_TRUE(timeline());
  // Filter events never switch under this stored mode, also on the timeline.
  page_event("add_filters", R"([{"tag":"cat"}])");
  EXPECT_TRUE(timeline());
  page_event("clear_filters");
  EXPECT_TRUE(timeline());
  send(R"({"ns":"window","method":"layout","params":{"mode":"waterfall","show_sidebar":true,)"
       R"("show_inspector":true}})");
  EXPECT_FALSE(timeline());
}

}  // namespace
}  // namespace tuvel_core::library::pages::pins
