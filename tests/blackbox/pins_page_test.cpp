// The all-pins page of a signed-in, imported library of 10,000 pins, driven over pipes by a
// scripted front end: the first page laid out on "connect", a scroll to the bottom, a zoom, a
// selection with its inspector and the tags of the selection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "blackbox/core_session.h"
#include "fakes/child_process.h"

namespace {

namespace json = tuvel_base::json;
using tuvel_test::CoreSession;
using tuvel_test::StateChange;
using tuvel_test::TempDir;

constexpr std::int64_t kPins = 10'000;
constexpr const char* kAccount =
    R"({"access_token":"at-1","refresh_token":"rt-1","user_id":"42","urlname":"anna",)"
    R"("username":"Anna"})";
constexpr const char* kProps = "/props/~i1";

// The seeded images: 1000 wide, 300 to 2999 high, by id.
std::int64_t image_height(std::int64_t id) { return 300 + (id * 397) % 2700; }

// The cell height at a column width: the image scaled, at most five widths.
std::uint64_t cell_height(std::int64_t id, std::uint64_t width) {
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(image_height(id)) * width / 1000,
                                 5 * width);
}

struct Placed {
  std::uint64_t x = 0, y = 0;
  bool operator==(const Placed&) const = default;
};

// Newest pin first into the lowest column, leftmost on ties.
std::map<std::int64_t, Placed> packing(std::int64_t count, std::uint64_t cols,
                                       std::uint64_t width, std::uint64_t gap) {
  std::vector<std::uint64_t> heights(cols, 0);
  std::map<std::int64_t, Placed> out;
  for (std::int64_t id = kPins; id > kPins - count; --id) {
    const auto lowest = std::min_element(heights.begin(), heights.end());
    const auto column = static_cast<std::uint64_t>(lowest - heights.begin());
    out[id] = Placed{column * (width + gap), *lowest};
    *lowest += cell_height(id, width) + gap;
  }
  return out;
}

const json::Value& at(const json::Value& value, std::string_view key) {
  static const json::Value kNull;
  const auto* object = value.if_object();
  const auto* found = object ? object->find(key) : nullptr;
  return found ? *found : kNull;
}

// What the changes of the pins page tell: the cell records written (in order) and the cells of
// every waterfall state.
struct Seen {
  std::vector<std::int64_t> written;
  std::map<std::int64_t, Placed> cells;
  json::Value waterfall;
  json::Value zoom;
  json::Value have_more;
  json::Value inspector;

  void take(const std::vector<StateChange>& changes) {
    for (const auto& change : changes) {
      if (change.type == "dissoc" && change.path == kProps) {
        // The props entry starts again: so does what the front end holds of it.
        written.clear();
        cells.clear();
      }
      if (!change.value) continue;
      auto value = json::parse(*change.value);
      ASSERT_TRUE(value);
      if (change.path == std::string(kProps) + "/pins") {
        // Keys come in text order; a page's pins are loaded newest first.
        std::vector<std::int64_t> ids;
        for (const auto& m : value->if_object()->members()) ids.push_back(std::stoll(m.key.substr(2)));
        std::sort(ids.rbegin(), ids.rend());
        written.insert(written.end(), ids.begin(), ids.end());
      } else if (change.path == kProps && value->if_object()->find("waterfall")) {
        waterfall = at(*value, "waterfall");
        zoom = at(*value, "zoom");
        have_more = at(*value, "have_more");
        for (const auto& cell : *at(waterfall, "cells").if_array()) {
          const std::int64_t id = std::stoll(*at(cell, "id").if_string());
          const Placed placed{*at(cell, "x").if_unsigned(), *at(cell, "y").if_unsigned()};
          cells[id] = placed;
        }
      } else if (change.path == "/inspector") {
        inspector = std::move(*value);
      }
    }
  }
};

