#include "library/dispatch/logs.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "library/error/json_error.h"
#include "library/dispatch/tags.h"
#include "library/search/index_jobs.h"
#include "library/store/board.h"
#include "library/store/collection.h"
#include "library/store/database.h"
#include "library/store/pin.h"
#include "library/store/tag.h"
#include "library/store/vboard.h"
#include "library/util/path_within.h"

namespace tuvel_library::jobs::logs {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::logs";

using event_loop::Event;
using models::LogAction;
using Result = std::expected<void, error::Error>;

// Priorities of the follow-ups that wait for the runner's idle pass.
constexpr std::int32_t kSoon = 1;
constexpr std::int32_t kBoardCounters = 4;
constexpr std::int32_t kCleanUp = 5;

template <class T>
std::expected<T, error::Error> read_value(const std::optional<std::string>& text,
                                          std::string_view which) {
  if (!text) {
    return std::unexpected(
        error::Error(json::Error::custom(fmt::format("the row has no {} value", which))));
  }
  auto record = T::from_json_text(*text);
  if (!record) return std::unexpected(error::Error(std::move(record.error())));
  return std::move(*record);
}

template <class T>
std::expected<T, error::Error> read_new(const models::Log& log) {
  return read_value<T>(log.new_value, "new");
}
template <class T>
std::expected<T, error::Error> read_old(const models::Log& log) {
  return read_value<T>(log.old_value, "old");
}

// The follow-ups and events of one row, with the questions every table asks.
class Row {
 public:
  Row(const Context& context, const models::Log& log, LogEffects& out)
      : out_(out), pushes_(!context.is_in_offline_mode() && !log.from_service) {}

  // Whether the change goes to the service: signed in, and not a change the sync brought from
  // there.
  bool pushes() const { return pushes_; }
  void schedule(Job job, std::int32_t priority = 0) { add(std::move(job), priority, false); }
  void once(Job job, std::int32_t priority = 0) { add(std::move(job), priority, true); }
  template <class E>
  void publish(E event) {
    out_.events.push_back(Event{std::move(event)});
  }

 private:
  void add(Job job, std::int32_t priority, bool once) {
    out_.runs.push_back({job.priority(priority), once});
  }

