/*
 * Reads a board from a service reply through one field table, compares boards and prints them for
 * debugging. A board can carry pins and a pin can carry a board, so reading, comparing and
 * printing all recurse. The recursion ends because the records own their children by value and
 * cannot form a cycle.
 */
#include "nuvolk/models/board.h"

#include <algorithm>

#include "base/json/engine.h"
#include "base/text/debug_form.h"
#include "nuvolk/models/pin.h"

namespace tuvel_nuvolk::models {
namespace {

// The counts go through the id reader because they too may arrive as decimal strings: a pin_count
// of "12" reads as 12. The entry order is also the value order of the array form.
constexpr auto kBoardReader =
    json::record<Board>(
        "struct Board", json::field("board_id", &Board::board_id, json::id),
        json::field("user_id", &Board::user_id, json::id),
        json::field("title", &Board::title, json::text),
        json::optional_field("description", &Board::description, json::text),
        json::optional_field("category_id", &Board::category_id, json::text),
        json::field("pin_count", &Board::pin_count, json::id),
        json::field("follow_count", &Board::follow_count, json::id),
        json::field("like_count", &Board::like_count, json::id),
        json::optional_field("user", &Board::user, json::nested<User>),
        json::optional_field("pins", &Board::pins, json::list_of(json::nested<Pin>)),
        json::optional_field("following", &Board::following, json::boolean),
        json::optional_field("is_private", &Board::is_private, json::u8),
        json::optional_field("seq", &Board::seq, json::i32))
        .with_reply_array_form();

}  // namespace

// The special members are defaulted here and not in the header, where Pin is only declared:
// copying or destroying the vector of pins needs the complete type, which pin.h supplies.
Board::Board() = default;
Board::Board(const Board&) = default;
Board::Board(Board&&) noexcept = default;
Board& Board::operator=(const Board&) = default;
Board& Board::operator=(Board&&) noexcept = default;
Board::~Board() = default;
// Written out: clang 16 (the fuzzing build) crashes defaulting it through `pins`, whose pins
// hold boards again.
bool Board::operator==(const Board& other) const {
  // Presence is compared first, so the dereference of the other list happens only when both exist.
  // An absent list differs from an empty one, and the order of the pins counts.
  const bool same_pins = pins.has_value() == other.pins.has_value() &&
                         (!pins || std::ranges::equal(*pins, *other.pins));
  // A field added to the struct must be added here by hand, or boards differing only in it compare
  // equal.
  return board_id == other.board_id && user_id == other.user_id && title == other.title &&
         description == other.description && category_id == other.category_id &&
         pin_count == other.pin_count && follow_count == other.follow_count &&
         like_count == other.like_count && user == other.user && same_pins &&
         following == other.following && is_private == other.is_private && seq == other.seq;
}

json::Result<Board> Board::deserialize(json::Value&& value) {
  return kBoardReader.read(std::move(value));
}

std::string Board::debug() const {
  return tuvel_base::DebugForm("Board")
      .field("board_id", board_id)
      .field("user_id", user_id)
      .field("title", title)
      .field("description", description)
      .field("category_id", category_id)
      .field("pin_count", pin_count)
      .field("follow_count", follow_count)
      .field("like_count", like_count)
      .field("user", user)
      .field("pins", pins)
      .field("following", following)
      .field("is_private", is_private)
      .field("seq", seq)
      .finish();
}

}  // namespace tuvel_nuvolk::models
