#pragma once

// A pin's move and its deletion on a held connection, inside the caller's transaction: the edits
// of `Database::update_pin_board` and `Database::delete_pin`, for callers that write several of
// them in one transaction.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/error/error.h"
#include "library/store/board.h"
#include "library/store/connection.h"
#include "library/store/pin.h"

namespace tuvel_library::store {

// What the moves of one transaction read of a board, read once for all of them: a move writes a
// board's pin count, covers and use time, never whether it is there, its service id, its privacy
// or its cover, so these stay as read until the transaction ends; and its newest pins, which the
// moves follow. Only for a transaction whose writes are moves.
class MovedBoards {
 public:
  struct Facts {
    std::optional<models::Board> board;
    // The pin carrying the board's cover_id, which the covers name first.
    std::optional<std::int64_t> cover_pin;
  };
  std::expected<const Facts*, error::Error> of(Connection& conn, std::int64_t board_id);

  // The covers of a board (none for a board that is not there) once `pin_id` has joined it, or
  // left it, on `conn`. The board's newest pins are read at its first move and then followed: a
  // pin joining below them or leaving from outside them leaves them as they are, so only a pin
  // leaving from among them has them read again.
  std::expected<std::string, error::Error> covers_after(Connection& conn, std::int64_t board_id,
                                                        std::int64_t pin_id, bool joined);
  // Forgets the newest pins followed: a move rolled back to a savepoint may have changed them
  // in the database only.
  void forget_newest() { newest_.clear(); }

 private:
  // A deque: the facts handed out stay where they are while others are added.
  std::deque<std::pair<std::int64_t, Facts>> read_;
  // Each board's newest pins as the covers take them, newest first, as the last move left them.
  std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> newest_;
};

// `pin` as read on `conn` in this transaction, moved to the board.
std::expected<std::optional<models::Pin>, error::Error> update_pin_board_with_conn(
    Connection& conn, models::Pin pin, std::int64_t board_id, MovedBoards& boards);
std::expected<std::optional<models::Pin>, error::Error> delete_pin_with_conn(Connection& conn,
                                                                             std::int64_t id);

}  // namespace tuvel_library::store
