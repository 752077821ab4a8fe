#pragma once

// A point of a view, the optional centre of a zoom: {x, y} or [x, y].

#include <cstdint>

#include "base/json/engine.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct Point {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  bool operator==(const Point&) const = default;
};

inline constexpr auto kPointReader =
    json::record<Point>("struct Point", json::field("x", &Point::x, json::usize),
                        json::field("y", &Point::y, json::usize))
        .with_array_form();

}  // namespace tuvel_core::rpc
