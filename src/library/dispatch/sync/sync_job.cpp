#include "library/dispatch/sync/sync_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "library/dispatch/sync/apply.h"
#include "library/dispatch/sync/pending_pushes.h"
#include "library/dispatch/sync/remote_create.h"
#include "library/dispatch/sync/service_times.h"
#include "library/error/api_error.h"
#include "library/error/json_error.h"
#include "library/jobs/job.h"
#include "library/store/from_service.h"
#include "library/sync/jobs/sync_server.h"
#include "library/sync/leaf_id.h"
#include "library/sync/replies/deleted_pin.h"
#include "library/sync/replies/responses.h"
#include "nuvolk/client/service_clock.h"

namespace tuvel_library::jobs::sync {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::sync";

using tuvel_library::sync::BucketId;
using tuvel_library::sync::LeafKind;
using tuvel_library::sync::SegmentDiff;
using tuvel_library::sync::Synchronizer;
using ItemResult = std::expected<void, error::Error>;

// Clears the syncing flag on every way out of a run that claimed it.
class PanicGuard {
 public:
  explicit PanicGuard(const Context& context)
      : context_(context), unwinding_(std::uncaught_exceptions()) {}
  PanicGuard(const PanicGuard&) = delete;
  PanicGuard& operator=(const PanicGuard&) = delete;
  ~PanicGuard() {
    if (std::uncaught_exceptions() > unwinding_) LOG_ERROR("Sync job failed, cleanup lock");
    context_.set_syncing(false);
  }

 private:
  const Context& context_;
  int unwinding_;
};

JobResult done() { return JobOutcome{JobOutcome::Done{}}; }

std::string segment_list(const std::vector<std::uint32_t>& segments) {
  std::string out = "[";
  for (std::size_t i = 0; i < segments.size(); ++i)
    out += (i ? ", " : "") + std::to_string(segments[i]);
  return out + "]";
}

// The differing node numbers of one bucket, compared with the server's hex hashes.
std::expected<std::vector<std::uint32_t>, error::Error> compare(
    const Context& context, BucketId bucket, const std::vector<std::string>& hex) {
  auto hashes = decode_hashes(hex);
  if (!hashes) return std::unexpected(std::move(hashes.error()));
  return context.sync().compare_bucket(bucket, *hashes);
}

bool is_kind(std::uint16_t kind, LeafKind k) { return kind == static_cast<std::uint16_t>(k); }

// Whether the two reads of a pin row agree on what a sync compares and writes.
bool same_synced_fields(const models::Pin& a, const models::Pin& b) {
  return a.updated_at == b.updated_at && a.board_id == b.board_id &&
         a.remote_board_id == b.remote_board_id && a.remote_id == b.remote_id &&
         a.is_local == b.is_local && a.raw_text == b.raw_text && a.link == b.link &&
         a.tags == b.tags;
}

// One run's work on the lists.
class Run {
 public:
  Run(const Context& context, tuvel_nuvolk::client::Client client)
      : context_(context), db_(context.db()), client_(std::move(client)) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void apply(SegmentDiff lists, const ServiceTimes::ByLeaf& times);

