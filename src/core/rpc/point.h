#pragma once

// A point of a view, the optional centre of a zoom: {x, y} or [x, y].

#include <cstdint>

#include "base/json/error.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct Point {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  // {x, y} or [x, y].
  static json::Result<Point> deserialize(json::Value&& value);

  bool operator==(const Point&) const = default;
};

}  // namespace tuvel_core::rpc
