/*
 * Reads a Point from JSON through a constant record descriptor.
 */
#include "core/rpc/point.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {
namespace {

// Field order matters for the array form: [4, 7] gives x = 4 and y = 7.
constexpr auto kPointReader =
    json::record<Point>("struct Point", json::field("x", &Point::x, json::usize),
                        json::field("y", &Point::y, json::usize))
        .with_array_form();

}  // namespace

json::Result<Point> Point::deserialize(json::Value&& value) {
  return kPointReader.read(std::move(value));
}

}  // namespace tuvel_core::rpc
