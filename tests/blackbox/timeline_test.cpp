// The all-pins list of the running core under the stored layout mode "timeline": a library whose
// pins span three years opens in the timeline, and filters move it to the waterfall and back.

#include <gtest/gtest.h>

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
using Strings = std::vector<std::string>;

// One pin a month, on the 15th at noon UTC, January 2022 to December 2024 (ids 1 to 36, the
// newest the highest).
constexpr const char* kSeed =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 36) "
    "INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, img_height, "
    "created_at) SELECT i, 0, 'p' || i || '.jpg', 1000, 'image/jpeg', 800, 600, "
    "datetime('2022-01-15 12:00:00', '+' || (i - 1) || ' months') FROM n";

// Local months and days are Berlin's.
const tuvel_test::Env kBerlin{{"TZ", "Europe/Berlin"}};

json::Value value_of(const StateChange& change) {
  auto parsed = json::parse(change.value.value_or("null"));
  return parsed ? std::move(*parsed) : json::Value(nullptr);
}

const json::Value* timeline_member(const json::Value& value, std::string_view key) {
  const auto* object = value.if_object();
  return object ? object->find(key) : nullptr;
}

// The merges at the props entry of route 1 that hold `key`.
std::vector<json::Value> props_with(const std::vector<StateChange>& changes, std::string_view key) {
  std::vector<json::Value> out;
  for (const auto& change : changes) {
    if (change.type != "merge" || change.path != "/props/~i1") continue;
    json::Value value = value_of(change);
    if (timeline_member(value, key) != nullptr) out.push_back(std::move(value));
  }
  return out;
}

auto is_change(std::string type, std::string path) {
  return [type, path](const StateChange& change) {
    return change.type == type && change.path == path;
  };
}

TEST(Timeline, StoredModeOpensTheTimelineAndFiltersMoveItToTheWaterfall) {
  TempDir dir;
  {
    CoreSession core(dir.path(), kBerlin);
    core.start_signed_out();
    core.send(R"({"ns":"window","method":"layout","params":{"mode":"timeline",)"
              R"("show_sidebar":true,"show_inspector":true}})");
    core.next_sync();
    EXPECT_EQ(core.finish(), 0);
  }
  tuvel_test::exec_main_db(dir / "data", kSeed);

  CoreSession core(dir.path(), kBerlin);
  core.start_signed_out();
  core.send(R"({"ns":"router","method":"replace","params":{"route":{"page":"pins_all",)"
            R"("params":{"filter":null}}}})");
  const auto opened =
      core.syncs_until([](const StateChange& c) { return tuvel_test::shows_page(c, "pins_all"); });

  // One anchor per month, newest first, each year marked at its first month.
  const auto heads = props_with(opened, "scrollbar");
  ASSERT_EQ(heads.size(), 1u);
  const auto& anchors =
      *timeline_member(*timeline_member(heads[0], "scrollbar"), "anchors")->if_array();
  Strings labels;
  Strings years;
  for (const auto& a : anchors) {
    labels.push_back(*timeline_member(a, "label")->if_string());
    if (const auto* year = timeline_member(a, "section")->if_string()) years.push_back(*year);
  }
  Strings expected;
  for (int year = 2024; year >= 2022; --year) {
    for (int month = 12; month >= 1; --month) {
      expected.push_back(std::to_string(year) + "." + std::to_string(month));
    }
  }
  EXPECT_EQ(labels, expected);
  EXPECT_EQ(years, (Strings{"2024", "2023", "2022"}));

  // The visible segments run from the newest day down, their times in Berlin's local time.
  const auto windows = props_with(opened, "segments");
  ASSERT_EQ(windows.size(), 1u);
  const auto& segments = *timeline_member(windows[0], "segments")->if_array();
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(*timeline_member(segments[0], "from")->if_string(), "2024-12-15 13:00:00");
  EXPECT_EQ(*timeline_member(segments[1], "from")->if_string(), "2024-11-15 13:00:00");
  for (std::size_t i = 1; i < segments.size(); ++i) {
    EXPECT_GT(*timeline_member(segments[i - 1], "from")->if_string(),
              *timeline_member(segments[i], "from")->if_string());
  }
  EXPECT_NE(timeline_member(*timeline_member(windows[0], "cells"), "~s0-0"), nullptr);

  // A keyword filter: the timeline's keys go, the waterfall writes the list.
  core.send(R"({"ns":"page","method":"add_filters","params":{"filters":[{"keyword":"cat"}]}})");
  const auto filtered = core.syncs_until(is_change("merge", "/props/~i1"));
  Strings dropped;
  for (const auto& change : filtered) {
    if (change.type == "dissoc") dropped.push_back(change.path);
  }
  EXPECT_EQ(dropped, (Strings{"/props/~i1/pins", "/props/~i1/segments", "/props/~i1/cells",
                              "/props/~i1/height", "/props/~i1/scrollbar", "/props/~i1/zoom"}));
  EXPECT_TRUE(props_with(filtered, "scrollbar").empty());
  const auto infos = props_with(filtered, "info");
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(json::to_text(*timeline_member(*timeline_member(infos.back(), "info"), "filters")),
            R"([{"keyword":"cat"}])");

  // Without filters the stored mode brings the timeline back.
  core.send(R"({"ns":"page","method":"clear_filters"})");
  const auto cleared = core.syncs_until([](const StateChange& c) {
    return c.type == "merge" && c.path == "/props/~i1" && c.value &&
           c.value->find("\"anchors\"") != std::string::npos;
  });
  EXPECT_FALSE(props_with(cleared, "scrollbar").empty());
  EXPECT_EQ(core.finish(), 0);
}

}  // namespace
