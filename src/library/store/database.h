#pragma once

// The handle of the main library database: one SQLite connection behind a mutex and the id
// generator. Copies share both. Every operation holds the mutex from its first statement to its
// last; `with_conn` and the transaction helpers give the access layer the held connection:
//
//   db.with_conn([&](store::Connection& c) { return c.execute(stmt); });
//   db.immediate_transaction([&](store::Connection& c) -> std::expected<void, error::Error> {...});
//
// Opening creates the schema when the database has no tables yet (so a first start that died
// half-way is simply begun again), then upgrades an older schema in place. The key-value store
// keeps JSON values as text; the value under "auth" (the account record) is stored protected and
// reads as absent, with a warning, when it cannot be unprotected.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/error/error.h"
#include "library/store/board.h"
#include "library/store/board_changes.h"
#include "library/store/collection.h"
#include "library/store/collection_changes.h"
#include "library/store/connection.h"
#include "library/store/data_protector.h"
#include "library/store/id_cache.h"
#include "library/store/log.h"
#include "library/store/pin.h"
#include "library/store/pin_changes.h"
#include "library/store/pin_query.h"
#include "library/store/pin_timeline.h"
#include "library/store/tag.h"
#include "library/store/task.h"
#include "library/store/vboard.h"
#include "library/util/flake.h"

namespace tuvel_library::store {

inline constexpr std::string_view kAuthKey = "auth";
inline constexpr std::string_view kSchemaVersionKey = "schema_version";

class Database {
 public:
  struct Options {
    // The node number of this process's ids: Flake::kWorkerNode in a worker process.
    std::uint8_t node = Flake::kCoreNode;
    // Where the key of the protected account record lives; the user's config folder when unset.
    std::optional<std::filesystem::path> key_dir;
    // Whether a missing file is made (with its folder) as a new library, or is an error.
    bool create = true;
  };

  // Opens ":memory:" or a database file (creating the file and its folder when missing, unless
  // the options say otherwise), applies the connection settings for `is_imported`, creates or
  // upgrades the schema.
  static std::expected<Database, error::Error> open(const std::string& path, bool is_imported,
                                                    Options options);
  static std::expected<Database, error::Error> open(const std::string& path, bool is_imported) {
    return open(path, is_imported, Options{});
  }

  // Installs the change-log triggers (one immediate transaction) once the first import is done,
  // and moves the connection to the imported settings (`use_imported_settings`).
  std::expected<void, error::Error> enable_triggers() const;
  // Switches this connection from the pre-import journal settings to the write-ahead log with
  // synchronous writes; for a process whose handle was opened before the first import finished.
  std::expected<void, error::Error> use_imported_settings() const;

  // A new id from the shared generator; takes no connection lock.
  std::expected<std::int64_t, error::Error> next_id() const;

  // The JSON text stored under `key`, or none; a stored text that is not one JSON value is a Json
  // error.
  std::expected<std::optional<std::string>, error::Error> read_json(std::string_view key) const;
  // Stores `json` (which must be one JSON value) under `key`, replacing an earlier value.
  std::expected<void, error::Error> write_json(std::string_view key, std::string_view json) const;
  std::expected<void, error::Error> delete_json(std::string_view key) const;

  // --- Id cache: object ids noted under numbered lists.

  // Notes `obj_id` under `cache_key`, replacing an entry of the same key and id.
  std::expected<void, error::Error> insert_id_cache(std::int16_t cache_key, std::int64_t obj_id,
                                                    std::int16_t obj_type) const;
  // At most `limit` entries of the key (a negative limit: all), in no set order.
  std::expected<std::vector<models::IdCache>, error::Error> get_id_cache(std::int16_t cache_key,
                                                                         std::int64_t limit) const;
  std::expected<std::uint64_t, error::Error> delete_id_cache_by_key(std::int16_t cache_key) const;
  std::expected<std::uint64_t, error::Error> delete_id_cache(std::int16_t cache_key,
                                                             std::int64_t obj_id) const;

  // --- Tasks: the persisted task queue. Counts are the rows the statement changed.

