#pragma once

// The selection change an "update_selection" event asks of the pin layouts.

#include <cstdint>
#include <string_view>

#include "base/json/error.h"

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

// "clear" ... "select_all".
std::string_view name(SelectionOp op);

// The name as a string, or a one-member object whose member is the name and whose value is null.
json::Result<SelectionOp> read_selection_op(json::Value&& value);

}  // namespace tuvel_library::event_loop
