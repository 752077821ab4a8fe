#pragma once

// How the window lays out pin lists.

#include <cstdint>
#include <string_view>

#include "base/json/error.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

enum class LayoutMode : std::uint8_t { Waterfall, Timeline };

// "waterfall" or "timeline".
std::string_view as_str(LayoutMode mode);

// Exactly "timeline" is the timeline; every other text (its capitalised form included) the
// waterfall.
LayoutMode layout_mode_from_str(std::string_view text);

// The "mode" of a window message: the name as a string, or the name as the key of a one-pair
// object whose value is null.
json::Result<LayoutMode> read_layout_mode(json::Value&& value);

}  // namespace tuvel_core::rpc