  // Stores the task under its id, or under a new one when its id is 0 or less; gives the id.
  std::expected<std::int64_t, error::Error> create_task(models::Task task) const;
  std::expected<std::optional<models::Task>, error::Error> get_task(std::int64_t id) const;
  // Whichever task of the key SQLite finds first.
  std::expected<std::optional<models::Task>, error::Error> get_task_by_key(
      std::string_view key) const;
  std::expected<std::uint64_t, error::Error> delete_task(std::int64_t id) const;
  // The same on a connection the caller holds, inside the caller's transaction: a job whose
  // change must not be applied twice ends its task in the transaction of that change.
  static std::expected<void, error::Error> delete_task_with_conn(Connection& conn, std::int64_t id);
  // The Init tasks with ids above `after_id`, lowest id first: pages of the waiting tasks.
  std::expected<std::vector<models::Task>, error::Error> get_tasks(std::int64_t limit,
                                                                   std::int64_t after_id) const;
  // Every task of these kinds (their "type" names), whatever its state, lowest id first.
  std::expected<std::vector<models::Task>, error::Error> get_tasks_named(
      std::span<const std::string_view> names) const;
  // The Failed tasks, lowest priority number first.
  std::expected<std::vector<models::Task>, error::Error> get_failed_tasks(std::int64_t limit) const;
  // Removes the Suspended tasks whose `run_at` lies before `before`, in one transaction.
  std::expected<std::uint64_t, error::Error> delete_suspended_tasks(
      const models::Timestamp& before) const;
  // Every column but the id; a task without a message keeps the stored one.
  std::expected<std::uint64_t, error::Error> update_task(std::int64_t id,
                                                         const models::Task& task) const;
  // status, run_count, message and run_at.
  std::expected<std::uint64_t, error::Error> update_task(std::int64_t id,
                                                         const models::TaskFailed& failed) const;
  // The progress text alone.
  std::expected<std::uint64_t, error::Error> update_task(std::int64_t id,
                                                         std::string_view progress) const;
  // `create_task` (with the task's own id) and `get_task_by_key` on a connection the caller
  // holds.
  static std::expected<void, error::Error> create_task_with_conn(Connection& conn,
                                                                 const models::Task& task);
  static std::expected<std::optional<models::Task>, error::Error> get_task_by_key_with_conn(
      Connection& conn, std::string_view key);
  // Every task of the key, lowest id first.
  static std::expected<std::vector<models::Task>, error::Error> get_tasks_by_key_with_conn(
      Connection& conn, std::string_view key);

  // --- Change log: rows written by the change-log triggers.

  // The oldest `limit` rows, lowest id first.
  std::expected<std::vector<models::Log>, error::Error> get_logs(std::int64_t limit) const;
  // A change of a board, pin or collection made here whose row the change-log job has not
  // handled yet. `deleted_remote_id`: the service id a deleted row had, if any.
  struct UnhandledChange {
    std::string table_name;
    std::int64_t row_key = 0;
    std::optional<std::int64_t> deleted_remote_id;
    models::Timestamp created_at;
  };
  // Those changes, oldest first; the changes brought from the service are not among them.
  std::expected<std::vector<UnhandledChange>, error::Error> get_unhandled_local_changes() const;
  // Removes exactly the given rows (any number of ids, in one transaction).
  std::expected<std::uint64_t, error::Error> delete_logs(std::span<const std::int64_t> ids) const;
  // The same on a connection the caller holds, inside the caller's transaction.
  static std::expected<std::uint64_t, error::Error> delete_logs_with_conn(
      Connection& conn, std::span<const std::int64_t> ids);

  // --- Boards. A board's `collection_id` of -1 means no collection.