 private:
  // Reads the queued pushes once, when an item first asks.
  std::expected<const PendingPushes*, error::Error> pending() {
    if (!pending_) {
      auto loaded = PendingPushes::load(db_);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      pending_ = std::move(*loaded);
    }
    return &*pending_;
  }
  // Whether the object's push is queued and was made here after the service's last change of it
  // (then the item is skipped). `changed`: when the library's row last changed, if it has one.
  // The service's change is its leaf's time, on this machine's clock; a change here in the same
  // second keeps its push.
  std::expected<bool, error::Error> queued(LeafKind kind, std::int64_t id,
                                           std::optional<std::int64_t> local,
                                           std::optional<models::Timestamp> changed) {
    auto p = pending();
    if (!p) return std::unexpected(std::move(p.error()));
    if (!(*p)->has(kind, id, local)) return false;
    const std::string_view what = kind == LeafKind::Pin     ? "pin"
                                  : kind == LeafKind::Board ? "board"
                                                            : "collection";
    const auto deleted = (*p)->deleted_at(kind, id);
    if (deleted && (!changed || *deleted > *changed)) changed = deleted;
    const auto there = times_->find(tuvel_library::sync::hash_id(kind, id));
    if (changed && there != times_->end() && there->second > *changed) {
      LOG_INFO("Taking the service's change of {} {}: it is later than the one queued here", what,
               id);
      return false;
    }
    LOG_INFO("Skipping {} {}: its change is still on its way to the service", what, id);
    return true;
  }
  // Whether a get of a board or collection no row claims waits for the next sync: a create of
  // its kind still awaits its service id and may be the one that made it.
  std::expected<bool, error::Error> left_to_create(LeafKind kind, std::int64_t id) {
    auto p = pending();
    if (!p) return std::unexpected(std::move(p.error()));
    if (!(*p)->creating(kind)) return false;
    LOG_INFO("Leaving {} {} to the next sync: a create of its kind awaits its service id",
             kind == LeafKind::Board ? "board" : "collection", id);
    return true;
  }
  // Whether a pin no row claims waits for the next sync: it matches what a sent upload whose
  // answer is not stored sent, so it may be that upload's pin, which its next run claims.
  std::expected<bool, error::Error> left_to_upload(const tuvel_nuvolk::models::Pin& pin) {
    auto p = pending();
    if (!p) return std::unexpected(std::move(p.error()));
    for (std::int64_t upload : (*p)->sent_uploads()) {
      auto row = db_.get_pin(upload);
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) continue;
      auto may = remote::may_be_upload_of(context_, **row, pin);
      if (!may) return std::unexpected(std::move(may.error()));
      if (!*may) continue;
      LOG_INFO("Leaving pin {} to the next sync: it may be the upload of pin {}", pin.pin_id,
               upload);
      return true;
    }
    return false;
  }
  // The get of a board or collection is skipped (see `queued` and `left_to_create`).
  std::expected<bool, error::Error> skip_get(LeafKind kind, std::int64_t id,
                                             std::optional<std::int64_t> local,
                                             std::optional<models::Timestamp> changed) {
    if (!local) {
      auto left = left_to_create(kind, id);
      if (!left || *left) return left;
    }
    return queued(kind, id, local, changed);
  }
  void report(const ItemResult& r) {
    ++done_;
    context_.update_task_progress(total_, done_,
                                  r ? std::nullopt : std::optional<std::string>(r.error().text()));
  }
  ItemResult push(Job job) {
    if (auto id = context_.maybe_schedule(job.run()); !id) return std::unexpected(id.error());
    return {};
  }

  ItemResult get(std::uint16_t kind, std::int64_t id);
  ItemResult get_pin(std::int64_t id);
  ItemResult post(std::uint16_t kind, std::int64_t id);
  ItemResult remove_remote(std::uint16_t kind, std::int64_t id);
  ItemResult local(std::uint16_t kind, std::int64_t id);
  // A post of an object the service no longer has: an update could never land (and would be
  // tried again at every run), so it is settled as the service's deletion, as a local is.
  ItemResult gone(std::uint16_t kind, std::int64_t id) {
    LOG_INFO("The service no longer has {}, settling it as deleted there", id);
    return local(kind, id);
  }
  ItemResult local_pin(std::int64_t id);
  // Deletes the board or collection only once the service answers not-found for it.
  template <class Fetch, class Delete>
  ItemResult local_container(std::string_view what, LeafKind kind, std::int64_t id,
                             std::optional<std::int64_t> local_id,
                             std::optional<models::Timestamp> changed, Fetch fetch, Delete remove);

  const Context& context_;
  const store::Database& db_;
  tuvel_nuvolk::client::Client client_;
  std::optional<PendingPushes> pending_;
  const LeaveUnclaimed leave_ = [this](LeafKind kind, std::int64_t id) {
    return left_to_create(kind, id);
  };
  // The leaf times of the compared segments, on this machine's clock.
  const ServiceTimes::ByLeaf* times_ = nullptr;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  // What the run stored or changed here by a get, and what it deleted here.
  std::uint64_t applied_ = 0;
  std::uint64_t removed_ = 0;
};

