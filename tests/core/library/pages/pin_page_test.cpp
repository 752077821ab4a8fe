#include "core/library/pages/pin.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "core/library/pins_fixture.h"
#include "core/router/routing.h"
#include "core/rpc/event.h"
#include "library/config/config.h"
#include "library/store/connection.h"
#include "library/store/database.h"

namespace tuvel_core::library::pages::pin {
namespace {

namespace json = tuvel_base::json;
using router::page::PinNeighbours;
using router::route::RouteMatch;

// The origin is left at 0, 0 because frames are relative to the viewport: the page test below has
// its viewport at 220, 64 and expects the same x of 167.
Frame viewport(std::uint64_t w, std::uint64_t h) { return Frame{0, 0, w, h}; }

std::string text(const json::Value& value) { return json::to_text(value); }

TEST(PinZoom, FitsAndZoomsInSinglePrecision) {
  // 800 x 600 in 1000 x 500: 500 * 800 / 600 = 666 of 800.
  const ImageSize wide{800, 600};
  const float fit = fit_factor(wide, viewport(1000, 500));
  EXPECT_EQ(fit, 666.0f / 800.0f);
  // The fitted factor is 0.8325, so the height is 600 * 0.8325 = 499.5, cut to 499. The offsets
  // are half the space left: (1000 - 666) / 2 = 167 across, and (500 - 499) / 2 = 0 down in whole
  // numbers.
  EXPECT_EQ(zoom_frame(1, fit, wide, viewport(1000, 500)), (Frame{167, 0, 666, 499}));
  // The slider runs from 0 to 100 over 10% to 400%: (83.25 - 10) / 390 is 18.7 hundredths, cut to
  // 18. In the same way 100% gives 23 and 110% gives 25 further down.
  EXPECT_EQ(text(zoom_object(fit)), R"({"factor":18,"label":"83%","max":400.0,"min":10.0})");
  // The fitted form gives the same frame without a factor.
  EXPECT_EQ(zoom_frame(0, 0.0f, wide, viewport(1000, 500)), (Frame{167, 0, 666, 500}));

  // A smaller image is never enlarged: its own size, centred.
  const ImageSize small{400, 300};
  // Fitting by height would give 500 / 300, about 1.67, which is capped at 1.
  EXPECT_EQ(fit_factor(small, viewport(1000, 500)), 1.0f);
  EXPECT_EQ(zoom_frame(1, 1.0f, small, viewport(1000, 500)), (Frame{300, 100, 400, 300}));
  EXPECT_EQ(zoom_frame(0, 0.0f, small, viewport(1000, 500)), (Frame{300, 100, 400, 300}));
  EXPECT_EQ(text(zoom_object(1.0f)), R"({"factor":23,"label":"100%","max":400.0,"min":10.0})");
  EXPECT_EQ(text(zoom_object(1.1f)), R"({"factor":25,"label":"110%","max":400.0,"min":10.0})");
  EXPECT_EQ(text(zoom_object(4.0f)), R"({"factor":100,"label":"400%","max":400.0,"min":10.0})");
  EXPECT_EQ(text(zoom_object(0.1f)), R"({"factor":0,"label":"10%","max":400.0,"min":10.0})");

  // Larger than the viewport at factor 2: negative offsets.
  EXPECT_EQ(zoom_frame(1, 2.0f, wide, viewport(1000, 500)), (Frame{-300, -350, 1600, 1200}));
}

TEST(PinZoom, ImageWithoutASizeIsASquare) {
  auto pin = tuvel_library::models::Pin::empty();
  pin.img_width = 0;
  pin.img_height = 300;
  // A missing side is taken from the other one, so the width becomes the height of 300.
  EXPECT_EQ(image_size(pin, viewport(1000, 500)).w, 300u);
  pin.img_width = 200;
  pin.img_height = 0;
  EXPECT_EQ(image_size(pin, viewport(1000, 500)).h, 200u);
  pin.img_width = 0;
  const ImageSize none = image_size(pin, viewport(1000, 500));
  // With both sides missing the square takes 500, the shorter side of the viewport, and so fits at
  // factor 1.
  EXPECT_EQ(none.w, 500u);
  EXPECT_EQ(none.h, 500u);
  EXPECT_EQ(fit_factor(none, viewport(1000, 500)), 1.0f);
  // Even an empty viewport gives a side of 1, so the size can still be divided by.
  EXPECT_EQ(image_size(pin, viewport(0, 0)).w, 1u);
}

// A list page under the pin that knows the neighbours of its pins.
class ListPage final : public router::page::Page {
 public:
  std::map<std::int64_t, PinNeighbours> neighbours;
  // An id that is not in the map has no neighbour on either side; no entry is needed for it.
  PinNeighbours get_context(EventContext&, const Route&, std::int64_t id) override {
    auto found = neighbours.find(id);
    return found == neighbours.end() ? PinNeighbours{} : found->second;
  }
};

// Makes a new pin page for a pin route and hands out the one list page for other routes. The
// shared pointers kept here let the tests reach pages that the router asked for.
class PinRouting final : public router::router::Routing {
 public:
  std::shared_ptr<ListPage> list = std::make_shared<ListPage>();
  // Null until a pin route has been opened, so page() may only be used after open().
  std::shared_ptr<PinPage> pin;

