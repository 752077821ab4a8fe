#include "library/dispatch/sync/remote_delete.h"

#include <string_view>

#include "base/log.h"
#include "library/dispatch/sync/collections.h"
#include "library/dispatch/sync/remote_common.h"
#include "library/jobs/job.h"
#include "library/store/from_service.h"
#include "library/store/pin_query.h"
#include "library/sync/replies/responses.h"

namespace tuvel_library::jobs::remote {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::remote_delete";

constexpr std::uint64_t kBoardNotEmptySecs = 30;

using tuvel_nuvolk::client::ApiError;

JobResult delete_done() { return JobOutcome{JobOutcome::Done{}}; }

// The end of a delete request: done once the service answered it (gone, or refused for good),
// again later while the failure may pass.
JobResult after_delete(const Context& context, const tuvel_nuvolk::client::ApiResult& reply,
                       std::string_view failed) {
  if (reply || reply.error().is_not_found()) return delete_done();
  const ApiError& e = reply.error();
  LOG_WARN("{}{}", failed, e.text());
  if (!is_passing(e)) return delete_done();
  return JobOutcome{JobOutcome::Retry{retry_delay(run_count(context))}};
}

// A board deleted here with its pins kept leaves them in no board here and in the board on the
// service, where nothing else would take them out: the board could never go. They move to the
// account's default board there, as a pin of no board is kept on the service.
std::expected<void, error::Error> move_kept_pins(Context& context, std::int64_t remote_id) {
  auto kept = context.db().get_unboarded_pins_of_remote_board(remote_id);
  if (!kept) return std::unexpected(std::move(kept.error()));
  const auto user = user_id(context);
  if (kept->empty() || !user) return {};
  auto target = sync_collections::get_default_board_id(context, *user);
  if (!target) return std::unexpected(std::move(target.error()));
  if (!*target) {
    LOG_WARN("The service lists no default board for the pins kept from board {}", remote_id);
    return {};
  }
  for (const models::Pin& pin : *kept) {
    LOG_INFO("Moving remote pin {} kept from board {} to the default board", *pin.remote_id,
             remote_id);
    auto moved = context.client().move_pin(*pin.remote_id, **target);
    if (!moved) {
      if (moved.error().is_not_found()) continue;
      return std::unexpected(error::Error(std::move(moved.error())));
    }
    // The service's state now: the change log takes it into the tree without sending it back.
    const store::FromService from_service;
    if (auto r = context.db().update_pin_basic(pin.id, std::nullopt, **target, view(pin.link),
                                               view(pin.raw_text), view(pin.tags));
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  (void)context.schedule_transient(Job{job::ProcessLogs{}}.run());
  return {};
}

// A delete is for the object as it was when it went here. Once the library holds it again (a sync
// brought it back, as the service changed it after, and it may have been edited here since), the
// delete is void: sent now, it would remove what both sides keep.
template <class Row>
std::expected<bool, error::Error> back(std::expected<std::optional<Row>, error::Error>&& row,
                                       std::string_view what, std::int64_t remote_id) {
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return false;
  LOG_INFO("Remote {} {} is in the library again, its deletion is void", what, remote_id);
  return true;
}

}  // namespace

JobResult remote_delete_pin(Context& context, std::int64_t remote_id) {
  auto kept = back(context.db().get_pin_by_remote_id(remote_id), "pin", remote_id);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (*kept) return delete_done();
  LOG_INFO("Deleting remote pin: {}", remote_id);
  return after_delete(context, context.client().delete_pin(remote_id),
                      "Failed to delete remote pin: ");
}

JobResult remote_delete_collection(Context& context, std::int64_t remote_id) {
  auto kept = back(context.db().get_collection_by_remote_id(remote_id), "collection", remote_id);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (*kept) return delete_done();
  LOG_INFO("Deleting remote collection: {}", remote_id);
  return after_delete(context, context.client().delete_collection(remote_id),
                      "Failed to delete remote collection: ");
}

JobResult remote_delete_board(Context& context, std::int64_t board_id, std::int64_t remote_id) {
  auto kept = back(context.db().get_board_by_remote_id(remote_id), "board", remote_id);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (*kept) return delete_done();
  auto local = context.db().count_pins(store::QueryBuilder().board(board_id).build());
  if (!local) return std::unexpected(std::move(local.error()));
  if (*local == 0) {
    auto listed = context.client().get_board_pins(remote_id, std::nullopt, 1);
    if (listed) {
      auto pins = sync::PinsResponse::deserialize(std::move(*listed));
      if (!pins) return std::unexpected(error::Error(std::move(pins.error())));
      if (!pins->pins.empty()) {
        if (auto moved = move_kept_pins(context, remote_id); !moved) {
          return std::unexpected(std::move(moved.error()));
        }
        LOG_INFO("Remote board is not empty, retry after 30 seconds ...");
        return JobOutcome{JobOutcome::Retry{kBoardNotEmptySecs}};
      }
    } else if (listed.error().is_not_found()) {
      return delete_done();
    } else if (is_passing(listed.error())) {
      // No answer is not "empty": the service's delete would take the pins still in the board.
      LOG_WARN("Cannot list the pins of remote board {}: {}", remote_id, listed.error().text());
      return JobOutcome{JobOutcome::Retry{retry_delay(run_count(context))}};
    }
  }
  LOG_INFO("Deleting remote board: {}", remote_id);
  return after_delete(context, context.client().delete_board(remote_id),
                      "Failed to delete remote board: ");
}

}  // namespace tuvel_library::jobs::remote