ItemResult Run::get_pin(std::int64_t id) {
  LOG_INFO("Get remote pin: {}", id);
  auto local = db_.get_pin_by_remote_id(id);
  if (!local) return std::unexpected(std::move(local.error()));
  auto skip = *local ? queued(LeafKind::Pin, id, (*local)->id, (*local)->updated_at)
                     : queued(LeafKind::Pin, id, std::nullopt, std::nullopt);
  if (!skip) return std::unexpected(std::move(skip.error()));
  if (*skip) return {};
  auto reply = client_.get_pin(id);
  if (!reply) {
    if (reply.error().is_not_found()) {
      LOG_INFO("Pin not found, scheduling server side repairing");
      request_repair(context_, id, 0);
    }
    return std::unexpected(error::Error(std::move(reply.error())));
  }
  auto read = PinResponse::deserialize(std::move(*reply));
  if (!read) return std::unexpected(error::Error(std::move(read.error())));
  const tuvel_nuvolk::models::Pin& pin = read->pin;
  if (!*local) {
    auto left = left_to_upload(pin);
    if (!left) return std::unexpected(std::move(left.error()));
    if (*left) return {};
  } else {
    // An edit here while the copy was fetched came after the look at the queued pushes: the copy
    // would overwrite it, and the write, taken as the service's, would send nothing.
    auto now = db_.get_pin((*local)->id);
    if (!now) return std::unexpected(std::move(now.error()));
    if (!*now || !same_synced_fields(**now, **local)) {
      LOG_INFO("Leaving pin {} to the next sync: it changed here while its copy was fetched", id);
      return {};
    }
  }
  auto board = db_.get_board_by_remote_id(pin.board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  std::optional<std::int64_t> board_id;
  if (*board) {
    board_id = (*board)->id;
  } else {
    auto fetched = get_board(context_, pin.board_id, leave_);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    // The pin waits with its board: stored now, it would lack the board the create claims.
    if (fetched->left) return {};
    if (fetched->created) board_id = fetched->created->id;
  }
  auto made = sync_pin(context_, pin, board_id);
  if (!made) return std::unexpected(std::move(made.error()));
  if (!*made) return {};
  auto stored = db_.create_service_pin(std::move(**made));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) {
    // An upload's answer gave a row this id after it was looked up: the next sync compares that
    // row with the service's copy.
    LOG_INFO("Leaving pin {} to the next sync: a pin stored meanwhile holds its id", id);
    return {};
  }
  ++applied_;
  return {};
}

ItemResult Run::get(std::uint16_t kind, std::int64_t id) {
  if (is_kind(kind, LeafKind::Pin)) return get_pin(id);
  if (is_kind(kind, LeafKind::Board)) {
    auto local = db_.get_board_by_remote_id(id);
    if (!local) return std::unexpected(std::move(local.error()));
    auto skip = *local ? skip_get(LeafKind::Board, id, (*local)->id, (*local)->updated_at)
                       : skip_get(LeafKind::Board, id, std::nullopt, std::nullopt);
    if (!skip) return std::unexpected(std::move(skip.error()));
    if (*skip) return {};
    auto board = get_board(context_, id, leave_);
    if (!board) return std::unexpected(std::move(board.error()));
    if (board->created) ++applied_;
    return {};
  }
  if (is_kind(kind, LeafKind::Collection)) {
    auto local = db_.get_collection_by_remote_id(id);
    if (!local) return std::unexpected(std::move(local.error()));
    auto skip = *local ? skip_get(LeafKind::Collection, id, (*local)->id, (*local)->updated_at)
                       : skip_get(LeafKind::Collection, id, std::nullopt, std::nullopt);
    if (!skip) return std::unexpected(std::move(skip.error()));
    if (*skip) return {};
    auto collection = get_collection(context_, id);
    if (!collection) return std::unexpected(std::move(collection.error()));
    ++applied_;
  }
  return {};
}

