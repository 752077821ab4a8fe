#pragma once

// The jobs that tell the service the local state of an object it has: a pin's text, link, tags
// and board, a pin's move, a board's title, description and privacy, a collection's title,
// description, order number and boards, a board's cover. They write nothing locally. The senders
// take a record already read (the sync job sends with them too).

#include <cstdint>
#include <expected>

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"
#include "library/store/board.h"
#include "library/store/collection.h"
#include "library/store/pin.h"

namespace tuvel_library::jobs::remote {

JobResult remote_update_pin(Context& context, std::int64_t pin_id);
JobResult remote_move_pin(Context& context, std::int64_t pin_id);
JobResult remote_update_board(Context& context, std::int64_t board_id);
JobResult remote_update_collection(Context& context, std::int64_t collection_id);
JobResult remote_set_board_cover(Context& context, std::int64_t board_id);

// Each needs the record's remote_id.
std::expected<void, error::Error> update_remote_pin(const Context& context, const models::Pin& pin);
std::expected<void, error::Error> update_remote_board(const Context& context,
                                                      const models::Board& board);
std::expected<void, error::Error> update_remote_collection(const Context& context,
                                                           const models::Collection& collection);

}  // namespace tuvel_library::jobs::remote