  std::expected<std::optional<models::Board>, error::Error> get_board(std::int64_t id) const;
  std::expected<std::optional<models::Board>, error::Error> get_board_by_remote_id(
      std::int64_t remote_id) const;
  std::expected<std::vector<models::Board>, error::Error> get_boards() const;
  // Highest `collection_seq` first.
  std::expected<std::vector<models::Board>, error::Error> get_collection_boards(
      std::int64_t collection_id) const;
  std::expected<std::vector<models::Board>, error::Error> get_uncategorized_boards() const;
  // The stored boards among the ids, in no set order; any number of ids (one transaction).
  std::expected<std::vector<models::Board>, error::Error> get_boards_by_ids(
      std::span<const std::int64_t> ids) const;
  std::expected<std::optional<std::int32_t>, error::Error> get_max_board_seq() const;
  // Among the boards of the collection, or of no collection when none is given.
  std::expected<std::optional<std::int32_t>, error::Error> get_max_board_collection_seq(
      std::optional<std::int64_t> collection_id) const;
  // Inserts a new board (absent: no collection, order numbers 0, NULL otherwise; covers empty;
  // updated_at now) and gives it as read back.
  std::expected<models::Board, error::Error> create_board(
      std::string_view title, std::optional<std::string_view> description, std::int16_t is_private,
      std::optional<std::string_view> category_id, std::optional<std::int64_t> collection_id,
      std::optional<std::int64_t> remote_id, std::optional<std::int32_t> seq,
      std::optional<std::int32_t> collection_seq, std::optional<std::int64_t> cover_id,
      std::optional<models::Timestamp> updated_at = std::nullopt) const;
  // Sets title, title_pinyin, description, category_id, cover_id, seq, is_private and
  // updated_at (now when absent); an absent value clears its column, an absent seq is 0.
  std::expected<std::uint64_t, error::Error> update_board_basic(
      std::int64_t id, std::string_view title, std::optional<std::string_view> description,
      std::int16_t is_private, std::optional<std::string_view> category_id,
      std::optional<std::int32_t> seq, std::optional<std::int64_t> cover_id,
      std::optional<models::Timestamp> updated_at = std::nullopt) const;
  std::expected<std::uint64_t, error::Error> update_board(
      std::int64_t id, const models::UpdateBoardTitle& changes) const;
  std::expected<std::uint64_t, error::Error> update_board(
      std::int64_t id, const models::UpdateBoardDescription& changes) const;
  std::expected<std::uint64_t, error::Error> update_board(
      std::int64_t id, const models::UpdateBoardPrivacy& changes) const;
  std::expected<std::uint64_t, error::Error> update_board(
      std::int64_t id, const models::UpdateBoardFetchMaster& changes) const;
  std::expected<std::uint64_t, error::Error> update_board(std::int64_t id,
                                                          const models::UpdateBoard& changes) const;
  std::expected<std::uint64_t, error::Error> localize_board(std::int64_t id, bool local) const;
  // Removes the board and either its pins or (keep_pins) their link to it, in one transaction;
  // gives the board as it was, or none when there was no such board.
  std::expected<std::optional<models::Board>, error::Error> delete_board(std::int64_t id,
                                                                         bool keep_pins) const;
  // `get_board` on a connection the caller already holds.
  static std::expected<std::optional<models::Board>, error::Error> get_board_with_conn(
      Connection& conn, std::int64_t id);

  // --- Collections.

  std::expected<std::optional<models::Collection>, error::Error> get_collection(
      std::int64_t id) const;
  std::expected<std::optional<models::Collection>, error::Error> get_collection_by_remote_id(
      std::int64_t remote_id) const;
  // None for an unknown board, a board in no collection, or a collection that is gone.
  std::expected<std::optional<models::Collection>, error::Error> get_collection_by_board_id(
      std::int64_t board_id) const;
  std::expected<std::vector<models::Collection>, error::Error> get_collections() const;
  // Without a seq the new collection goes last (the highest seq plus 1, or 1); without an
  // updated_at it is now. Gives it as read back.
  std::expected<models::Collection, error::Error> create_collection(
      std::string_view title, std::string_view description, std::optional<std::int32_t> seq,
      std::optional<std::int64_t> remote_id,
      std::optional<models::Timestamp> updated_at = std::nullopt) const;
  std::expected<std::uint64_t, error::Error> update_collection(
      std::int64_t id, const models::UpdateCollectionTitle& changes) const;
  std::expected<std::uint64_t, error::Error> update_collection(
      std::int64_t id, const models::UpdateCollectionDescription& changes) const;
  std::expected<std::uint64_t, error::Error> update_collection(
      std::int64_t id, const models::UpdateCollectionState& changes) const;
  std::expected<std::uint64_t, error::Error> update_collection(
      std::int64_t id, const models::UpdateCollection& changes) const;
  std::expected<std::uint64_t, error::Error> update_collection(
      std::int64_t id, const models::UpdateCollectionRemoteId& changes) const;
  std::expected<std::uint64_t, error::Error> localize_collection(std::int64_t id, bool local) const;
  // Removes the collection and leaves its boards in no collection, in one transaction; gives the
  // collection as it was, or none.
  std::expected<std::optional<models::Collection>, error::Error> delete_collection(
      std::int64_t id) const;
  static std::expected<std::optional<models::Collection>, error::Error> get_collection_with_conn(
      Connection& conn, std::int64_t id);

  // --- Virtual boards. Their pin_count and used_at follow the memberships through triggers.