ItemResult Run::post(std::uint16_t kind, std::int64_t id) {
  if (is_kind(kind, LeafKind::Pin)) {
    LOG_INFO("Update remote pin: {}", id);
    auto local = db_.get_pin_by_remote_id(id);
    if (!local) return std::unexpected(std::move(local.error()));
    if (!*local) return {};
    const models::Pin& pin = **local;
    auto reply = client_.get_pin(id);
    if (!reply) {
      LOG_ERROR("Failed to get remote pin: {}, error: {}", id, reply.error().text());
      if (reply.error().is_not_found()) return gone(kind, id);
    } else {
      auto read = PinResponse::deserialize(std::move(*reply));
      if (!read) return std::unexpected(error::Error(std::move(read.error())));
      const tuvel_nuvolk::models::Pin& there = read->pin;
      if (pin.remote_board_id == there.board_id && pin.raw_text == there.raw_text &&
          pin.link == there.link && pin.tags == tags_text(there.tags)) {
        LOG_INFO("Nothing changed, scheduling server side repair");
        request_repair(context_, id, 0);
        return {};
      }
    }
    return push(Job{job::RemoteUpdatePin{pin.id}});
  }
  if (is_kind(kind, LeafKind::Board)) {
    LOG_INFO("Update remote board: {}", id);
    auto local = db_.get_board_by_remote_id(id);
    if (!local) return std::unexpected(std::move(local.error()));
    if (!*local) return {};
    const models::Board& board = **local;
    auto there = client_.get_board(id);
    if (!there && there.error().is_not_found()) return gone(kind, id);
    // The board's update carries no cover: a cover that differs there (one set there only, or
    // none there), or that the service's copy does not show, is sent by itself, so that the
    // service takes the whole of the board here.
    bool cover_differs = true;
    if (there) {
      if (auto read = BoardResponse::deserialize(std::move(*there))) {
        const RemoteBoard& remote = read->board;
        std::optional<std::int64_t> cover;
        if (remote.extra && remote.extra->cover) cover = remote.extra->cover->pin_id;
        cover_differs = cover != board.cover_id;
      }
    }
    if (auto r = push(Job{job::RemoteUpdateBoard{board.id}}); !r || !cover_differs) return r;
    return push(Job{job::RemoteSetBoardCover{board.id}});
  }
  if (is_kind(kind, LeafKind::Collection)) {
    LOG_INFO("Update remote collection: {}", id);
    auto local = db_.get_collection_by_remote_id(id);
    if (!local) return std::unexpected(std::move(local.error()));
    if (!*local) return {};
    if (auto there = client_.get_collection(id); !there && there.error().is_not_found()) {
      return gone(kind, id);
    }
    return push(Job{job::RemoteUpdateCollection{(*local)->id}});
  }
  return {};
}

ItemResult Run::remove_remote(std::uint16_t kind, std::int64_t id) {
  // A failed delete is retried by the delete job, which keeps at it until the service answers.
  auto delete_or_queue = [&](std::string_view what, auto call, Job retry) -> ItemResult {
    LOG_INFO("Delete remote {}: {}", what, id);
    auto r = call();
    if (r || r.error().is_not_found()) return {};
    LOG_WARN("Failed to delete remote {}: {}", what, r.error().text());
    (void)push(std::move(retry));
    return std::unexpected(error::Error(std::move(r.error())));
  };
  if (is_kind(kind, LeafKind::Pin)) {
    return delete_or_queue(
        "pin", [&] { return client_.delete_pin(id); }, Job{job::RemoteDeletePin{id}});
  }
  if (is_kind(kind, LeafKind::Board)) {
    // The service deletes a board's pins with it: the delete job waits until it lists none.
    LOG_INFO("Delete remote board: {}", id);
    auto p = pending();
    if (!p) return std::unexpected(std::move(p.error()));
    if ((*p)->has(LeafKind::Board, id, std::nullopt)) {
      LOG_INFO("Skipping board {}: its change is still on its way to the service", id);
      return {};
    }
    return push(Job{job::RemoteDeleteBoard{0, id}});
  }
  if (is_kind(kind, LeafKind::Collection)) {
    return delete_or_queue(
        "collection", [&] { return client_.delete_collection(id); },
        Job{job::RemoteDeleteCollection{id}});
  }
  return {};
}

