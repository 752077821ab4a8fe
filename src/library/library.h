#pragma once

// The library service of the core process: the one value through which the core's pages,
// actions and state code read and change the local library. It owns the core's `Context`, the
// task runner and the file server's port; it is built once, on the main thread, and used only
// there. Every operation returns at once: lookups and edits go to the database (an edit then
// queues the change-log job), long work becomes a job.
//
// A library assembled without a handle (tests build some without the websocket client or the
// event bus) fails the operations that need it with an error naming it; none pretends to have
// done its work.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "library/config/config.h"
#include "library/config/library_status.h"
#include "library/config/preferences.h"
#include "library/context/context.h"
#include "library/error/error.h"
#include "library/jobs/job.h"
#include "library/store/board.h"
#include "library/store/collection.h"
#include "library/store/create_pin_data.h"
#include "library/store/database.h"
#include "library/store/pin.h"
#include "library/store/pin_query.h"
#include "library/store/pin_timeline.h"
#include "library/store/tag.h"
#include "library/store/task.h"
#include "library/store/vboard.h"
#include "library/sync/heartbeat.h"
#include "library/sync/ws/client.h"
#include "nuvolk/client/token.h"
#include "nuvolk/models/auth.h"

namespace tuvel_rpc {
class Peer;
}

namespace tuvel_library {

namespace jobs {
class TaskRunner;
}

template <class T>
using Result = std::expected<T, error::Error>;

class Library {
 public:
  // Builds the library from the front end's peer and the start-up preferences: every store,
  // thread and client in their fixed order (library.cpp). A store that cannot be opened is a
  // fatal failure ("Failed to open library database: " and the cause); it never returns an error.
  static Library create(std::unique_ptr<tuvel_rpc::Peer> peer, Preferences preferences);
  // A library over a context assembled elsewhere; without a runner no task runs.
  Library(std::filesystem::path data_dir, Context context,
          std::unique_ptr<jobs::TaskRunner> runner);
  Library(Library&&) noexcept;
  Library& operator=(Library&&) noexcept;
  // Stops the task runner (running jobs finish first).
  ~Library();

  // --- Start-up work, shutdown, accessors.