  std::expected<std::optional<models::VBoard>, error::Error> get_vboard(std::int64_t id) const;
  std::expected<std::vector<models::VBoard>, error::Error> get_vboards() const;
  // 1 when the membership was added, 0 when it existed already.
  std::expected<std::uint64_t, error::Error> insert_vboard_pin(std::int64_t pin_id,
                                                               std::int64_t vboard_id) const;
  std::expected<std::uint64_t, error::Error> delete_vboard_pin(std::int64_t pin_id,
                                                               std::int64_t vboard_id) const;
  // Removes every membership and sets the count to 0; gives the board as it was before.
  std::expected<std::optional<models::VBoard>, error::Error> empty_vboard(std::int64_t id) const;
  std::expected<std::optional<models::VBoard>, error::Error> delete_vboard(std::int64_t id) const;
  static std::expected<std::optional<models::VBoard>, error::Error> get_vboard_with_conn(
      Connection& conn, std::int64_t id);

  // --- Tags: the names in use with their pin counts.

  // One pin's change of tags, in one transaction: each gained name counts once more (a new name
  // gets a row), each lost name once less, and lost names left below 1 go. The tasks row
  // `done_task` goes in the same transaction (the counting job's own: counted once, never twice).
  std::expected<void, error::Error> update_tags(
      const std::optional<std::vector<std::string>>& gained,
      const std::optional<std::vector<std::string>>& lost,
      std::optional<std::int64_t> done_task = std::nullopt) const;
  // The same counting on the caller's connection, inside its transaction.
  static std::expected<void, error::Error> update_tags_with_conn(
      Connection& conn, std::span<const std::string> gained, std::span<const std::string> lost);
  // Replaces the whole table, in one transaction.
  std::expected<void, error::Error> insert_all_tags(std::vector<models::Tag> tags) const;
  std::expected<std::uint64_t, error::Error> delete_all_tags() const;
  std::expected<std::vector<models::Tag>, error::Error> get_tags() const;
  std::expected<std::optional<models::Tag>, error::Error> get_tag(std::string_view name) const;

  // --- Pins. A pin's board_id is none for a pin in no board and -1 for the deleted pins; the
  // pin operations keep the pin_count, covers and used_at of the boards involved in the same
  // transaction.

