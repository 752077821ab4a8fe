#pragma once

// One object of the service into the library: a collection (its boards placed when asked), a
// board, a pin. A pin new to the library is built and returned for the caller to store.

#include <cstdint>
#include <expected>
#include <optional>

#include "library/context/context.h"
#include "library/store/board.h"
#include "library/store/collection.h"
#include "library/store/pin.h"
#include "library/sync/replies/remote_board.h"
#include "nuvolk/models/collection.h"
#include "nuvolk/models/pin.h"

namespace tuvel_library::jobs::sync {

// The local collection with the record's service id, made or brought up to date (as it was read
// before the update, for its id).
std::expected<models::Collection, error::Error> sync_collection(
    const Context& context, const tuvel_nuvolk::models::Collection& record, bool place_boards);
// The local board made from the record, or none when one existed (updated) or the record is a
// default board new to the library. Without a position the service's order decides.
std::expected<std::optional<models::Board>, error::Error> sync_board(
    const Context& context, const RemoteBoard& record, std::optional<std::int32_t> position,
    std::optional<std::int64_t> collection_id, std::optional<std::int32_t> collection_position);
// A new local pin (not stored) when none has the record's service id; otherwise the local pin is
// brought up to date and none is returned.
std::expected<std::optional<models::Pin>, error::Error> sync_pin(
    const Context& context, const tuvel_nuvolk::models::Pin& record,
    std::optional<std::int64_t> board_id);

// The pieces of a "," list that read whole as signed decimal ids, in order.
std::vector<std::int64_t> board_ids_of(std::string_view text);

}  // namespace tuvel_library::jobs::sync
