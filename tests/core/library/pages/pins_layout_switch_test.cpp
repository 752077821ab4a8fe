// Which layout a pins page shows: the stored mode, the route's filter, filter changes and the
// window's layout message.

#include <gtest/gtest.h>

#include <set>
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

// The keys under a route's props as the front end holds them after the changes so far.
std::set<std::string> props_keys(const std::vector<std::string>& changes, std::uint64_t route_id) {
  const std::string props = "/props/~i" + std::to_string(route_id);
  std::set<std::string> keys;
  for (const std::string& change : changes) {
    const std::size_t space = change.find(' ');
    const std::string type = change.substr(0, space);
    const std::size_t end = change.find(' ', space + 1);
    const std::string path = change.substr(space + 1, end - space - 1);
    if (props.starts_with(path) && path != props) {
      keys.clear();  // an ancestor set anew or removed (the router's "/props" on a push)
    } else if (path == props) {
      if (type == "dissoc" || type == "assoc") keys.clear();
      if (type != "merge" && type != "assoc") continue;
      const auto value = tuvel_base::json::parse(change.substr(end + 1));
      if (!value || value->if_object() == nullptr) continue;
      for (const auto& member : *value->if_object()) keys.insert(member.key);
    } else if (path.starts_with(props + "/")) {
      const std::string rest = path.substr(props.size() + 1);
      const std::string key = rest.substr(0, rest.find('/'));
      if (type == "dissoc" && key == rest) {
        keys.erase(key);
      } else if (type != "dissoc") {
        keys.insert(key);
      }
    }
  }
  return keys;
}

// The list met again under two routes of the history (a pin opened over it, then the list put in
// its place), the layout switched under the second: the first, met again, holds the new layout's
// props only, not the old one's beside them.
TEST_F(PinsLayoutSwitchTest, ARouteMetAgainAfterASwitchHoldsOnlyTheNewLayout) {
  store_mode("waterfall");
  std::vector<tuvel_library::models::Pin> pins;
  for (std::int64_t id = 1; id <= 3; ++id) {
    auto pin = tuvel_library::models::Pin::empty();
    pin.id = id;
    pin.file_name = "p" + std::to_string(id) + ".jpg";
    pins.push_back(std::move(pin));
  }
  ASSERT_TRUE(lib().config().database().insert_pins(std::move(pins)));
  open(R"({"filter":null})");
  const std::uint64_t first = router_.current();
  send(R"({"ns":"router","method":"push","params":{"route":{"page":"pins_pin","modal":true,)"
       R"("params":{"pin_id":"2","context":{"page":"all","params":{"filter":null}}}}}})");
  open(R"({"filter":null})");
  ASSERT_NE(router_.current(), first);
  send(R"({"ns":"window","method":"layout","params":{"mode":"timeline","show_sidebar":true,)"
       R"("show_inspector":true}})");
  ASSERT_TRUE(timeline());
  send(R"({"ns":"router","method":"backward"})");
  ASSERT_EQ(router_.current(), first);
  const std::set<std::string> keys = props_keys(changes(), first);
  EXPECT_TRUE(keys.contains("scrollbar")) << ::testing::PrintToString(keys);
  EXPECT_FALSE(keys.contains("waterfall")) << ::testing::PrintToString(keys);
  EXPECT_FALSE(keys.contains("have_more")) << ::testing::PrintToString(keys);
}

}  // namespace
}  // namespace tuvel_core::library::pages::pins
