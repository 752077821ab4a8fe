// The board and collection edits of the library. Each writes through one database operation and
// then queues the change-log job, which turns the recorded row changes into events, index updates
// and the jobs that carry them to the service.

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/log.h"
#include "library/facade/insert_at.h"
#include "library/library.h"
#include "library/media/jobs/media_env.h"
#include "library/util/pinyin.h"
#include "library/util/time.h"

namespace tuvel_library {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::library";

using jobs::Job;
namespace job = jobs::job;

constexpr std::int16_t kPrivate = 3;
constexpr std::uint64_t kBoardOrderDelaySecs = 2;

// Stored as a number: 3 for private, 0 otherwise.
std::int16_t privacy(bool is_private) { return is_private ? kPrivate : 0; }

// The next order number after `n`, which stays the largest there is.
std::int32_t after(std::int32_t n) {
  // Adding one to the largest value would be signed overflow, so at that ceiling numbers repeat
  // instead.
  return n == std::numeric_limits<std::int32_t>::max() ? n : n + 1;
}

// Numbers n down to 1 for the new order, written only where they change; an entry that was not
// in the list read (it comes from another list) is always written.
template <class T, class Number>
std::vector<models::Position> positions(const std::vector<std::int64_t>& order,
                                        const std::vector<T>& read, Number number) {
  // The map points into `read`, so no entry is copied; if an id occurs twice there, the last entry
  // counts.
  std::unordered_map<std::int64_t, const T*> by_id;
  by_id.reserve(read.size());
  for (const T& entry : read) by_id.insert_or_assign(entry.id, &entry);
  std::vector<models::Position> out;
  // The front of the list gets the highest number. With A=3, B=2, C=1 and the new order A, C, B, A
  // keeps 3 and is skipped, while C is written as 2 and B as 1.
  auto position = static_cast<std::int32_t>(order.size());
  for (std::int64_t id : order) {
    const auto found = by_id.find(id);
    // The lookup is tested first, so `number` is never called on an entry that was not found.
    if (found == by_id.end() || number(*found->second) != position) out.push_back({id, position});
    --position;
  }
  return out;
}

// Keeps the order of the entries, so callers sort them first.
std::vector<std::int64_t> ids_of(const auto& entries) {
  std::vector<std::int64_t> ids;
  ids.reserve(entries.size());
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

}  // namespace

Result<models::Board> Library::create_board(std::string_view title,
                                            std::optional<std::string_view> description,
                                            bool is_private,
                                            std::optional<std::string_view> category_id,
                                            std::optional<std::int64_t> collection_id) {
  LOG_INFO("Creating board: {}, collection_id: {}, is_private: {}", title,
           jobs::optional_id(collection_id), is_private);
  // Both maxima are read before anything is written, so a failed read returns its error without
  // creating a board.
  auto seq = db().get_max_board_seq();
  if (!seq) return std::unexpected(std::move(seq.error()));
  // The number within the collection goes one above the largest: 7 gives 8, and a collection
  // without boards starts at 0.
  auto collection_seq = db().get_max_board_collection_seq(collection_id);
  if (!collection_seq) return std::unexpected(std::move(collection_seq.error()));
  // First in its collection (or among the boards in none); among all boards it shares the
  // largest number with the board that held it.
  auto board = db().create_board(title, description, privacy(is_private), category_id,
                                 collection_id, std::nullopt, seq->value_or(0),
                                 *collection_seq ? after(**collection_seq) : 0, std::nullopt);
  // The job is queued only after a successful write; a failure goes back to the caller unchanged.
  if (board) schedule_logs_job();
  return board;
}

Result<models::Collection> Library::create_collection(std::string_view title,
                                                      std::string_view description) {
  LOG_INFO("Creating collection: {}", title);
  auto collection = db().create_collection(title, description, std::nullopt, std::nullopt);
  if (collection) schedule_logs_job();
  return collection;
}

// Common ending of the single-row updates: passes the result through and queues the change-log job
// only when at least one row changed. An error or a count of 0 queues nothing.
Result<std::uint64_t> Library::logged(Result<std::uint64_t> changed) const {
  if (changed && *changed != 0) schedule_logs_job();
  return changed;
}

// The title and the text `append_pinyin` derives from it are written in one update, so that the
// two cannot drift apart.
Result<std::uint64_t> Library::update_board_title(std::int64_t id, std::string_view title) {
  return logged(
      db().update_board(id, models::UpdateBoardTitle{std::string(title), util::append_pinyin(title),
                                                     util::current_time()}));
}

Result<std::uint64_t> Library::update_board_description(std::int64_t id,
                                                        std::string_view description) {
  return logged(db().update_board(
      id, models::UpdateBoardDescription{std::string(description), util::current_time()}));
}

Result<std::uint64_t> Library::update_board_privacy(std::int64_t id, bool is_private) {
  return logged(
      db().update_board(id, models::UpdateBoardPrivacy{privacy(is_private), util::current_time()}));
}

// Unlike the title, description and privacy updates, this one passes no time along with the new
// value.
Result<std::uint64_t> Library::update_board_fetch_master(std::int64_t id, bool fetch) {
  return logged(db().update_board(id, models::UpdateBoardFetchMaster{std::int16_t(fetch ? 1 : 0)}));
}

Result<bool> Library::set_board_cover(std::int64_t board_id, std::int64_t pin_id) {
  auto changed = db().set_board_cover(board_id, pin_id);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // Two layers are told apart here: a database failure has already returned above, while an empty
  // optional means no cover was set, which queues no job and returns false.
  if (*changed) schedule_logs_job();
  return changed->has_value();
}

Result<std::uint64_t> Library::update_collection_title(std::int64_t id, std::string_view title) {
  return logged(db().update_collection(
      id, models::UpdateCollectionTitle{std::string(title), util::append_pinyin(title),
                                        util::current_time()}));
}

Result<std::uint64_t> Library::update_collection_description(std::int64_t id,
                                                             std::string_view description) {
  return logged(db().update_collection(
      id, models::UpdateCollectionDescription{std::string(description), util::current_time()}));
}

// As with the fetch-master flag, only the flag is written, as 1 or 0, without a time.
Result<std::uint64_t> Library::update_collection_state(std::int64_t id, bool expanded) {
  return logged(
      db().update_collection(id, models::UpdateCollectionState{std::int16_t(expanded ? 1 : 0)}));
}

Result<std::optional<models::Board>> Library::delete_board(std::int64_t id, bool keep_pins) {
  LOG_INFO("Deleting board: {}, keep pins: {}", id, keep_pins);
  auto board = db().delete_board(id, keep_pins);
  // This tests whether the call succeeded, not whether it returned a board: the job is queued for
  // an empty optional too.
  if (board) schedule_logs_job();
  return board;
}

Result<std::optional<models::Collection>> Library::delete_collection(std::int64_t id) {
  LOG_INFO("Deleting collection: {}", id);
  auto collection = db().delete_collection(id);
  if (collection) schedule_logs_job();
  return collection;
}

// Reorders one of three lists, chosen by `target`: none means all boards, -1 the boards in no
// collection, and another value the boards of that collection. The list is read, sorted,
// rearranged by `insert_at`, and renumbered by `positions`, so that only changed rows are written.
Result<void> Library::move_boards(std::span<const std::int64_t> board_ids,
                                  std::optional<std::int64_t> target,
                                  std::optional<std::int64_t> anchor, bool before) {
  Result<std::vector<models::Board>> boards = !target         ? db().get_boards()
                                              : *target == -1 ? db().get_uncategorized_boards()
                                                              : db().get_collection_boards(*target);
  if (!boards) return std::unexpected(std::move(boards.error()));
  // Each board carries two order numbers, `seq` among all boards and `collection_seq` within its
  // collection. The sort and `positions` must use the same one, or unchanged rows would be judged
  // by the wrong number.
  const auto number = [&](const models::Board& b) { return target ? b.collection_seq : b.seq; };
  // Highest number first, matching the way `positions` counts down. Boards with equal numbers,
  // which `create_board` can produce in `seq`, come in no fixed order here and get distinct
  // numbers from the renumbering.
  std::sort(boards->begin(), boards->end(),
            [&](const models::Board& a, const models::Board& b) { return number(a) > number(b); });

  // A board from another collection is not in `boards`, yet it is placed and always written. If a
  // collection holds 10 (number 2) and 11 (number 1), moving 20 before 11 gives 10, 20, 11: 10 is
  // written as 3 and 20 as 2, while 11 keeps 1.
  const auto order = insert_at(ids_of(*boards), board_ids, anchor, before);
  // One transaction: a failure part-way leaves the old order whole.
  if (auto r = db().update_board_positions(target, positions(order, *boards, number)); !r) {
    return r;
  }
  // Only the order among all boards has this remote job, and it is left out in offline mode. The
  // new order is already stored, so a failure to schedule the job does not fail the move.
  if (!target && !context_.is_in_offline_mode()) {
    (void)context_.maybe_schedule(
        Job{job::RemoteSortBoards{}}.delay(jobs::Delay::seconds(kBoardOrderDelaySecs)));
  }
  schedule_logs_job();
  return {};
}

// Works like `move_boards` for a single collection, but the anchor is required: reaching the front
// takes `before` with the first collection as anchor. An anchor equal to `id` leaves the order as
// it was.
Result<void> Library::move_collection(std::int64_t id, std::int64_t anchor, bool before) {
  auto collections = db().get_collections();
  if (!collections) return std::unexpected(std::move(collections.error()));
  const auto number = [](const models::Collection& c) { return c.seq; };
  std::sort(collections->begin(), collections->end(),
            [&](const auto& a, const auto& b) { return number(a) > number(b); });

  const std::int64_t moved[] = {id};
  const auto order = insert_at(ids_of(*collections), moved, anchor, before);
  // Moving the last of three collections numbered 3, 2, 1 to the front changes all three numbers,
  // whereas swapping the last two leaves the first unwritten.
  if (auto r = db().update_collection_orders(positions(order, *collections, number)); !r) {
    return r;
  }
  schedule_logs_job();
  return {};
}

}  // namespace tuvel_library