ItemResult Run::local_pin(std::int64_t id) {
  auto local = db_.get_pin_by_remote_id(id);
  if (!local) return std::unexpected(std::move(local.error()));
  if (!*local) return {};
  auto skip = queued(LeafKind::Pin, id, (*local)->id, (*local)->updated_at);
  if (!skip) return std::unexpected(std::move(skip.error()));
  if (*skip) return {};
  auto reply = client_.get_deleted_pin(id);
  if (!reply) return std::unexpected(error::Error(std::move(reply.error())));
  auto read = DeletedPinResponse::deserialize(std::move(*reply));
  if (!read) return std::unexpected(error::Error(std::move(read.error())));
  const std::optional<std::string> reason = read->pin ? read->pin->reason : std::nullopt;
  if (reason && (*reason == "user_delete" || *reason == "board_delete_pin")) {
    LOG_INFO("Delete pin: {}, reason: {}", id, *reason);
    if (auto r = db_.delete_pin((*local)->id); !r) return std::unexpected(std::move(r.error()));
    ++removed_;
    return {};
  }
  LOG_INFO("Make pin local: {}", id);
  if (auto r = db_.localize_pin((*local)->id, true); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return {};
}

template <class Fetch, class Delete>
ItemResult Run::local_container(std::string_view what, LeafKind kind, std::int64_t id,
                                std::optional<std::int64_t> local_id,
                                std::optional<models::Timestamp> changed, Fetch fetch,
                                Delete remove) {
  LOG_INFO("Delete {}: {}", what, id);
  if (!local_id) return {};
  auto skip = queued(kind, id, local_id, changed);
  if (!skip) return std::unexpected(std::move(skip.error()));
  if (*skip) return {};
  // The server's tree may lag behind the service: only the service's own answer deletes here.
  auto there = fetch();
  if (there) {
    LOG_INFO("The service still has {} {}, scheduling server side repairing", what, id);
    request_repair(context_, id, static_cast<std::int16_t>(kind));
    return {};
  }
  if (!there.error().is_not_found()) return std::unexpected(error::Error(std::move(there.error())));
  auto removed = remove(*local_id);
  if (removed) ++removed_;
  return removed;
}

ItemResult Run::local(std::uint16_t kind, std::int64_t id) {
  if (is_kind(kind, LeafKind::Pin)) return local_pin(id);
  if (is_kind(kind, LeafKind::Board)) {
    auto local = db_.get_board_by_remote_id(id);
    if (!local) return std::unexpected(std::move(local.error()));
    return local_container(
        "board", LeafKind::Board, id, *local ? std::optional((*local)->id) : std::nullopt,
        *local ? std::optional((*local)->updated_at) : std::nullopt,
        [&] { return client_.get_board(id); },
        [&](std::int64_t board) -> ItemResult {
          if (auto r = db_.delete_board(board, true); !r) return std::unexpected(r.error());
          return {};
        });
  }
  if (is_kind(kind, LeafKind::Collection)) {
    auto local = db_.get_collection_by_remote_id(id);
    if (!local) return std::unexpected(std::move(local.error()));
    return local_container(
        "collection", LeafKind::Collection, id, *local ? std::optional((*local)->id) : std::nullopt,
        *local ? std::optional((*local)->updated_at) : std::nullopt,
        [&] { return client_.get_collection(id); },
        [&](std::int64_t collection) -> ItemResult {
          if (auto r = db_.delete_collection(collection); !r) return std::unexpected(r.error());
          return {};
        });
  }
  return {};
}

void Run::apply(SegmentDiff lists, const ServiceTimes::ByLeaf& times) {
  times_ = &times;
  std::sort(lists.gets.begin(), lists.gets.end());
  std::sort(lists.posts.begin(), lists.posts.end());
  // Pins first: a board removed on the service has lost its pins here before it goes, so its
  // deletion does not turn them into edits for the service.
  std::sort(lists.locals.begin(), lists.locals.end());
  total_ = lists.gets.size() + lists.posts.size() + lists.deletes.size() + lists.locals.size();
  context_.update_task_progress(total_, 0, std::nullopt);
  LOG_INFO("Found posts: {}, gets: {}, deletes: {}, locals: {}", lists.posts.size(),
           lists.gets.size(), lists.deletes.size(), lists.locals.size());
  auto each = [&](const std::vector<std::string>& ids, auto item) {
    for (const std::string& leaf : ids) {
      const auto decoded = tuvel_library::sync::decode_hash_id(leaf);
      report((this->*item)(decoded.kind, decoded.remote_id));
    }
  };
  {
    // What the lists write here is the service's own state: the change log does not push it
    // back (the pushes the lists ask for are queued by the items themselves), and it carries
    // the service's times.
    const store::FromService from_service;
    const ServiceTimes service_times(times);
    each(lists.gets, &Run::get);
    each(lists.posts, &Run::post);
    each(lists.deletes, &Run::remove_remote);
    each(lists.locals, &Run::local);
  }
  if (context_.has_event_bus()) {
    context_.event_bus().publish(event_loop::Event{event_loop::Event::Synced{
        applied_, lists.deletes.size(), lists.posts.size(), removed_}});
  }
  (void)context_.schedule_transient(Job{job::ProcessLogs{}}.run());
  context_.update_task_progress(total_, total_, std::nullopt);
}

}  // namespace