  LogEffects& out_;
  bool pushes_;
};

job::RemoteId board_ref(std::int64_t remote_id) { return {job::RemoteId::Board{remote_id}}; }
job::RemoteId collection_ref(std::int64_t remote_id) {
  return {job::RemoteId::Collection{remote_id}};
}
job::RemoteId pin_ref(std::int64_t remote_id) { return {job::RemoteId::Pin{remote_id}}; }

// The hash-tree step of an update whose synced fields changed: the object leaves the tree when
// it became local, is written when it is on the service, and becomes a tombstone when it lost its
// service id.
template <class T>
void tree_update(Row& row, const T& old_record, const T& new_record,
                 job::RemoteId (*ref)(std::int64_t)) {
  if (is_local(new_record)) {
    if (!is_local(old_record) && old_record.remote_id) {
      row.schedule(Job{job::HashTreeRemove{ref(*old_record.remote_id)}});
    }
  } else if (new_record.remote_id) {
    row.schedule(Job{job::HashTreeInsert{ref(*new_record.remote_id)}});
  } else if (old_record.remote_id) {
    row.schedule(Job{job::HashTreeDelete{ref(*old_record.remote_id)}});
  }
}

bool board_sync_fields_differ(const models::Board& a, const models::Board& b) {
  return a.title != b.title || a.description != b.description || a.seq != b.seq ||
         a.collection_seq != b.collection_seq || a.cover_id != b.cover_id ||
         a.remote_id != b.remote_id || a.is_local != b.is_local || a.is_private != b.is_private;
}

bool collection_sync_fields_differ(const models::Collection& a, const models::Collection& b) {
  return a.remote_id != b.remote_id || a.title != b.title || a.description != b.description ||
         a.seq != b.seq || a.is_local != b.is_local;
}

bool pin_index_fields_differ(const models::Pin& a, const models::Pin& b) {
  return a.board_id != b.board_id || a.is_local != b.is_local || a.is_private != b.is_private ||
         a.link != b.link || a.raw_text != b.raw_text || a.tags != b.tags ||
         a.img_palette != b.img_palette;
}

bool pin_sync_fields_differ(const models::Pin& a, const models::Pin& b) {
  return a.remote_id != b.remote_id || a.remote_board_id != b.remote_board_id || a.link != b.link ||
         a.raw_text != b.raw_text || a.tags != b.tags || a.is_local != b.is_local;
}

Result handle_board(const models::Log& log, Row& row) {
  const std::int64_t key = log.row_key;
  switch (log.action) {
    case LogAction::Insert: {
      auto board = read_new<models::Board>(log);
      if (!board) return std::unexpected(std::move(board.error()));
      if (!is_local(*board)) {
        if (board->remote_id) {
          row.schedule(Job{job::HashTreeInsert{board_ref(*board->remote_id)}});
        } else if (row.pushes()) {
          row.schedule(Job{job::RemoteCreateBoard{board->id}});
        }
      }
      row.publish(Event::BoardCreated{key});
      return {};
    }
    case LogAction::Update: {
      auto old_board = read_old<models::Board>(log);
      if (!old_board) return std::unexpected(std::move(old_board.error()));
      auto new_board = read_new<models::Board>(log);
      if (!new_board) return std::unexpected(std::move(new_board.error()));
      const models::Board& o = *old_board;
      const models::Board& n = *new_board;
      if (board_sync_fields_differ(o, n)) {
        tree_update(row, o, n, &board_ref);
        // A local board's edits go to the service too: the update job decides what it sends.
        if (row.pushes()) row.schedule(Job{job::RemoteUpdateBoard{key}});
      }
      if (row.pushes() &&
          (o.collection_id != n.collection_id || o.collection_seq != n.collection_seq)) {
        for (std::int64_t collection : {o.collection_id, n.collection_id}) {
          if (collection == models::Board::kNoCollection) continue;
          row.once(Job{job::RemoteUpdateCollection{collection}}, kSoon);
        }
      }
      if (o.cover_id != n.cover_id) {
        row.schedule(Job{job::UpdateBoardCovers{key}});
        if (row.pushes()) row.schedule(Job{job::RemoteSetBoardCover{key}});
      }
      if (o.is_private != n.is_private) row.schedule(Job{job::UpdateBoardPrivacy{key}});
      if (o.fetch_master != n.fetch_master && n.fetch_master == 1) {
        LOG_INFO("Scheduling download master task for board: {}", n.title);
        row.once(Job{job::DownloadMaster{PinCollection{PinCollection::Board{key}}, false}});
      }
      if (o.remote_id != n.remote_id) {
        LOG_INFO("Scheduling job: SyncPinRemoteBoardId: {}", n.title);
        row.once(Job{job::SyncPinRemoteBoardId{key}});
      }
      row.publish(Event::BoardUpdated{key});
      return {};
    }
    case LogAction::Delete: {
      auto board = read_old<models::Board>(log);
      if (!board) return std::unexpected(std::move(board.error()));
      if (board->remote_id) {
        if (!is_local(*board)) {
          row.schedule(Job{job::HashTreeDelete{board_ref(*board->remote_id)}});
        }
        if (row.pushes()) {
          row.schedule(Job{job::RemoteDeleteBoard{board->id, *board->remote_id}}, kSoon);
        }
      }
      row.publish(Event::BoardDeleted{key});
      return {};
    }
  }
  return {};
}

Result handle_collection(const models::Log& log, Row& row) {
  const std::int64_t key = log.row_key;
  switch (log.action) {
    case LogAction::Insert: {
      auto collection = read_new<models::Collection>(log);
      if (!collection) return std::unexpected(std::move(collection.error()));
      // A local-only collection stays off the service, with or without a service id.
      if (!is_local(*collection)) {
        if (collection->remote_id) {
          row.schedule(Job{job::HashTreeInsert{collection_ref(*collection->remote_id)}});
        } else if (row.pushes()) {
          row.schedule(Job{job::RemoteCreateCollection{collection->id}});
        }
      }
      row.publish(Event::CollectionCreated{key});
      return {};
    }
    case LogAction::Update: {
      auto old_collection = read_old<models::Collection>(log);
      if (!old_collection) return std::unexpected(std::move(old_collection.error()));
      auto new_collection = read_new<models::Collection>(log);
      if (!new_collection) return std::unexpected(std::move(new_collection.error()));
      if (collection_sync_fields_differ(*old_collection, *new_collection)) {
        tree_update(row, *old_collection, *new_collection, &collection_ref);
        if (!is_local(*new_collection) && row.pushes()) {
          row.schedule(Job{job::RemoteUpdateCollection{key}});
        }
      }
      row.publish(Event::CollectionUpdated{key});
      return {};
    }
    case LogAction::Delete: {
      auto collection = read_old<models::Collection>(log);
      if (!collection) return std::unexpected(std::move(collection.error()));
      if (collection->remote_id && !is_local(*collection)) {
        row.schedule(Job{job::HashTreeDelete{collection_ref(*collection->remote_id)}});
        if (row.pushes()) row.schedule(Job{job::RemoteDeleteCollection{*collection->remote_id}});
      }
      row.publish(Event::CollectionDeleted{key});
      return {};
    }
  }
  return {};
}

// A tags row's key is its pin count, so names come from the values.
Result handle_tag(const models::Log& log, Row& row) {
  switch (log.action) {
    case LogAction::Insert: {
      auto tag = read_new<models::Tag>(log);
      if (!tag) return std::unexpected(std::move(tag.error()));
      row.publish(Event::TagCreated{std::move(tag->name)});
      return {};
    }
    case LogAction::Update: {
      auto old_tag = read_old<models::Tag>(log);
      if (!old_tag) return std::unexpected(std::move(old_tag.error()));
      auto new_tag = read_new<models::Tag>(log);
      if (!new_tag) return std::unexpected(std::move(new_tag.error()));
      row.publish(Event::TagUpdated{std::move(old_tag->name), std::move(new_tag->name)});
      return {};
    }
    case LogAction::Delete: {
      auto tag = read_old<models::Tag>(log);
      if (!tag) return std::unexpected(std::move(tag.error()));
      row.publish(Event::TagDeleted{std::move(tag->name)});
      return {};
    }
  }
  return {};
}

Result handle_vboard(const models::Log& log, Row& row) {
  switch (log.action) {
    case LogAction::Insert: {
      auto vboard = read_new<models::VBoard>(log);
      if (!vboard) return std::unexpected(std::move(vboard.error()));
      row.publish(Event::VboardCreated{vboard->id});
      return {};
    }
    case LogAction::Update:
      row.publish(Event::VboardUpdated{log.row_key});
      return {};
    case LogAction::Delete: {
      auto vboard = read_old<models::VBoard>(log);
      if (!vboard) return std::unexpected(std::move(vboard.error()));
      row.publish(Event::VboardDeleted{vboard->id});
      return {};
    }
  }
  return {};
}

Result handle_vboard_pin(const models::Log& log, Row& row) {
  const bool deleted = log.action == LogAction::Delete;
  auto member = deleted ? read_old<models::VBoardPin>(log) : read_new<models::VBoardPin>(log);
  if (!member) return std::unexpected(std::move(member.error()));
  switch (log.action) {
    case LogAction::Insert:
      row.publish(Event::VboardPinCreated{member->board_id, member->id});
      break;
    case LogAction::Update:
      row.publish(Event::VboardPinUpdated{member->board_id, member->id});
      break;
    case LogAction::Delete:
      row.publish(Event::VboardPinDeleted{member->board_id, member->id});
      break;
  }
  return {};
}

// The master file of a deleted pin goes only when it is a library master: a local pin's own
// file, or anything else outside the masters folder, is never deleted. Nor is a master path that
// another pin still keeps its master at (two pins of one name and second share one; an upload's
// row and the sync's copy of its pin, which the upload's answer removes, can be such a pair).
std::optional<std::string> master_to_delete(const Context& context, const models::Pin& pin) {
  if (pin.file_location != models::FileLocation::Library) return std::nullopt;
  auto file = pin.master_file(context.config().file_places());
  if (!file || !util::lies_below(*file, context.master_root())) return std::nullopt;
  auto shared = context.db().has_library_master(pin.file_name, pin.created_at, pin.id);
  if (!shared || *shared) {
    if (!shared) {
      LOG_WARN("Master file {} kept: cannot tell whether another pin keeps it: {}",
               error::debug_quoted(*file), shared.error().text());
    }
    return std::nullopt;
  }
  return file;
}

Result handle_pin(const Context& context, const models::Log& log, Row& row) {
  const std::int64_t key = log.row_key;
  switch (log.action) {
    case LogAction::Insert: {
      auto pin = read_new<models::Pin>(log);
      if (!pin) return std::unexpected(std::move(pin.error()));
      row.schedule(Job{job::FetchFile{key}});
      if (pin->remote_id && !is_local(*pin)) {
        row.schedule(Job{job::HashTreeInsert{pin_ref(*pin->remote_id)}});
      }
      row.schedule(Job{job::FileHashUpdate{key}}, kSoon);
      // A pin that arrives with tags (one the sync fetched) counts them, as its deletion uncounts
      // them.
      if (pin->tags && !pin->tags->empty()) {
        row.schedule(Job{job::TagsUpdate{key, "", *pin->tags}});
      }
      row.publish(Event::PinCreated{key});
      return {};
    }
    case LogAction::Update: {
      auto old_pin = read_old<models::Pin>(log);
      if (!old_pin) return std::unexpected(std::move(old_pin.error()));
      auto new_pin = read_new<models::Pin>(log);
      if (!new_pin) return std::unexpected(std::move(new_pin.error()));
      const models::Pin& o = *old_pin;
      const models::Pin& n = *new_pin;
      if (pin_index_fields_differ(o, n)) row.schedule(Job{job::IndexAdd{key}});
      if (pin_sync_fields_differ(o, n)) {
        tree_update(row, o, n, &pin_ref);
        if (!is_local(n) && n.remote_id && row.pushes()) {
          const bool moved_only = o.remote_board_id != n.remote_board_id && o.link == n.link &&
                                  o.tags == n.tags && o.raw_text == n.raw_text;
          if (moved_only) {
            row.schedule(Job{job::RemoteMovePin{key}});
          } else {
            row.schedule(Job{job::RemoteUpdatePin{key}});
          }
        }
      }
      if (o.tags != n.tags) {
        row.schedule(Job{job::TagsUpdate{key, o.tags.value_or(""), n.tags.value_or("")}});
      }
      if (o.board_id != n.board_id) {
        for (const auto& board : {o.board_id, n.board_id}) {
          if (!board) continue;
          row.once(Job{job::UpdateBoardPinCount{*board}}, kBoardCounters);
          row.once(Job{job::UpdateBoardCovers{*board}}, kBoardCounters);
        }
      }
      if (o.file_key != n.file_key || o.img_hash != n.img_hash) {
        row.schedule(Job{job::FileHashUpdate{key}});
      }
      row.publish(Event::PinUpdated{key});
      return {};
    }
    case LogAction::Delete: {
      auto pin = read_old<models::Pin>(log);
      if (!pin) return std::unexpected(std::move(pin.error()));
      row.schedule(Job{job::IndexDelete{key}});
      if (auto file = master_to_delete(context, *pin)) {
        row.schedule(Job{job::DeleteFile{std::move(*file)}}, kCleanUp);
      }
      row.schedule(Job{job::DeleteThumb{key}}, kCleanUp);
      if (pin->remote_id) {
        if (row.pushes()) row.schedule(Job{job::RemoteDeletePin{*pin->remote_id}});
        if (!is_local(*pin)) row.schedule(Job{job::HashTreeDelete{pin_ref(*pin->remote_id)}});
      }
      row.schedule(Job{job::TagsUpdate{key, pin->tags.value_or(""), ""}});
      row.schedule(Job{job::FileHashDelete{key}});
      row.publish(Event::PinDeleted{key});
      return {};
    }
  }
  return {};
}

// The batch's hash-tree steps go into the tree at once, in one transaction grouped by segment,
// instead of one stored task each; they leave `runs`. A tree that is taken (a rebuild holds it)
// or fails keeps them as tasks. The tree is written before the batch's rows are deleted: a kill in
// between hands the rows to the next run, whose steps then change nothing (an unchanged leaf or
// tombstone is not written again).
void apply_tree_steps(const Context& context, std::vector<Scheduler::Planned>& runs) {
  std::vector<tuvel_library::sync::TreeChange> changes;
  for (const Scheduler::Planned& planned : runs) {
    const Job::Kinds& job = planned.run.job.value;
    if (const auto* insert = std::get_if<job::HashTreeInsert>(&job)) {
      changes.push_back({tuvel_library::sync::TreeChange::Op::Insert, insert->remote_id});
    } else if (const auto* del = std::get_if<job::HashTreeDelete>(&job)) {
      changes.push_back({tuvel_library::sync::TreeChange::Op::Delete, del->remote_id});
    } else if (const auto* remove = std::get_if<job::HashTreeRemove>(&job)) {
      changes.push_back({tuvel_library::sync::TreeChange::Op::Remove, remove->remote_id});
    }
  }
  if (changes.empty()) return;
  auto applied = context.sync().apply(changes);
  if (!applied) {
    LOG_WARN("Hash-tree steps left to their jobs: {}", applied.error().text());
    return;
  }
  if (!*applied) return;
  std::erase_if(runs, [](const Scheduler::Planned& planned) {
    const Job::Kinds& job = planned.run.job.value;
    return std::holds_alternative<job::HashTreeInsert>(job) ||
           std::holds_alternative<job::HashTreeDelete>(job) ||
           std::holds_alternative<job::HashTreeRemove>(job);
  });
}

// The batch's index adds go into the index at once: one read of their pins and one write, then
// the index commit asked for as each add asks for it, instead of a stored task each (its own read,
// write and committed deletion per pin). They are written before the batch's rows are deleted: a
// kill in between hands the rows to the next run, which writes them again. A pin that is gone is
// not written, as its task would not; a failed read or write keeps them as tasks. The commit is
// asked for first among the batch's runs, stored with them and the rows' deletion in one
// transaction: one that cannot be written fails the batch, whose rows then wait for the next run
// (the adds would otherwise stay uncommitted).
void apply_index_adds(const Context& context, std::vector<Scheduler::Planned>& runs) {
  const auto is_add = [](const Scheduler::Planned& planned) {
    return std::holds_alternative<job::IndexAdd>(planned.run.job.value);
  };
  std::vector<std::int64_t> ids;
  for (const Scheduler::Planned& planned : runs) {
    if (const auto* add = std::get_if<job::IndexAdd>(&planned.run.job.value)) {
      ids.push_back(add->pin_id);
    }
  }
  if (ids.empty()) return;
  auto pins = context.db().get_pins_by_ids(ids);
  if (!pins) {
    LOG_WARN("Index adds left to their jobs: {}", pins.error().text());
    return;
  }
  if (!pins->empty()) {
    if (auto r = context.indexing().index_pins(*pins); !r) {
      LOG_WARN("Index adds left to their jobs: {}", r.error().text());
      return;
    }
  }
  std::erase_if(runs, is_add);
  if (!pins->empty()) {
    runs.insert(runs.begin(), {search::index_jobs::edit_commit(), true, true});
  }
}

// The batch's tag changes, in the order of their rows; they leave `runs` and are counted in the
// transaction that deletes the rows (see `tags::count_changes_with_conn`), not as a task each:
// tasks run on several threads and a pin's later change could be counted before its earlier one.
std::vector<job::TagsUpdate> take_tag_changes(std::vector<Scheduler::Planned>& runs) {
  std::vector<job::TagsUpdate> changes;
  for (const Scheduler::Planned& planned : runs) {
    if (const auto* update = std::get_if<job::TagsUpdate>(&planned.run.job.value)) {
      changes.push_back(*update);
    }
  }
  std::erase_if(runs, [](const Scheduler::Planned& planned) {
    return std::holds_alternative<job::TagsUpdate>(planned.run.job.value);
  });
  return changes;
}

}  // namespace

