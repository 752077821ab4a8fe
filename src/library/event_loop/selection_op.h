#pragma once

// The selection change an "update_selection" event asks of the pin layouts.

#include <cstdint>
#include <string_view>

#include "base/json/engine.h"

namespace tuvel_library::event_loop {

namespace json = tuvel_base::json;

enum class SelectionOp : std::uint8_t {
  Clear,
  Toggle,
  Select,
  Deselect,
  Exclusive,
  SelectRange,
  SelectAll,
};

// The name as a string, or a one-member object whose member is the name and whose value is null.
inline constexpr auto kSelectionOpReader = json::externally_tagged<SelectionOp>(
    "SelectionOp", json::unit("clear", SelectionOp::Clear),
    json::unit("toggle", SelectionOp::Toggle), json::unit("select", SelectionOp::Select),
    json::unit("deselect", SelectionOp::Deselect), json::unit("exclusive", SelectionOp::Exclusive),
    json::unit("select_range", SelectionOp::SelectRange),
    json::unit("select_all", SelectionOp::SelectAll));

// "clear" ... "select_all".
inline std::string_view name(SelectionOp op) {
  return kSelectionOpReader.names()[static_cast<std::size_t>(op)];
}

}  // namespace tuvel_library::event_loop