  std::expected<std::optional<models::Pin>, error::Error> get_pin(std::int64_t id) const;
  // The stored pins among the ids, in no set order; any number of ids (one transaction).
  std::expected<std::vector<models::Pin>, error::Error> get_pins_by_ids(
      std::span<const std::int64_t> ids) const;
  std::expected<std::optional<models::Pin>, error::Error> get_pin_by_remote_id(
      std::int64_t remote_id) const;
  // The pins on the service that are in no board here but still on the service board
  // `remote_board_id` there: kept when that board was deleted here, in id order.
  std::expected<std::vector<models::Pin>, error::Error> get_unboarded_pins_of_remote_board(
      std::int64_t remote_board_id) const;
  // Stores the pin (under a new id when its id is 0 or less) and gives it with its id.
  std::expected<models::Pin, error::Error> create_pin(models::Pin pin,
                                                      models::CreatePinOptions options = {}) const;
  // Stores a pin fetched from the service as `create_pin` does (the board brought up to date),
  // unless a stored row holds its service id already: none then, and that row stays as it is.
  // (An upload's answer may store the id after the caller looked it up.)
  std::expected<std::optional<models::Pin>, error::Error> create_service_pin(models::Pin pin) const;
  // Stores every pin (new ids for ids of 0 or less) in one transaction; no board is touched.
  std::expected<void, error::Error> insert_pins(std::vector<models::Pin> pins) const;
  // Sets board_id, remote_board_id, link, raw_text, tags (an absent value clears its column) and
  // updated_at (now when absent).
  std::expected<std::uint64_t, error::Error> update_pin_basic(
      std::int64_t id, std::optional<std::int64_t> board_id,
      std::optional<std::int64_t> remote_board_id, std::optional<std::string_view> link,
      std::optional<std::string_view> raw_text, std::optional<std::string_view> tags,
      std::optional<models::Timestamp> updated_at = std::nullopt) const;
  std::expected<std::uint64_t, error::Error> update_pin(
      std::int64_t id, const models::UpdateImagePalette& changes) const;
  std::expected<std::uint64_t, error::Error> update_pin(
      std::int64_t id, const models::UpdateFileName& changes) const;
  std::expected<std::uint64_t, error::Error> update_pin(std::int64_t id,
                                                        const models::UpdatePin& changes) const;
  std::expected<std::uint64_t, error::Error> update_pin(std::int64_t id,
                                                        const models::UpdatePinTags& changes) const;
  std::expected<std::uint64_t, error::Error> update_pin(std::int64_t id,
                                                        const models::UpdateStatus& changes) const;
  std::expected<std::uint64_t, error::Error> update_pin(std::int64_t id,
                                                        const models::RemoveFlags& changes) const;
  std::expected<std::uint64_t, error::Error> update_pin(std::int64_t id,
                                                        const models::Downloaded& changes) const;
  std::expected<std::uint64_t, error::Error> update_pin(std::int64_t id,
                                                        const models::FileFetched& changes) const;
  std::expected<std::uint64_t, error::Error> update_pin(
      std::int64_t id, const models::UpdateImageHash& changes) const;
  std::expected<std::uint64_t, error::Error> update_pin(
      std::int64_t id, const models::UpdatePinDescription& changes) const;
  std::expected<std::uint64_t, error::Error> update_pin(std::int64_t id,
                                                        const models::UpdatePinLink& changes) const;
  // Moves the pin to a stored board or to the deleted pins (-1), taking the board's service id
  // and privacy; gives the pin as it was, or none when there is no such pin or board.
  std::expected<std::optional<models::Pin>, error::Error> update_pin_board(
      std::int64_t pin_id, std::int64_t board_id) const;
  // `update_pin_board` of each pin in list order, all in one transaction (one write to disk for
  // the lot): the pins as they were, none where a move found no pin or board; a failure moves
  // none of them.
  std::expected<std::vector<std::optional<models::Pin>>, error::Error> update_pins_board(
      std::span<const std::int64_t> pin_ids, std::int64_t board_id) const;
  // The board's service id (none clears it) onto all its pins, in one transaction.
  std::expected<std::uint64_t, error::Error> update_pin_remote_board_id(
      std::int64_t board_id, std::optional<std::int64_t> remote_board_id) const;
  std::expected<std::uint64_t, error::Error> localize_pin(std::int64_t id, bool local) const;
  // An upload's answer onto its pin, in one transaction: a row that the sync stored for the
  // same service pin meanwhile is removed (not as a deletion for the service), and given as it
  // was; none when no other row held the service id.
  std::expected<std::optional<models::Pin>, error::Error> claim_uploaded_pin(
      std::int64_t id, const models::UpdatePin& changes) const;
  // Removes the pin (its virtual-board memberships go by trigger); gives it as it was, or none.
  std::expected<std::optional<models::Pin>, error::Error> delete_pin(std::int64_t id) const;
  // `delete_pin` of each pin in list order, all in one transaction: the pins as they were, none
  // where there was no pin; a failure deletes none of them.
  std::expected<std::vector<std::optional<models::Pin>>, error::Error> delete_pins(
      std::span<const std::int64_t> ids) const;
  static std::expected<std::optional<models::Pin>, error::Error> get_pin_with_conn(Connection& conn,
                                                                                   std::int64_t id);

  // --- Board order, pin counts, covers and privacy.

