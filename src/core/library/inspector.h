#pragma once

// The value of the front end's side panel ("/inspector") that describes what is selected: one
// pin, several pins, all pins of a list, one or several boards, a collection. Ids are decimal
// strings except where a value says otherwise; times are whole seconds since 1970 of the stored
// time read as UTC. Main thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>

#include "base/json/value.h"
#include "library/store/board.h"
#include "library/store/collection.h"
#include "library/store/pin.h"

namespace tuvel_core {
struct EventContext;
}

namespace tuvel_core::library::inspector {

namespace json = tuvel_base::json;
using tuvel_library::models::Board;
using tuvel_library::models::Collection;
using tuvel_library::models::Pin;
using tuvel_library::models::PinCell;

// Assoc "/inspector" with the value.
void sync(EventContext& ctx, json::Value value);
// The pins of the ids (one lookup; ids without a pin dropped); a failed read records nothing.
void sync_pins(EventContext& ctx, std::span<const std::int64_t> ids);
// The boards of the ids, likewise.
void sync_boards(EventContext& ctx, std::span<const std::int64_t> ids);

// {} for no pin, "pin" for one, "pins" (the common values, the last pin's image) for more.
json::Value inspect_pins(std::span<const Pin> pins);
// All pins of a list but `excluded`, shown by one cell of it; the board id and the left-out ids
// are numbers here.
json::Value inspect_all_pins(const PinCell& cell, std::optional<std::int64_t> board_id,
                             const std::unordered_set<std::int64_t>& excluded,
                             std::uint64_t count);
json::Value inspect_board(const Board& board);
// {} for no board, "board" with its selection for one, "boards" for more.
json::Value inspect_boards(std::span<const Board> boards);
json::Value inspect_collection(const Collection& collection);

}  // namespace tuvel_core::library::inspector