class PinsPageSession : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // A first run makes the library and stores the account.
      CoreSession first(dir_.path());
      first.start_signed_out();
      first.send(std::string(R"({"ns":"auth","method":"sync_auth","params":{"auth":)") +
                 kAccount + "}}");
      first.next_sync();
      ASSERT_EQ(first.finish(), 0);
    }
    tuvel_test::exec_main_db(
        dir_ / "data",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kPins) +
            ") INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, "
            "img_height, tags, created_at, updated_at) SELECT i, 0, 'p' || i || '.jpg', 1000, "
            "'image/jpeg', 1000, 300 + (i * 397) % 2700, CASE i WHEN 10000 THEN 'a|b' WHEN 9999 "
            "THEN 'b|c' ELSE NULL END, '2024-03-01 10:00:00', '2024-03-01 10:00:00' FROM n;"
            "INSERT OR REPLACE INTO kvs (k, v) VALUES ('config.library.status', "
            "'{\"status\":\"synced\",\"timestamp\":1700000000}');");
  }

  // A scroll, then the routing's state pass: its last change ends what the scroll wrote.
  std::vector<StateChange> scroll(CoreSession& core, std::uint64_t y) {
    core.send(R"({"ns":"view","method":"scroll","params":{"view_id":1,"x":0,"y":)" +
              std::to_string(y) + "}}");
    return settle(core);
  }
  std::vector<StateChange> settle(CoreSession& core) {
    core.send(R"({"ns":"routing","method":"sync_state"})");
    return core.syncs_until(
        [](const StateChange& c) { return c.path == "/status/ws-connected"; });
  }

  // A resize to the window as it is: "/settings/layout" is written for every resize, after what
  // the messages before it wrote, and the stored layout stays as it was.
  std::vector<StateChange> fence(CoreSession& core) {
    core.send(R"({"ns":"window","method":"resize","params":{"width":1200,"height":800,)"
              R"("navbar_height":64,"sidebar_width":220,"inspector_width":220,)"
              R"("scrollbar_width":17}})");
    return core.syncs_until([](const StateChange& c) { return c.path == "/settings/layout"; });
  }

  TempDir dir_;
};

TEST_F(PinsPageSession, ConnectScrollZoomAndSelect) {
  CoreSession core(dir_.path());
  core.start_and_connect();
  Seen seen;
  const auto opened = core.syncs_until([](const StateChange& c) {
    return tuvel_test::shows_page(c, "pins_all");
  });
  seen.take(opened);
  ASSERT_FALSE(::testing::Test::HasFailure()) << core.log();

  // 1200 less both panels and the scroll bar: 743 wide, three columns of 200; 736 high.
  EXPECT_EQ(*at(seen.waterfall, "cols").if_unsigned(), 3u);
  EXPECT_EQ(*at(seen.waterfall, "viewport_height").if_unsigned(), 736u);
  EXPECT_EQ(json::to_text(seen.zoom), R"({"factor":50,"label":"200px"})");
  const auto first_page = packing(20, 3, 200, 20);
  std::vector<std::int64_t> newest;
  for (std::int64_t id = kPins; id > kPins - 20; --id) newest.push_back(id);
  EXPECT_EQ(seen.written, newest);
  EXPECT_EQ(seen.cells, first_page);

  // Down by two viewports at a time (the window reaches two and a half each way) to the end.
  for (std::uint64_t y = 0; y <= *at(seen.waterfall, "height").if_unsigned(); y += 1472) {
    seen.take(scroll(core, y));
    if (::testing::Test::HasFailure()) break;
  }
  ASSERT_EQ(seen.written.size(), static_cast<std::size_t>(kPins));
  for (std::size_t i = 0; i < seen.written.size(); ++i) {
    ASSERT_EQ(seen.written[i], kPins - static_cast<std::int64_t>(i)) << "each pin once, in order";
  }
  EXPECT_EQ(json::to_text(seen.have_more), "false");
  ASSERT_EQ(seen.cells.size(), static_cast<std::size_t>(kPins));
  EXPECT_EQ(seen.cells, packing(kPins, 3, 200, 20));
  // No two cells of a column overlap.
  std::map<std::uint64_t, std::vector<std::pair<std::uint64_t, std::int64_t>>> columns;
  for (const auto& [id, placed] : seen.cells) columns[placed.x].emplace_back(placed.y, id);
  for (auto& [x, cells] : columns) {
    std::sort(cells.begin(), cells.end());
    for (std::size_t i = 1; i < cells.size(); ++i) {
      ASSERT_GE(cells[i].first, cells[i - 1].first + cell_height(cells[i - 1].second, 200) + 20);
    }
  }

  // Zoom 70: columns of 240, every loaded cell placed again; the boundary's cells show it.
  core.send(R"({"ns":"view","method":"zoom","params":{"view_id":1,"factor":70}})");
  Seen zoomed;
  zoomed.take(settle(core));
  EXPECT_EQ(json::to_text(zoomed.zoom), R"({"factor":70,"label":"240px"})");
  EXPECT_EQ(*at(zoomed.waterfall, "cell_width").if_unsigned(), 240u);
  ASSERT_FALSE(zoomed.cells.empty());
  const auto wide = packing(kPins, *at(zoomed.waterfall, "cols").if_unsigned(), 240, 20);
  for (const auto& [id, placed] : zoomed.cells) EXPECT_EQ(placed, wide.at(id)) << id;
  EXPECT_TRUE(zoomed.written.empty()) << "a zoom writes positions only";
  EXPECT_NE(tuvel_test::query_main_db(dir_ / "data",
                                      "SELECT v FROM kvs WHERE k = 'config.layout.settings'")
                .find(R"("pin_cell_zoom_factor":70)"),
            std::string::npos)
      << "the zoom is stored";

  // Select two pins, then all of them: the inspector follows.
  core.send(R"({"ns":"library","method":"update_selection","params":{"op":"select",)"
            R"("ids":["10000","9999"]}})");
  Seen selected;
  selected.take(settle(core));
  EXPECT_EQ(json::to_text(at(selected.inspector, "type")), R"("pins")");
  EXPECT_EQ(*at(at(selected.inspector, "selection"), "count").if_unsigned(), 2u);
  core.send(R"({"ns":"library","method":"update_selection","params":{"op":"select_all",)"
            R"("ids":[]}})");
  selected.take(settle(core));
  EXPECT_EQ(json::to_text(at(selected.inspector, "selection")),
            R"({"count":10000,"exclusion":[]})");
  EXPECT_EQ(json::to_text(at(at(selected.inspector, "pin"), "id")), R"("10000")");
  // The loaded pins in list order: 10000 (a, b), then 9999 (b, c).
  EXPECT_EQ(json::to_text(core.request(1, "get_selection_tags").first), R"(["a","b","c"])");
  EXPECT_EQ(core.finish(), 0);
}