  Route first_route(EventContext&) override { return Route::blank(); }
  std::shared_ptr<router::page::Page> create_page(EventContext&, const Route& route) override {
    if (std::holds_alternative<RouteMatch::PinsPin>(route.page.value)) {
      pin = std::make_shared<PinPage>();
      return pin;
    }
    return list;
  }
  bool refresh_pages(EventContext&, const Route&) override { return false; }
  void init_state(EventContext&) override {}
  void sync_state(EventContext&) override {}
  void handle_event(EventContext&, const Route&, const rpc::Event&) override {}
  tuvel_rpc::Response handle_request(EventContext&, const Route&, rpc::Request) override {
    return json::Value(nullptr);
  }
};

class PinPageTest : public testing::PinsFixture {
 protected:
  PinPageTest() {
    // Viewport 1000 x 500 at (220, 64).
    window_.show_sidebar = true;
    window_.show_inspector = true;
    // The width is 1000 plus 220 for the sidebar and 220 for the inspector; the height is 500 plus
    // the 64 above the viewport.
    window_.width = 1440;
    window_.height = 564;
    add({make_pin(1, 800, 600), make_pin(2, 800, 600), make_pin(3, 300, 2000)});
    // Pin 3 gets no entry, so stepping onto it leaves the page without neighbours.
    routing_->list->neighbours[1] = {std::nullopt, 2};
    routing_->list->neighbours[2] = {1, 3};
  }
  EventContext pin_ctx() {
    return EventContext{event_loop_, nullptr, &library_,     pin_router_,
                        window_,     nullptr, client_state_, scheduler_};
  }
  // The list, then pin `id` over it as the current, modal route.
  void open(std::int64_t id) {
    auto c = pin_ctx();
    pin_router_.replace(c, Route{0, RouteMatch{RouteMatch::PinsAll{}}, false});
    push(Route{0, RouteMatch{RouteMatch::PinsPin{id, {}}}, true});
    // The route is read back because it was pushed with id 0 and the router assigns the real one;
    // the props path ~i2 shows it as 2. Events sent with any other id are ignored.
    route_ = *pin_router_.get_route(pin_router_.current());
  }
  void push(Route route) {
    auto c = pin_ctx();
    pin_router_.handle_event(
        c, rpc::Event(rpc::Namespace::Router,
                      rpc::RouterEvent{rpc::RouterEvent::Push{std::move(route)}}));
  }
  // Calls the page directly with the stored route and bypasses the router. A line that cannot be
  // read is not delivered.
  void event(const std::string& line) {
    auto read = testing::read_event(line);
    if (!read) return;
    auto c = pin_ctx();
    page().handle_event(c, route_, *read);
  }
  // The extra params are pasted in after view_id, so they must start with a comma. The view id is
  // 1 although the pin's route id is 2; the two are separate numbers.
  void view(const std::string& method, const std::string& params = "") {
    event(R"({"ns":"view","method":")" + method + R"(","params":{"view_id":1)" + params + "}}");
  }
  PinPage& page() { return *routing_->pin; }
  // The last of `written` that starts with `prefix`; "" when none does.
  static std::string last(const std::vector<std::string>& written, const std::string& prefix) {
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test.
      if (it->rfind(prefix, 0) == 0) return *it;
    }
    return "";
  }
  std::string label() { return *page().zoom().if_object()->find("label")->if_string(); }
  // Reading the dispatched messages also empties them, so each call reports only what came since
  // the one before.
  std::vector<std::string> dispatched_methods() {
    std::vector<std::string> out;
    for (const auto& line : dispatched()) {
      auto value = json::parse(line);
      out.push_back(*value->if_object()->find("method")->if_string());
    }
    return out;
  }

