/*
 * Turns records fetched from the service into library rows, matching them by service id. The two
 * get functions fetch one object and pass it to the matching sync function, which updates the row
 * it finds or creates one; for a new pin it only builds the value and leaves storing to the
 * caller. A board needs its collection first, so get_board looks for the collection that lists it
 * and fetches that one if the library lacks it. Modification times come from ServiceTimes where it
 * has one for the object. Since nothing here is a transaction, an error partway leaves the earlier
 * writes in place.
 */
#include "library/dispatch/sync/apply.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/ids.h"
#include "base/log.h"
#include "library/dispatch/sync/collections.h"
#include "library/dispatch/sync/remote_common.h"
#include "library/dispatch/sync/service_times.h"
#include "library/error/api_error.h"
#include "library/jobs/job.h"
#include "library/jobs/run.h"
#include "library/store/collection_changes.h"
#include "library/store/file_location.h"
#include "library/store/pin_flags.h"
#include "library/sync/replies/responses.h"
#include "library/util/time.h"

namespace tuvel_library::jobs::sync {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::sync";
namespace svc = tuvel_nuvolk::models;
using tuvel_library::sync::LeafKind;

using remote::view;

// "k.png" for the type "image/png"; the whole type when it has no "/".
std::string file_name(const svc::File& file) {
  const std::size_t slash = file.file_type.rfind('/');
  return file.key + "." +
         (slash == std::string::npos ? file.file_type : file.file_type.substr(slash + 1));
}

}  // namespace