std::expected<void, error::Error> handle_log(const Context& context, const models::Log& log,
                                             LogEffects& out) {
  const std::size_t runs = out.runs.size();
  const std::size_t events = out.events.size();
  Row row(context, log, out);
  Result r;
  const std::string_view table = log.table_name;
  if (table == "pins") {
    r = handle_pin(context, log, row);
  } else if (table == "boards") {
    r = handle_board(log, row);
  } else if (table == "collections") {
    r = handle_collection(log, row);
  } else if (table == "tags") {
    r = handle_tag(log, row);
  } else if (table == "vboards") {
    r = handle_vboard(log, row);
  } else if (table == "vboard_pins") {
    r = handle_vboard_pin(log, row);
  }
  // Values are read before anything is decided; this only keeps that promise whatever a table
  // does.
  if (!r) {
    out.runs.erase(out.runs.begin() + static_cast<std::ptrdiff_t>(runs), out.runs.end());
    out.events.erase(out.events.begin() + static_cast<std::ptrdiff_t>(events), out.events.end());
  }
  return r;
}

JobResult process_logs(Context& context) {
  if (context.is_worker()) return JobOutcome{JobOutcome::Done{}};
  auto lock = context.try_lock_log_processing();
  if (!lock) return JobOutcome{JobOutcome::Done{}};
  const store::Database& db = context.db();
  while (true) {
    // A stopping runner ends the run between batches: the rows left wait for the next start's
    // run, and the process does not stay on for a long log.
    if (context.stop_requested()) return JobOutcome{JobOutcome::Done{}};
    auto batch = db.get_logs(kBatchSize);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (batch->empty()) return JobOutcome{JobOutcome::Done{}};
    // The rows' edits are on the disk before anything acts on them (the hash tree, the index,
    // the service, file deletions): an edit committed without waiting for the disk and lost to a
    // power cut would leave its follow-ups done. Other threads go on writing meanwhile.
    if (auto r = db.flush_to_disk(); !r) return std::unexpected(std::move(r.error()));
    LogEffects effects;
    std::vector<std::int64_t> ids;
    ids.reserve(batch->size());
    for (const models::Log& log : *batch) {
      if (auto r = handle_log(context, log, effects); !r) {
        LOG_ERROR("Skipping change-log row that cannot be read: {}, Error: {}", log.debug(),
                  r.error().text());
      }
      ids.push_back(log.id);
    }
    if (context.has_sync()) apply_tree_steps(context, effects.runs);
    if (context.has_indexing()) apply_index_adds(context, effects.runs);
    // Published before the commit: a failure after this point hands the rows to the next run,
    // which publishes them again, rather than leaving handled rows without their events.
    if (context.has_event_bus()) {
      for (Event& event : effects.events) context.event_bus().publish(std::move(event));
    }
    const std::vector<job::TagsUpdate> tag_changes = take_tag_changes(effects.runs);
    // The batch's commit waits for the disk with the connection held, and that wait also writes
    // out everything the other threads committed unsynced since the flush above (a bulk move's
    // steps, about a megabyte a batch). Flushed first, outside the connection, the commit waits
    // only for its own pages and the steps go on meanwhile.
    if (auto r = db.flush_to_disk(); !r) return std::unexpected(std::move(r.error()));
    auto stored = context.schedule_together(effects.runs, [&](store::Connection& c) -> Result {
      if (auto r = tags::count_changes_with_conn(c, tag_changes); !r) return r;
      auto deleted = store::Database::delete_logs_with_conn(c, ids);
      if (!deleted) return std::unexpected(std::move(deleted.error()));
      return {};
    });
    if (!stored) return std::unexpected(std::move(stored.error()));
  }
}

}  // namespace tuvel_library::jobs::logs