JobResult sync(Context& context) {
  if (context.is_syncing()) {
    LOG_INFO("Syncing job is already running");
    return done();
  }
  // Every request needs the account's user id and the client's token.
  const std::optional<std::int64_t> user = context.auth().get_user_id();
  tuvel_nuvolk::client::Client client = context.client();
  if (!user || !client.get_token()) {
    LOG_INFO("No account signed in, nothing to sync");
    return done();
  }
  if (!context.try_claim_syncing()) {
    LOG_INFO("Syncing job is already running");
    return done();
  }
  const PanicGuard guard(context);
  LOG_INFO("Running Sync ...");
  const tuvel_library::sync::Synchronizer& tree = context.sync();
  if (!tree.is_ready()) {
    LOG_INFO("Hashtree is not ready, rebuilding it first");
    if (auto r = tree.rebuild(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = tree.update(); !r) return std::unexpected(std::move(r.error()));

  const SyncServer server(context.config().hosts(), client, *user);
  const std::uint32_t first[] = {0};
  auto root = server.get_buckets(0, first);
  if (!root) return std::unexpected(std::move(root.error()));
  if ((*root)[0].empty()) {
    LOG_INFO("Hashtree root not ready, try later");
    return done();
  }
  auto top = compare(context, BucketId{0, 0}, (*root)[0]);
  if (!top) return std::unexpected(std::move(top.error()));
  if (top->empty()) {
    LOG_INFO("Nothing changed.");
    return done();
  }
  auto level1 = server.get_buckets(1, first);
  if (!level1) return std::unexpected(std::move(level1.error()));
  if ((*level1)[0].empty()) return done();
  auto middle = compare(context, BucketId{1, 0}, (*level1)[0]);
  if (!middle) return std::unexpected(std::move(middle.error()));
  auto level2 = server.get_buckets(2, *middle);
  if (!level2) return std::unexpected(std::move(level2.error()));
  std::vector<std::uint32_t> segments;
  for (const auto& [bucket, hashes] : *level2) {
    auto nodes = compare(context, BucketId{2, bucket}, hashes);
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    for (std::uint32_t n : *nodes) segments.push_back(bucket * Synchronizer::kWidth + n);
  }
  LOG_INFO("Diff segments: {}", segment_list(segments));

  // The server's leaf times are on the service's clock, which may be far from this machine's:
  // every time is compared (and a fetched copy stamped) on this machine's clock, the server's
  // shifted by the offset its replies' dates show.
  const std::int64_t offset = tuvel_nuvolk::client::ServiceClock::shared().offset_seconds();
  if (offset != 0) {
    LOG_INFO("The service's clock is {} s {} this machine's", offset < 0 ? -offset : offset,
             offset < 0 ? "behind" : "ahead of");
  }
  SegmentDiff lists;
  ServiceTimes::ByLeaf times;
  for (std::uint32_t segment : segments) {
    auto reply = server.get_segment(segment);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto leaves = decode_leaves(*reply);
    if (!leaves) return std::unexpected(std::move(leaves.error()));
    for (auto& leaf : *leaves) {
      std::int64_t seconds = 0;
      std::optional<models::Timestamp> local;
      if (!__builtin_sub_overflow(leaf.ts.unix_seconds(), offset, &seconds)) {
        local = models::Timestamp::from_unix(seconds, leaf.ts.subsec_nanos());
      }
      if (!local) {
        return std::unexpected(error::Error::sync(
            fmt::format("Invalid leaf time from sync server: {}", leaf.ts.unix_seconds())));
      }
      leaf.ts = *local;
    }
    auto diff = tree.compare_segment(segment, *leaves);
    if (!diff) return std::unexpected(std::move(diff.error()));
    for (const auto& leaf : *leaves) {
      if (leaf.id.size() >= tuvel_library::sync::kLeafIdLength) {
        times.insert_or_assign(leaf.id.substr(0, tuvel_library::sync::kLeafIdLength), leaf.ts);
      }
    }
    auto append = [](std::vector<std::string>& to, std::vector<std::string>& from) {
      to.insert(to.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
    };
    append(lists.posts, diff->posts);
    append(lists.gets, diff->gets);
    append(lists.deletes, diff->deletes);
    append(lists.locals, diff->locals);
  }
  Run(context, std::move(client)).apply(std::move(lists), times);
  return done();
}

}  // namespace tuvel_library::jobs::sync