// A piece that does not parse is dropped without an error, so "12,x,7" gives 12 and 7, and
// positions later counted in the result are those among the ids that parsed.
std::vector<std::int64_t> board_ids_of(std::string_view text) {
  std::vector<std::int64_t> out;
  while (true) {
    const std::size_t comma = text.find(',');
    // The piece is read before the test for the last comma, so the final id, which has no comma
    // after it, is taken too.
    if (auto id = tuvel_base::json::parse_i64(text.substr(0, comma))) out.push_back(*id);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// {"a", "b"} becomes "a|b". Missing tags and an empty list give the same result, so the comparison
// in sync_pin sees no change between them.
std::optional<std::string> tags_text(const std::optional<std::vector<std::string>>& tags) {
  if (!tags || tags->empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < tags->size(); ++i) out += (i ? "|" : "") + (*tags)[i];
  return out;
}

// The id goes into the list before the job is asked for, so the job finds it there when it runs.
void request_repair(const Context& context, std::int64_t service_id, std::int16_t kind) {
  (void)context.db().insert_id_cache(kRepairKey, service_id, kind);
  (void)context.maybe_schedule(
      Job{job::RemoteHashTreeRepair{}}.delay(Delay::seconds(kRepairDelaySecs)));
}

// All reasons to store nothing (signed out, default board, held back by `leave`) are settled
// before sync_board is called, and they are successes, not errors.
Result<GotBoard> get_board(const Context& context, std::int64_t id, const LeaveUnclaimed& leave) {
  LOG_INFO("Get remote board: {}", id);
  const std::optional<svc::Auth> account = context.auth().get_credential();
  if (!account) return GotBoard{};
  const tuvel_nuvolk::client::Client client = context.client();
  auto reply = client.get_board(id);
  if (!reply) {
    if (reply.error().is_not_found()) {
      LOG_INFO("Board not found, scheduling server side repairing");
      request_repair(context, id, 1);
    }
    return std::unexpected(error::Error(std::move(reply.error())));
  }
  auto board = remote::read_reply<BoardResponse>(std::move(reply));
  if (!board) return std::unexpected(std::move(board.error()));
  // 2 marks the account's default board, which get_board does not bring into the library.
  if (board->board.is_private == 2) {
    LOG_INFO("Ignoring default board: {}", board->board.title);
    return GotBoard{};
  }
  auto stored = context.db().get_board_by_remote_id(id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // `leave` is asked only about a board that no row claims; a board already in the library goes on
  // to be updated.
  if (!*stored) {
    auto left = leave(tuvel_library::sync::LeafKind::Board, id);
    if (!left) return std::unexpected(std::move(left.error()));
    if (*left) return GotBoard{.left = true};
  }
  auto collections =
      remote::read_reply<CollectionsResponse>(client.get_user_collections(account->user_id));
  if (!collections) return std::unexpected(std::move(collections.error()));

  std::optional<std::int64_t> collection;
  std::optional<std::int32_t> position;
  // The board's record is not what names its collection here, so the account's collections are
  // searched, and the first one whose list holds the id is taken. With no match both values stay
  // empty and the board belongs to no collection.
  for (const svc::Collection& c : collections->collections) {
    const std::vector<std::int64_t> ids = board_ids_of(c.board_ids);
    auto at = std::find(ids.begin(), ids.end(), id);
    if (at == ids.end()) continue;
    position = static_cast<std::int32_t>(at - ids.begin());
    auto local = context.db().get_collection_by_remote_id(c.collection_id);
    if (!local) return std::unexpected(std::move(local.error()));
    if (*local) {
      collection = (*local)->id;
    } else {
      // The collection may be one the library created itself and has not yet matched to its
      // service id, so fetching it now could store it twice. Holding back here also leaves the
      // board unstored.
      auto left = leave(tuvel_library::sync::LeafKind::Collection, c.collection_id);
      if (!left) return std::unexpected(std::move(left.error()));
      if (*left) return GotBoard{.left = true};
      // This stores the collection and places the boards it lists, but a board not yet in the
      // library is passed over there. That is why the collection's id is also handed to sync_board
      // below.
      auto fetched = get_collection(context, c.collection_id);
      if (!fetched) return std::unexpected(std::move(fetched.error()));
      collection = fetched->id;
    }
    break;
  }
  // No position is given, so sync_board works out the board's seq itself.
  auto created = sync_board(context, board->board, std::nullopt, collection, position);
  if (!created) return std::unexpected(std::move(created.error()));
  return GotBoard{.created = std::move(*created)};
}

// Unlike get_board this asks no `leave`, so a caller that must not duplicate an unclaimed
// collection has to ask first, as get_board does.
Result<models::Collection> get_collection(const Context& context, std::int64_t id) {
  LOG_INFO("Get remote collection: {}", id);
  auto reply = context.client().get_collection(id);
  if (!reply) {
    if (reply.error().is_not_found()) {
      LOG_INFO("Collection not found, scheduling server side repairing");
      request_repair(context, id, 2);
    }
    return std::unexpected(error::Error(std::move(reply.error())));
  }
  auto collection = remote::read_reply<CollectionResponse>(std::move(reply));
  if (!collection) return std::unexpected(std::move(collection.error()));
  return sync_collection(context, collection->collection, true);
}

Result<models::Collection> sync_collection(const Context& context, const svc::Collection& record,
                                           bool place_boards) {
  const store::Database& db = context.db();
  auto existing = db.get_collection_by_remote_id(record.collection_id);
  if (!existing) return std::unexpected(std::move(existing.error()));
  const std::optional<models::Timestamp> there =
      ServiceTimes::of(LeafKind::Collection, record.collection_id);
  models::Collection result;
  if (*existing) {
    // Without a service time the update is stamped with the current time, whereas the create below
    // is handed the missing time as it is.
    const models::UpdateCollection changes{record.title, record.description, record.seq,
                                           there.value_or(util::current_time())};
    if (auto r = db.update_collection((*existing)->id, changes); !r) {
      return std::unexpected(std::move(r.error()));
    }
    result = std::move(**existing);
  } else {
    auto created = db.create_collection(record.title, record.description, record.seq,
                                        record.collection_id, there);
    if (!created) return std::unexpected(std::move(created.error()));
    result = std::move(*created);
  }
  if (!place_boards) return result;
  const std::vector<std::int64_t> ids = board_ids_of(record.board_ids);
  const auto n = static_cast<std::int32_t>(ids.size());
  for (std::int32_t i = 0; i < n; ++i) {
    // The first board listed gets the highest number: for "5,9,7" board 5 gets 3, board 9 gets 2
    // and board 7 gets 1.
    const std::int32_t position = n - i;
    auto board = db.get_board_by_remote_id(ids[static_cast<std::size_t>(i)]);
    if (!board) return std::unexpected(std::move(board.error()));
    // A board the library lacks is skipped but still uses up its number, so the others keep the
    // positions the full list gives them.
    if (!*board) continue;
    // Skipping a board already in place avoids a write that could change its time for nothing.
    if ((*board)->collection_id == result.id && (*board)->collection_seq == position) continue;
    // In a sync run the board keeps its time: the service's, when the run brought it, or that
    // of a local edit still to go out.
    const std::optional<models::Timestamp> kept =
        ServiceTimes::active() ? std::optional((*board)->updated_at) : std::nullopt;
    if (auto r = db.update_board_position((*board)->id, result.id, position, kept); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return result;
}

// Both collection arguments matter only when the board is created; for an existing board the
// update below does not touch its collection.
Result<std::optional<models::Board>> sync_board(const Context& context, const RemoteBoard& record,
                                                std::optional<std::int32_t> position,
                                                std::optional<std::int64_t> collection,
                                                std::optional<std::int32_t> collection_position) {
  const store::Database& db = context.db();
  std::optional<std::int64_t> cover;
  if (record.extra && record.extra->cover) cover = record.extra->cover->pin_id;
  // The first source that answers wins: the caller's position, the place in the service's order,
  // then one past the highest seq in the library, so 8 after 7. Errors from these lookups do not
  // fail the call, and a seq still unset is stored as 0.
  std::optional<std::int32_t> seq = position;
  if (!seq) {
    // The first test is for a call that succeeded, the second for a board that was found in the
    // service's list.
    if (auto remote_seq = sync_collections::get_remote_seq(context, record.board_id);
        remote_seq && *remote_seq) {
      seq = *remote_seq;
    } else if (auto max = db.get_max_board_seq(); !max) {
      seq = 1;
    } else if (*max) {
      seq = **max + 1;
    }
  }
  auto existing = db.get_board_by_remote_id(record.board_id);
  if (!existing) return std::unexpected(std::move(existing.error()));
  const std::optional<models::Timestamp> there = ServiceTimes::of(LeafKind::Board, record.board_id);
  if (!*existing) {
    // The default board is never created here, whichever caller passes it in.
    if (record.is_private == 2) return std::nullopt;
    // Outside a collection the board's position is simply its seq.
    const std::optional<std::int32_t> in_collection = collection ? collection_position : seq;
    auto created = db.create_board(record.title, view(record.description), record.is_private,
                                   view(record.category_id), collection, record.board_id,
                                   seq.value_or(0), in_collection.value_or(0), cover, there);
    if (!created) return std::unexpected(std::move(created.error()));
    return std::optional<models::Board>(std::move(*created));
  }
  const models::Board& board = **existing;
  // The row matched a service record, so it stops being local-only before the service's values are
  // written into it.
  if (models::is_local(board)) {
    if (auto r = db.localize_board(board.id, false); !r)
      return std::unexpected(std::move(r.error()));
  }
  if (auto r =
          db.update_board_basic(board.id, record.title, view(record.description), record.is_private,
                                view(record.category_id), seq.value_or(0), cover, there);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return std::nullopt;
}

Result<std::optional<models::Pin>> sync_pin(const Context& context, const svc::Pin& record,
                                            std::optional<std::int64_t> board) {
  const store::Database& db = context.db();
  auto existing = db.get_pin_by_remote_id(record.pin_id);
  if (!existing) return std::unexpected(std::move(existing.error()));
  const std::optional<std::string> tags = tags_text(record.tags);
  if (!*existing) {
    models::Pin pin = models::Pin::empty();
    // There is no row yet, so the id is a placeholder until the caller stores the pin.
    pin.id = -1;
    pin.remote_id = record.pin_id;
    pin.remote_board_id = record.board_id;
    pin.board_id = board;
    pin.media_type = record.media_type;
    pin.link = record.link;
    pin.raw_text = record.raw_text;
    pin.tags = tags;
    // Two's-complement seconds past any calendar date have no date: the epoch stands in.
    pin.created_at =
        models::Timestamp::from_unix(record.created_at).value_or(*models::Timestamp::from_unix(0));
    // The copy's time is its leaf's in a sync run; otherwise its creation, on the service's
    // clock, but never after now: a service clock ahead of this one would otherwise make the
    // copy look newer than the service's next edits of the pin.
    pin.updated_at = ServiceTimes::of(LeafKind::Pin, record.pin_id)
                         .value_or(std::min(pin.created_at, util::current_time()));
    // Keeps the low 16 bits so that the narrowing to the column's type is explicit.
    pin.is_private = static_cast<std::int16_t>(record.is_private & 0xffff);
    pin.is_local = 0;
    pin.status = models::PinFlags::SYNC;
    // Only the record has arrived, not the master file; the file fields below say where the
    // service keeps it.
    pin.file_location = models::FileLocation::Remote;
    pin.file_url = record.orig_source;
    pin.file_name = file_name(record.file);
    pin.file_length = record.file.file_length.value_or(0);
    pin.file_farm = record.file.farm;
    pin.file_bucket = record.file.bucket;
    pin.file_key = record.file.key;
    pin.img_type = record.file.file_type;
    pin.img_width = record.file.width;
    pin.img_height = record.file.height;
    pin.img_frames = record.file.frames;
    pin.img_theme = record.file.theme;
    pin.img_palette.reset();
    // The image hash is computed from the master file, which a new pin does not have yet.
    pin.img_hash.reset();
    return std::optional<models::Pin>(std::move(pin));
  }
  const models::Pin& pin = **existing;
  if (models::is_local(pin)) {
    if (auto r = db.localize_pin(pin.id, false); !r) return std::unexpected(std::move(r.error()));
  }
  // The board is compared twice, as the library's id and as the service's, and the tags in their
  // stored form. These are also the fields the update below writes; the file and image fields of
  // an existing pin are neither compared nor changed.
  const bool equal = pin.board_id == board && pin.remote_board_id == record.board_id &&
                     pin.raw_text == record.raw_text && pin.link == record.link && pin.tags == tags;
  if (equal) {
    LOG_INFO("Nothing changed, scheduling server side repair");
    // The pin was handed in as changed but matches the library, so the server is asked to
    // recompute its leaf (kind 0). The row is not written and keeps its time.
    request_repair(context, record.pin_id, 0);
    return std::nullopt;
  }
  if (auto r = db.update_pin_basic(pin.id, board, record.board_id, view(record.link),
                                   view(record.raw_text), view(tags),
                                   ServiceTimes::of(LeafKind::Pin, record.pin_id));
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return std::nullopt;
}

}  // namespace tuvel_library::jobs::sync
