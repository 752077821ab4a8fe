#pragma once

// Bringing one object of the service into the library: fetch a board or a collection by its
// service id and store it, and create or update the library record that matches a service record
// (matched only by remote_id). The sync job calls them for what it fetches; the first import and
// the collections sync call `sync_collection`, `sync_board` and `sync_pin` with records they have
// listed. None takes a lock or a transaction: each lookup and write is its own database call.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/context/context.h"
#include "library/error/error.h"
#include "library/store/board.h"
#include "library/store/collection.h"
#include "library/store/pin.h"
#include "library/sync/leaf_id.h"
#include "library/sync/replies/remote_board.h"
#include "nuvolk/models/collection.h"
#include "nuvolk/models/pin.h"

namespace tuvel_library::jobs::sync {

template <class T>
using Result = std::expected<T, error::Error>;

// The id_cache list of objects whose leaf the sync server is asked to recompute.
inline constexpr std::int16_t kRepairKey = 1;
inline constexpr std::uint64_t kRepairDelaySecs = 30;

// Notes the object for a repair on the server (kind 0 pin, 1 board, 2 collection) and schedules
// remote_hash_tree_repair 30 s later; failures of either are dropped.
void request_repair(const Context& context, std::int64_t service_id, std::int16_t kind);

// Whether a get of an object of this kind that no library row claims waits for the next sync
// (a create of its kind may have made it); the sync job's answer.
using LeaveUnclaimed = std::function<Result<bool>(tuvel_library::sync::LeafKind, std::int64_t)>;

// What a get of a board did: `created` is the board when this call created it; none when
// signed out, for the account's default board, or when an existing board was updated. `left`:
// the board or its collection is unclaimed and `leave` held it back, so nothing was stored.
struct GotBoard {
  std::optional<models::Board> created;
  bool left = false;
};
// A not-found board is noted for repair and returned as the NuvolkApi error.
Result<GotBoard> get_board(const Context& context, std::int64_t id, const LeaveUnclaimed& leave);
Result<models::Collection> get_collection(const Context& context, std::int64_t id);
// The existing collection as read before the update, or the new one; with `place_boards` the
// boards its board_ids list are put into it at positions n down to 1.
Result<models::Collection> sync_collection(const Context& context,
                                           const tuvel_nuvolk::models::Collection& record,
                                           bool place_boards);
// The board when this call created it.
Result<std::optional<models::Board>> sync_board(const Context& context, const RemoteBoard& record,
                                                std::optional<std::int32_t> position,
                                                std::optional<std::int64_t> collection,
                                                std::optional<std::int32_t> collection_position);
// A new library pin (not stored: the caller stores it) when no pin has the record's service id;
// none when the existing pin was updated or found equal.
Result<std::optional<models::Pin>> sync_pin(const Context& context,
                                            const tuvel_nuvolk::models::Pin& record,
                                            std::optional<std::int64_t> board);

// The pieces of a "," list that read whole as signed decimal ids, in order (pieces are not
// trimmed).
std::vector<std::int64_t> board_ids_of(std::string_view text);

// The service's tags as the library stores them: joined by "|", none for none or an empty list.
std::optional<std::string> tags_text(const std::optional<std::vector<std::string>>& tags);

}  // namespace tuvel_library::jobs::sync