  // Must stay declared before pin_router_, whose initializer takes ownership of this pointer. The
  // raw pointer is kept only to reach the pages and must not be deleted here.
  PinRouting* routing_ = new PinRouting;
  router::router::Router pin_router_{"library", std::unique_ptr<PinRouting>(routing_)};
  Route route_;
};

TEST_F(PinPageTest, ShowsThePinFittedWithItsNeighbours) {
  open(1);
  const auto written = changes();
  EXPECT_NE(last(written, "assoc /inspector ").find(R"("type":"pin")"), std::string::npos);
  // The space at the end of the prefix keeps out deeper paths and longer route ids.
  const std::string props = last(written, "merge /props/~i2 ");
  for (const char* part :
       {R"("frame":{"h":499,"w":666,"x":167,"y":0})", R"("next":"2")", R"("prev":null)",
        R"("viewport":{"h":500,"w":1000,"x":220,"y":64})",
        R"("zoom":{"factor":18,"label":"83%","max":400.0,"min":10.0})", R"("pin":{)"}) {
    EXPECT_NE(props.find(part), std::string::npos) << part << " in " << props;
  }

  // Zooming in stops at 4.0, out at 0.1; at either end nothing is written.
  view("zoom_in");
  // One step adds ten points, from 83.25% to 93.25%. The way up to 400% is then about 31 steps and
  // the way down to 10% is 39, so 50 steps run past either end.
  EXPECT_EQ(label(), "93%");
  for (int i = 0; i < 50; ++i) view("zoom_in");
  EXPECT_EQ(label(), "400%");
  // Reading the changes clears them, so the next check sees the one extra step alone.
  changes();
  view("zoom_in");
  EXPECT_TRUE(changes().empty());
  for (int i = 0; i < 50; ++i) view("zoom_out");
  EXPECT_EQ(label(), "10%");
  changes();
  view("zoom_out");
  EXPECT_TRUE(changes().empty());
  // The slider's ends.
  view("zoom", R"(,"factor":100)");
  // The slider's 100 and 0 map back to the limits for which zoom_object gives those same numbers.
  EXPECT_EQ(page().factor(), 4.0f);
  view("zoom", R"(,"factor":0)");
  EXPECT_EQ(page().factor(), 0.1f);
  view("zoom_one");
  // At full size the 800 x 600 image leaves 200 across, half of it on each side, and is 100 too
  // tall, hence -50.
  EXPECT_EQ(page().frame(), (Frame{100, -50, 800, 600}));
  // Another view, or a route that is not current, changes nothing.
  changes();
  event(R"({"ns":"view","method":"zoom_in","params":{"view_id":2}})");
  Route other = route_;
  other.id = 99;
  auto c = pin_ctx();
  auto zoom = testing::read_event(R"({"ns":"view","method":"zoom_in","params":{"view_id":1}})");
  // The page is called directly because event() would send the stored, current route.
  page().handle_event(c, other, *zoom);
  EXPECT_TRUE(changes().empty());
  // Still the 1.0 set by zoom_one, so neither event got through.
  EXPECT_EQ(page().factor(), 1.0f);
}

TEST_F(PinPageTest, StepsThroughTheListAndFitsTallImagesByWidth) {
  open(1);
  event(R"({"ns":"page","method":"prev"})");  // none before the first
  EXPECT_EQ(page().pin()->id, 1);
  event(R"({"ns":"page","method":"next"})");
  EXPECT_EQ(page().pin()->id, 2);
  // The neighbours are asked for again after a step and belong to pin 2, no longer to pin 1.
  EXPECT_EQ(page().neighbours(), (PinNeighbours{1, 3}));
  event(R"({"ns":"page","method":"next"})");
  EXPECT_EQ(page().pin()->id, 3);
  EXPECT_EQ(page().neighbours(), PinNeighbours{});
  // 300 x 2000 fitted by width: its own width, from the viewport's top.
  view("zoom_fit_width");
  // The 300 wide image is not stretched to 1000, so x is (1000 - 300) / 2 = 350. Centring the
  // height would put y at -750 and hide the top, hence 0.
  EXPECT_EQ(page().frame(), (Frame{350, 0, 300, 2000}));
  // Mode 1 goes with an explicit factor, as in the PinZoom tests, while 0 computes the fit from
  // the viewport.
  EXPECT_EQ(page().zoom_mode(), 1);
}

TEST_F(PinPageTest, ClosesForFiltersAndDeletionFollowsUpdates) {
  open(1);
  dispatched();
  changes();
  event(R"({"ns":"page","method":"add_filters","params":{"filters":[{"tag":"x"}]}})");
  // The pin page does not filter anything itself: it asks for the modal to be closed. Since
  // event() calls the page directly, the test can go on using it afterwards.
  EXPECT_EQ(dispatched_methods(), (std::vector<std::string>{"do_close_modal"}));
  // Pin 2 is a neighbour and not the pin shown, so its deletion closes nothing.
  event(R"({"ns":"library","method":"pin_deleted","params":{"pin_id":"2"}})");
  EXPECT_TRUE(dispatched().empty());
  event(R"({"ns":"library","method":"pin_deleted","params":{"pin_id":"1"}})");
  EXPECT_EQ(dispatched_methods(), (std::vector<std::string>{"do_close_modal"}));

  sql("UPDATE pins SET raw_text = 'new words' WHERE id = 1");
  event(R"({"ns":"library","method":"pin_updated","params":{"pin_id":"1"}})");
  auto written = changes();
  // The first change carries the pin's new text and the second the page's props.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find("new words"), std::string::npos) << written[0];
  // The frame and the neighbours stay.
  EXPECT_NE(written[1].find(R"("frame":{"h":499,"w":666,"x":167,"y":0})"), std::string::npos);

  sql("DELETE FROM pins WHERE id = 1");
  // Here the row is gone but the message speaks of an update: the page reads the pin again, finds
  // none and shows null.
  event(R"({"ns":"library","method":"pin_updated","params":{"pin_id":"1"}})");
  EXPECT_FALSE(page().pin());
  EXPECT_NE(changes().back().find(R"("pin":null)"), std::string::npos);
}

TEST_F(PinPageTest, AMissingPinShowsNothingAtFullSize) {
  // No pin 77 was added. With nothing to fit, the frame is all zeros and the factor falls back to
  // 1.
  open(77);
  EXPECT_FALSE(page().pin());
  const std::string props = last(changes(), "merge /props/~i2 ");
  EXPECT_NE(props.find(R"("frame":{"h":0,"w":0,"x":0,"y":0})"), std::string::npos) << props;
  EXPECT_NE(props.find(R"("label":"100%")"), std::string::npos) << props;
  EXPECT_NE(props.find(R"("pin":null)"), std::string::npos) << props;
}

}  // namespace
}  // namespace tuvel_core::library::pages::pin