// The preferences carry the stored layout: a zoom or a window layout that changes it is shown in
// "/settings/preferences" at once, as a fresh connect would show it.
TEST_F(PinsPageSession, ThePreferencesFollowTheStoredLayout) {
  CoreSession core(dir_.path());
  core.start_and_connect();
  core.syncs_until([](const StateChange& c) { return tuvel_test::shows_page(c, "pins_all"); });
  ASSERT_FALSE(::testing::Test::HasFailure()) << core.log();
  fence(core);
  const struct {
    const char* message;
    const char* key;
    const char* shown;
  } cases[] = {
      {R"({"ns":"view","method":"zoom","params":{"view_id":1,"factor":70}})",
       "pin_cell_zoom_factor", "70"},
      {R"({"ns":"window","method":"layout","params":{"mode":"waterfall","show_sidebar":false,)"
       R"("show_inspector":true}})",
       "show_sidebar", "false"},
  };
  for (const auto& c : cases) {
    core.send(c.message);
    const auto changes = fence(core);
    const StateChange* preferences = nullptr;
    for (const auto& change : changes) {
      if (change.path == "/settings/preferences") preferences = &change;
    }
    ASSERT_NE(preferences, nullptr) << c.message;
    const auto value = json::parse(preferences->value.value_or("null"));
    ASSERT_TRUE(value);
    EXPECT_EQ(json::to_text(at(at(*value, "layout"), c.key)), c.shown) << c.message;
  }
  // A resize that leaves the stored layout as it was writes no preferences.
  for (const auto& change : fence(core)) EXPECT_NE(change.path, "/settings/preferences");
  EXPECT_EQ(core.finish(), 0);
}

// All pins, the tags, all pins again, then back twice: the first route meets the list's page
// again, now made for the third. A selection on either route reaches the inspector.
TEST_F(PinsPageSession, ASelectionOnAPageShownAgainReachesTheInspector) {
  CoreSession core(dir_.path());
  core.start_and_connect();
  core.syncs_until([](const StateChange& c) { return tuvel_test::shows_page(c, "pins_all"); });
  ASSERT_FALSE(::testing::Test::HasFailure()) << core.log();
  const auto select = [&](const char* id) {
    core.send(std::string(R"({"ns":"library","method":"update_selection","params":)") +
              R"({"op":"exclusive","ids":[")" + id + R"("]}})");
    Seen seen;
    seen.take(fence(core));
    return json::to_text(at(at(seen.inspector, "pin"), "id"));
  };
  for (const char* line :
       {R"({"ns":"router","method":"push","params":{"route":{"page":"tags_all"}}})",
        R"({"ns":"router","method":"push","params":{"route":{"page":"pins_all",)"
        R"("params":{"filter":null}}}})"}) {
    core.send(line);
    fence(core);
  }
  EXPECT_EQ(select("9999"), R"("9999")");
  for (int i = 0; i < 2; ++i) {
    core.send(R"({"ns":"router","method":"backward"})");
    fence(core);
  }
  EXPECT_EQ(select("9998"), R"("9998")");
  EXPECT_EQ(core.finish(), 0);
}

}  // namespace
