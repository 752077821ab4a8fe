#pragma once

// A pin's move and its deletion on a held connection, inside the caller's transaction: the edits
// of `Database::update_pin_board` and `Database::delete_pin`, for callers that write several of
// them in one transaction.

#include <cstdint>
#include <expected>
#include <optional>

#include "library/error/error.h"
#include "library/store/connection.h"
#include "library/store/pin.h"

namespace tuvel_library::store {

std::expected<std::optional<models::Pin>, error::Error> update_pin_board_with_conn(
    Connection& conn, std::int64_t pin_id, std::int64_t board_id);
std::expected<std::optional<models::Pin>, error::Error> delete_pin_with_conn(Connection& conn,
                                                                             std::int64_t id);

}  // namespace tuvel_library::store