namespace tuvel_core::library::pages::pin {
namespace {

// The single pin over the real pins page: its neighbours are the list's, here the timeline's.
class PinOverListTest : public testing::PinsFixture {};

TEST_F(PinOverListTest, NeighboursComeFromTheTimelineUnderIt) {
  auto layout = lib().config().get_layout();
  layout.mode = "timeline";
  // Saved before the list is opened, so that the page starts as a timeline.
  ASSERT_TRUE(lib().config().save_layout(layout));
  std::vector<tuvel_library::models::Pin> pins;
  for (std::int64_t id = 1; id <= 3; ++id) {
    auto pin = make_pin(id);
    // Pins 1 to 3 fall on the 11th, 12th and 13th, so the highest id is the newest.
    pin.created_at = *tuvel_library::models::Timestamp::from_civil(2023, 3, 10 + id, 12, 0, 0);
    pins.push_back(std::move(pin));
  }
  add(std::move(pins));
  send(R"({"ns":"router","method":"replace","params":{"route":{"page":"pins_all",)"
       R"("params":{"filter":null}}}})");
  send(R"({"ns":"router","method":"push","params":{"route":{"page":"pins_pin","modal":true,)"
       R"("params":{"pin_id":"2","context":{"page":"all","params":{"filter":null}}}}}})");
  auto route = router_.get_route(router_.current());
  ASSERT_TRUE(route);
  auto* page = dynamic_cast<PinPage*>(router_.get_page(*route).get());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->pin());
  EXPECT_EQ(page->pin()->id, 2);
  // Newest first: the newer pin before it, the older after.
  EXPECT_EQ(page->neighbours(), (PinNeighbours{3, 1}));
  send(R"({"ns":"page","method":"next"})");
  EXPECT_EQ(page->pin()->id, 1);
  // Pin 1 is the oldest, so the timeline ends here and there is no next pin.
  EXPECT_EQ(page->neighbours(), (PinNeighbours{2, std::nullopt}));
}

}  // namespace
}  // namespace tuvel_core::library::pages::pin