  // With a collection: into it at `position` (collection_seq); without: `position` among all
  // boards (seq), the collection unchanged. Either sets updated_at (now when absent).
  std::expected<void, error::Error> update_board_position(
      std::int64_t board_id, std::optional<std::int64_t> collection_id, std::int32_t position,
      std::optional<models::Timestamp> updated_at = std::nullopt) const;
  std::expected<void, error::Error> update_collection_order(std::int64_t collection_id,
                                                            std::int32_t position) const;
  // `update_board_position` and `update_collection_order` for every entry, in one transaction:
  // a failure leaves every order number as it was.
  std::expected<void, error::Error> update_board_positions(
      std::optional<std::int64_t> collection_id, std::span<const models::Position> positions) const;
  std::expected<void, error::Error> update_collection_orders(
      std::span<const models::Position> positions) const;
  // Counts the board's pins and stores the count.
  std::expected<void, error::Error> update_board_pin_count(std::int64_t board_id) const;
  // Makes the pin (it must lie on the board and carry a service id) the board's cover; a pin that
  // no longer exists clears the cover. Gives the board id when the board row changed.
  std::expected<std::optional<std::int64_t>, error::Error> set_board_cover(
      std::int64_t board_id, std::int64_t pin_id) const;
  // Recomputes the covers text; updated_at stays.
  std::expected<void, error::Error> update_board_covers(std::int64_t board_id) const;
  // The board's privacy (3 private, anything else public) onto its pins as 1 or 0, in one
  // transaction; gives the number of pins changed.
  std::expected<std::uint64_t, error::Error> update_board_pins_privacy(
      std::int64_t board_id, std::int16_t is_private) const;
  // The covers text: the cover pin (the one given, else the pin carrying the board's cover_id)
  // and the newest pins, up to five local ids joined by ",".
  static std::expected<std::string, error::Error> get_board_covers_with_conn(
      Connection& conn, std::int64_t board_id, std::optional<std::int64_t> cover_pin_id);
  // The two halves of that: the pin carrying the board's cover_id (none without one), and the
  // covers text once that pin is known.
  static std::expected<std::optional<std::int64_t>, error::Error> get_board_cover_pin_with_conn(
      Connection& conn, const models::Board& board);
  static std::expected<std::string, error::Error> get_board_covers_from_with_conn(
      Connection& conn, std::int64_t board_id, std::optional<std::int64_t> cover_pin);
  // How many of the board's newest pins the covers name after the cover pin (the cover pin
  // among them takes its own place); the ids of those pins, newest first; and the covers text of
  // a cover pin and those ids.
  static constexpr std::size_t kNewestCovers = 4;
  static std::expected<std::vector<std::int64_t>, error::Error> get_board_newest_pins_with_conn(
      Connection& conn, std::int64_t board_id);
  static std::string covers_text_of(std::optional<std::int64_t> cover_pin,
                                    std::span<const std::int64_t> newest);

  // --- Pin lists: pages, counts and the timeline's months and days. These read a query's scope,
  // window, offset, limit and direction, never its filters.

  std::expected<std::vector<models::Pin>, error::Error> search_pins(const Query& query) const;
  // The pins of search_pins with the fields of their cells alone (Pin::from_cell_row), every
  // other field at its default: a window's page read day by day takes those columns straight
  // from the day's entries, without looking each pin up by id.
  std::expected<std::vector<models::Pin>, error::Error> search_cell_pins(const Query& query) const;
  // Every id in [lower, upper) of the query's scope and window, in the query's direction.
  std::expected<std::vector<std::int64_t>, error::Error> search_pin_ids(const Query& query,
                                                                        std::int64_t lower,
                                                                        std::int64_t upper) const;
  // The pins of the query's scope; its window and paging take no part.
  std::expected<std::int64_t, error::Error> count_pins(const Query& query) const;
  // The summed file_length of the scope's pins; 0 for none.
  std::expected<std::int64_t, error::Error> count_pins_length(const Query& query) const;
  // A page of all pins by id.
  std::expected<std::vector<models::Pin>, error::Error> get_pins(std::int64_t limit,
                                                                 std::optional<std::int64_t> offset,
                                                                 bool reverse) const;
  // The pins that have a service id and are not local-only, in the order the file keeps them:
  // up to `limit` stored after the row `after_row` (0 for the first), each with only the fields
  // of its hash-tree leaf (remote_id, remote_board_id, link, raw_text, tags, updated_at), and the
  // row to read on from. Reads no index: a walk through every pin costs one pass over the table.
  struct SyncedPinPage {
    std::vector<models::Pin> pins;
    std::int64_t last_row = 0;
  };
  std::expected<SyncedPinPage, error::Error> get_synced_pins(std::int64_t after_row,
                                                             std::int64_t limit) const;
  // The pins whose library master has this name and creation time keep it only on the service.
  std::expected<void, error::Error> unmark_download_pins_with(
      std::string_view file_name, const models::Timestamp& created_at) const;
  // Whether a pin other than `other_than` keeps its master in the masters folder under this name
  // and creation time, that is, at the same master path.
  std::expected<bool, error::Error> has_library_master(std::string_view file_name,
                                                       const models::Timestamp& created_at,
                                                       std::int64_t other_than) const;
  // One section per local month of the scope that has pins, ascending.
  std::expected<std::vector<Section>, error::Error> load_pin_sections(const Query& query) const;
  // The scope's pins of the section cut into day segments, ascending.
  std::expected<std::vector<Segment>, error::Error> load_pin_segments(const Query& query,
                                                                      const Section& section) const;

