#pragma once

// The service's collections and board order into the library, and the local board order to the
// service, outside the hash-tree sync (which does not compare order). Each job is Done without
// an account; the two order jobs never run at the same time in one process (the second is
// deferred).

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs::sync_collections {

// Applies the service's collections (boards placed) when the assignment of boards to
// collections changed since the last complete run ("hash.collection_boards").
JobResult sync_collections(Context& context);
// The service's board order into the local boards' seq (the service's first gets the highest).
JobResult sync_board_orders(Context& context);
// The local board order to the service, when the two differ.
JobResult remote_sort_boards(Context& context);

// The board's place in the service's order (n for the first of n boards), or none.
std::expected<std::optional<std::int32_t>, error::Error> get_remote_seq(const Context& context,
                                                                        std::int64_t board_id);
// The service ids of the account's boards in the service's order, default boards left out.
std::expected<std::vector<std::int64_t>, error::Error> get_remote_board_ids(const Context& context,
                                                                            std::int64_t user_id);
// The service id of the account's default board (`is_private` 2), where the service keeps a pin
// of no board; none when it lists none.
std::expected<std::optional<std::int64_t>, error::Error> get_default_board_id(
    const Context& context, std::int64_t user_id);
// The service ids of the local boards that have one, highest seq first.
std::expected<std::vector<std::int64_t>, error::Error> get_local_board_ids(const Context& context);

}  // namespace tuvel_library::jobs::sync_collections
