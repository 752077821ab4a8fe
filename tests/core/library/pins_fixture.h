#pragma once

// The routing fixture with pins: rows written straight into the test library's database, a
// window without side panels, and the recorded changes read back as JSON.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "core/library/routing_fixture.h"
#include "core/router/page.h"
#include "core/rpc/event.h"
#include "library/config/config.h"
#include "library/context/context.h"
#include "library/search/indexing.h"
#include "library/state/change.h"
#include "library/store/connection.h"
#include "library/store/database.h"
#include "library/store/pin.h"

namespace tuvel_core::testing {

struct RecordedChange {
  std::string type;
  std::string path;
  tuvel_base::json::Value value;
};

// The notification as the core reads it from the front end's line; none (and a test failure)
// when it does not read.
inline std::optional<rpc::Event> read_event(const std::string& line) {
  auto value = tuvel_base::json::parse(line);
  if (!value || !value->if_object()) {
    ADD_FAILURE() << "not an object: " << line;
    return std::nullopt;
  }
  auto event = rpc::Event::deserialize(std::move(*value->if_object()));
  if (!event) {
    ADD_FAILURE() << line << ": " << event.error().message();
    return std::nullopt;
  }
  return std::move(*event);
}

class PinsFixture : public RoutingFixture {
 protected:
  PinsFixture() {
    // 1200 wide, 536 high: five columns of 200 at zoom 50.
    window_.show_sidebar = false;
    window_.show_inspector = false;
    window_.width = 1200;
    window_.height = 600;
  }

  static tuvel_library::models::Pin make_pin(std::int64_t id, std::int32_t w = 1000,
                                             std::int32_t h = 1000) {
    auto pin = tuvel_library::models::Pin::empty();
    pin.id = id;
    pin.img_width = w;
    pin.img_height = h;
    pin.file_name = "p" + std::to_string(id) + ".jpg";
    pin.file_length = 1000;
    return pin;
  }
  void add(std::vector<tuvel_library::models::Pin> pins) {
    auto stored = lib().config().database().insert_pins(std::move(pins));
    ASSERT_TRUE(stored) << stored.error().text();
  }
  // Pins 1..count, square images; `size_of` may give other sizes.
  void add_square_pins(std::int64_t count) {
    std::vector<tuvel_library::models::Pin> pins;
    for (std::int64_t id = 1; id <= count; ++id) pins.push_back(make_pin(id));
    add(std::move(pins));
  }
  void sql(const std::string& text) {
    ASSERT_TRUE(lib().config().database().with_conn(
        [&](tuvel_library::store::Connection& c) { return c.batch(text); }));
  }

  // Every pin of the database into the full-text index, committed.
  void index_all() {
    auto read = lib().search_pins(tuvel_library::store::Query::builder().limit(1'000'000).build());
    ASSERT_TRUE(read);
    auto& indexing = lib().get_context().indexing();
    ASSERT_TRUE(indexing.index_pins(*read));
    ASSERT_TRUE(indexing.commit());
  }

  // A notification as the front end would send it, straight to the page.
  void deliver(router::page::Page& page, const router::route::Route& route,
               const std::string& line) {
    auto event = read_event(line);
    if (!event) return;
    EventContext context = ctx();
    page.handle_event(context, route, *event);
  }

  // The last value recorded at the path since the last call; null when none.
  tuvel_base::json::Value last_at(const std::string& path) {
    tuvel_base::json::Value out;
    for (auto& change : recorded()) {
      if (change.path == path) out = std::move(change.value);
    }
    return out;
  }

  // The changes recorded since the last call, oldest first.
  std::vector<RecordedChange> recorded() {
    std::vector<RecordedChange> out;
    for (const auto& change : client_state_.sync()) {
      auto value = change.serialize();
      auto* object = value.if_object();
      RecordedChange item{*object->find("type")->if_string(), *object->find("path")->if_string(),
                          nullptr};
      if (auto* v = object->find("value")) item.value = std::move(*v);
      out.push_back(std::move(item));
    }
    scheduler_.clear();
    return out;
  }
};

// The member of an object value; null when absent.
inline const tuvel_base::json::Value& member(const tuvel_base::json::Value& value,
                                             std::string_view key) {
  static const tuvel_base::json::Value kNull;
  const auto* object = value.if_object();
  const auto* found = object ? object->find(key) : nullptr;
  return found ? *found : kNull;
}

}  // namespace tuvel_core::testing