  // Queues the start-up maintenance job in memory, after deleting a stored one of the same key.
  void init();
  // Stores the API client's refreshed token pair and commits the full-text index; the library
  // stays usable.
  Result<void> shutdown();
  Context get_context() const { return context_; }
  // The login of the websocket and the heartbeat: the signed-in user with the API client's
  // current token pair (a refresh replaces the stored one and spends its refresh token).
  static ws::client::CredentialSource credential_source(Authenticator auth,
                                                        tuvel_nuvolk::client::Client client);
  // A copy of the API client; its copies share one token store.
  tuvel_nuvolk::client::Client get_client() const { return context_.client(); }
  const config::Config& config() const { return context_.config(); }
  std::filesystem::path master_root() const { return context_.master_root(); }
  std::uint16_t file_server_port() const { return file_server_port_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // --- Account, sync and connection.

  // Stores a changed account (keeping the stored refresh token when the new record has none);
  // the first sign-in also connects the websocket, switches the offline preference off and
  // stores the start-up job once.
  Result<void> save_auth(tuvel_nuvolk::models::Auth auth);
  // Forgets the stored account and ends the session it had: its tokens, its heartbeat poller
  // and its websocket channel.
  Result<void> logout();
  std::optional<tuvel_nuvolk::models::Auth> get_credential() const;
  std::optional<tuvel_nuvolk::client::Token> get_token() const;
  // The account refresh job, in memory only. One that is queued or running answers every ask
  // made meanwhile, and one starts no sooner than `kAccountFetchSpacing` after the one before:
  // the sync server may ask many times a second.
  Result<void> sync_auth();
  static constexpr std::chrono::seconds kAccountFetchSpacing{1};
  // The sync job (stored once) once the first import has finished; none while signed out or
  // before.
  Result<std::optional<std::int64_t>> sync();
  void initial_sync();
  Result<config::LibraryStatus> get_status() const;
  bool is_syncing() const { return context_.is_syncing(); }
  Result<void> ws_reconnect();
  // At most one poller, started with the context's hosts, client id, account and event bus.
  Result<void> start_heartbeat();
  Result<void> stop_heartbeat();
  // True when the message was queued, false when the websocket is not connected. The channel
  // keeps the last request: a standing pause is sent again after each login.
  Result<bool> pause_sync();
  Result<bool> resume_sync();

  // --- Tasks and maintenance.

  // The change-log job, in memory only; a failure to queue it is dropped.
  void schedule_logs_job() const;
  Result<std::optional<models::Task>> get_task(std::int64_t id) const;
  // False when no task has the id.
  Result<bool> retry_task(std::int64_t id, jobs::Job job);
  Result<std::uint64_t> delete_task(std::int64_t id);
  bool is_task_running(std::int64_t id) const { return context_.is_running(id); }
  Preferences get_preferences() const { return config().prefs().into_inner(); }
  // Applies the front end's partial preferences. A new master folder is only accepted as an
  // absolute path outside the current masters folder; it takes effect when the job that moves
  // the master files has moved them all.
  void set_preferences(json::Value preferences);
  void refetch_thumbs();
  void rebuild_index();
  void rebuild_hashtree();
  Result<std::int64_t> download_masters(std::vector<std::int64_t> pin_ids, bool progress);
  // Clears the pin's THUMB flag and queues its thumbnail job; 0 when the pin does not exist or
  // its flag could not be cleared.
  Result<std::int64_t> refresh_thumb(std::int64_t pin_id);
  Result<std::int64_t> clear_masters(std::uint64_t level);
  Result<std::int64_t> export_board(std::int64_t board_id, std::string path);
  Result<std::int64_t> export_pins(std::vector<std::int64_t> pin_ids, std::string path);

  // --- Queries.

  Result<std::optional<models::Board>> get_board(std::int64_t id) const;
  // Highest `seq` first.
  Result<std::vector<models::Board>> get_boards() const;
  Result<std::vector<models::Board>> get_collection_boards(std::int64_t collection_id) const;
  // One entry per requested id, in request order; an id asked for again gets none.
  Result<std::vector<std::optional<models::Board>>> get_boards_by_ids(
      std::span<const std::int64_t> ids) const;
  Result<std::optional<models::VBoard>> get_vboard(std::int64_t id) const;
  Result<std::vector<models::VBoard>> get_vboards() const;
  Result<std::optional<models::Collection>> get_collection(std::int64_t id) const;
  Result<std::vector<models::Collection>> get_collections() const;
  Result<std::optional<models::Pin>> get_pin(std::int64_t id) const;
  Result<std::optional<models::PinCell>> get_pin_cell(std::int64_t id) const;
  // One entry per requested id, in request order; an id asked for again gets none.
  Result<std::vector<std::optional<models::Pin>>> get_pins_by_ids(
      std::span<const std::int64_t> ids) const;
  models::PinCell pin_to_cell(const models::Pin& pin) const;
  // The pins' cells; the pins are taken, their texts moved into the cells.
  std::vector<models::PinCell> pin_to_cells(std::vector<models::Pin> pins) const;
  Result<std::vector<models::Pin>> search_pins(const store::Query& query) const;
  Result<std::vector<models::PinCell>> db_search_pins(const store::Query& query) const;
  // Ids in [lower, upper).
  Result<std::vector<std::int64_t>> db_search_pin_ids(const store::Query& query, std::int64_t lower,
                                                      std::int64_t upper) const;
  // Through the full-text index, best first.
  Result<std::vector<std::int64_t>> index_search_pins(const store::Query& query) const;
  Result<std::int64_t> count_pins(const store::Query& query) const;
  Result<std::vector<store::Section>> load_pin_sections(const store::Query& query) const;
  Result<std::vector<store::Segment>> load_pin_segments(const store::Query& query,
                                                        const store::Section& section) const;
  Result<std::vector<models::Tag>> get_tags() const;
  Result<std::optional<models::Tag>> get_tag(std::string_view name) const;
  Result<std::vector<std::int64_t>> get_localized_ids() const;
  Result<std::uint64_t> delete_localized_id(std::int64_t id) const;
  // Any JSON value under a key of the caller's choice.
  Result<std::optional<json::Value>> read_json(std::string_view key) const;
  Result<void> write_json(std::string_view key, const json::Value& value) const;

  // --- Board and collection edits. Each queues the change-log job when it changed something
  // (deletes always).

  Result<models::Board> create_board(std::string_view title,
                                     std::optional<std::string_view> description, bool is_private,
                                     std::optional<std::string_view> category_id,
                                     std::optional<std::int64_t> collection_id);
  Result<models::Collection> create_collection(std::string_view title,
                                               std::string_view description);
  Result<std::uint64_t> update_board_title(std::int64_t id, std::string_view title);
  Result<std::uint64_t> update_board_description(std::int64_t id, std::string_view description);
  Result<std::uint64_t> update_board_privacy(std::int64_t id, bool is_private);
  Result<std::uint64_t> update_board_fetch_master(std::int64_t id, bool fetch);
  Result<bool> set_board_cover(std::int64_t board_id, std::int64_t pin_id);
  Result<std::uint64_t> update_collection_title(std::int64_t id, std::string_view title);
  Result<std::uint64_t> update_collection_description(std::int64_t id,
                                                      std::string_view description);
  Result<std::uint64_t> update_collection_state(std::int64_t id, bool expanded);
  Result<std::optional<models::Board>> delete_board(std::int64_t id, bool keep_pins);
  Result<std::optional<models::Collection>> delete_collection(std::int64_t id);
  // Re-sequences the target list (none: all boards; -1: the boards in no collection; else that
  // collection) with the boards placed before or after the anchor; every position is written in
  // one transaction.
  Result<void> move_boards(std::span<const std::int64_t> board_ids,
                           std::optional<std::int64_t> target, std::optional<std::int64_t> anchor,
                           bool before);
  Result<void> move_collection(std::int64_t id, std::int64_t anchor, bool before);

  // --- Pin, tag and vboard edits.

  // None when there is no such pin or it is on that board already.
  Result<std::optional<models::Pin>> move_pin(std::int64_t pin_id, std::int64_t board_id);
  Result<std::optional<models::Pin>> delete_pin(std::int64_t pin_id);
  // `move_pin` and `delete_pin` of each pin in list order, all in one transaction, each pin's
  // answer in its place. A pin whose edit fails is left as it was while the others go on; when
  // the transaction cannot be written, every pin fails with that error and none has changed. The
  // change-log job follows the commit. In a `store::Database::Unsynced` scope for edits the
  // commit does not wait for the disk (a killed process loses none of it): the change-log job
  // flushes before it acts on the edits, and the caller flushes with `flush_edits` before it
  // reports them done.
  std::vector<Result<std::optional<models::Pin>>> move_pins(std::span<const std::int64_t> pin_ids,
                                                            std::int64_t board_id);
  std::vector<Result<std::optional<models::Pin>>> delete_pins(
      std::span<const std::int64_t> pin_ids);
  // Puts every edit made so far on the disk (`Database::flush_to_disk`).
  Result<void> flush_edits() const;
  Result<std::uint64_t> update_pin_tags(std::int64_t pin_id, std::span<const std::string> tags,
                                        bool append);
  Result<std::uint64_t> update_pin_link(std::int64_t pin_id, std::string_view link);
  Result<std::uint64_t> update_pin_description(std::int64_t pin_id, std::string_view description);
  Result<std::uint64_t> add_to_vboard(std::int64_t pin_id, std::int64_t vboard_id);
  Result<std::uint64_t> remove_from_vboard(std::int64_t pin_id, std::int64_t vboard_id);
  Result<std::optional<models::VBoard>> empty_vboard(std::int64_t vboard_id);
  Result<std::optional<models::VBoard>> delete_vboard(std::int64_t vboard_id);
  // The id of the stored create_pin task; the job makes the pin.
  Result<std::int64_t> create_pin(models::CreatePinData data);

 private:
  const store::Database& db() const { return context_.db(); }
  // The failure of an operation whose handle this process does not have: logged, and an error
  // naming the handle ("Indexing is not initialized").
  static std::unexpected<error::Error> missing(std::string_view handle);
  // The edit pattern of a row update or insert: the change-log job when a row changed.
  Result<std::uint64_t> logged(Result<std::uint64_t> changed) const;

  std::filesystem::path data_dir_;
  std::unique_ptr<jobs::TaskRunner> runner_;
  Context context_;
  std::uint16_t file_server_port_ = 0;
  std::optional<ws::heartbeat::HeartbeatSyncer> heartbeat_;
  // The last account refresh asked for, and the earliest time the next one may start.
  struct AccountFetch {
    std::mutex mutex;
    std::int64_t id = 0;
    std::chrono::steady_clock::time_point next{};
  };
  std::unique_ptr<AccountFetch> account_fetch_ = std::make_unique<AccountFetch>();
};

}  // namespace tuvel_library