  // Runs body(Connection&) under the connection lock. The lock is not recursive: the body uses the
  // connection it is given and calls no other operation of the handle.
  template <class F>
  auto with_conn(F&& body) const {
    std::lock_guard lock(impl_->mutex);
    impl_->settle();
    return std::forward<F>(body)(impl_->conn);
  }
  // A read of committed rows that need not wait while another thread writes: on a file with
  // the write-ahead log it runs on a connection of its own (serialised among the readers only),
  // otherwise as `with_conn`. Never for a read that must see the caller's own open transaction.
  template <class F>
  auto with_reader(F&& body) const {
    if (impl_->write_ahead_log.load(std::memory_order_acquire)) {
      std::lock_guard lock(impl_->read_mutex);
      if (Connection* reader = impl_->reading_connection()) return std::forward<F>(body)(*reader);
    }
    return with_conn(std::forward<F>(body));
  }
  template <class F>
  auto transaction(F&& body) const {
    std::lock_guard lock(impl_->mutex);
    impl_->settle();
    return impl_->conn.transaction(std::forward<F>(body));
  }
  template <class F>
  auto immediate_transaction(F&& body) const {
    std::lock_guard lock(impl_->mutex);
    impl_->settle();
    return impl_->conn.immediate_transaction(std::forward<F>(body));
  }

  // While one lives on a thread, the commits that thread makes on any handle do not wait for the
  // disk (synchronous NORMAL, never more than the connection's own setting): a killed process
  // loses nothing of them; a power cut may lose them, with every commit after them, until a later
  // commit that waits for the disk, a checkpoint, or `flush_to_disk` for edits. Only for writes
  // whose loss the library makes good by itself:
  //   - Edits: the change-log job flushes them before it acts on their rows, and the caller
  //     flushes before it reports them done;
  //   - Bookkeeping: recounts, the change log's deletions and the follow-ups stored with them,
  //     finished tasks' deletions; lost, they are done again (the change log's rows come back).
  class Unsynced {
   public:
    enum class Use { Edits, Bookkeeping };
    explicit Unsynced(Use use);
    ~Unsynced();
    Unsynced(const Unsynced&) = delete;
    Unsynced& operator=(const Unsynced&) = delete;

   private:
    Use use_;
  };
  // Waits until every commit made so far is on the disk, when an unsynced edit was committed since
  // the last flush. Holds the connection lock only to take that mark: the other threads write on
  // while the disk catches up.
  std::expected<void, error::Error> flush_to_disk() const;

 private:
  // Moves the connection to the write-ahead log (`apply_imported_settings`) and lets the readers
  // use their own connection from then on; under the connection lock.
  std::expected<void, error::Error> imported_settings_applied() const;

  struct Impl {
    // `file` empty for a database in memory.
    Impl(Connection c, std::uint8_t node, DataProtector p, bool days, std::string file)
        : conn(std::move(c)),
          flake(node),
          protector(std::move(p)),
          pin_days(days),
          wal_path(file.empty() ? std::string() : file + "-wal"),
          path(std::move(file)) {}
    // Under `mutex`, before each operation: lowers or restores the connection's synchronous
    // setting for the calling thread (`Unsynced`).
    void settle();

    std::mutex mutex;
    Connection conn;
    // The setting to restore while the connection runs lowered for an `Unsynced` thread.
    std::optional<std::int64_t> lowered_from;
    Flake flake;
    DataProtector protector;
    // The file keeps the pins per day (schema/pin_days.h): counts and months read them.
    bool pin_days;
    // The write-ahead log beside the file (empty for a database in memory), and whether an
    // unsynced edit was committed since the last flush (and the folder was flushed once, so that a
    // log made by this process is found after a power cut).
    std::string wal_path;
    // Held across a flush, so that a flush asked for meanwhile waits for it to reach the disk.
    std::mutex flush_mutex;
    std::atomic<bool> unsynced{false};
    std::atomic<bool> folder_flushed{false};
    // The file's path, and a second connection for `with_reader`: opened at its first use once
    // the file runs with the write-ahead log, where readers do not wait for the writer.
    std::string path;
    std::atomic<bool> write_ahead_log{false};
    std::mutex read_mutex;
    std::optional<Connection> reader;
    bool reader_failed = false;
    // Under `read_mutex`: the reading connection, opened when missing; none when it cannot be.
    Connection* reading_connection();
  };

  explicit Database(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<Impl> impl_;
};

}  // namespace tuvel_library::store
