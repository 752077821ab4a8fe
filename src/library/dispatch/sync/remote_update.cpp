#include "library/dispatch/sync/remote_update.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "library/dispatch/sync/collections.h"
#include "library/dispatch/sync/remote_common.h"
#include "library/jobs/job.h"
#include "library/store/from_service.h"

namespace tuvel_library::jobs::remote {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::remote_update";

using Sent = std::expected<void, error::Error>;

JobResult update_done() { return JobOutcome{JobOutcome::Done{}}; }

JobResult ended(Sent sent) {
  if (!sent) return std::unexpected(std::move(sent.error()));
  return update_done();
}

Sent sent(tuvel_nuvolk::client::ApiResult&& reply) {
  if (!reply) return std::unexpected(error::Error(std::move(reply.error())));
  return {};
}

// Where a pin is sent. `board`: the service id of its board, or for a pin in no board here that
// of the account's default board, where the service keeps a pin of no board (none when the
// service lists none: no board id is sent then). `local`: the pin's board here, when it has one.
struct Target {
  std::optional<std::int64_t> board;
  std::optional<std::int64_t> local;
};

std::expected<std::optional<std::int64_t>, error::Error> default_board(const Context& context) {
  const auto user = user_id(context);
  if (!user) return std::nullopt;
  return sync_collections::get_default_board_id(context, *user);
}

// The pin's target; none when its board is not on the service yet, which stops the send.
std::expected<std::optional<Target>, error::Error> pin_target(const Context& context,
                                                              const models::Pin& pin,
                                                              std::string_view skipped) {
  if (pin.board_id) {
    auto board = context.db().get_board(*pin.board_id);
    if (!board) return std::unexpected(std::move(board.error()));
    if (*board) {
      if (!(*board)->remote_id) {
        LOG_INFO("{}{}", skipped, (*board)->title);
        return std::nullopt;
      }
      return Target{(*board)->remote_id, (*board)->id};
    }
  }
  auto fallback = default_board(context);
  if (!fallback) return std::unexpected(std::move(fallback.error()));
  return Target{*fallback, std::nullopt};
}

// Sends the pin to `target` with `send`. A board the service no longer has (it answers not-found
// for the board too) cannot take it: the pin goes to the default board there and leaves its
// board here, once, rather than being sent there again at every pass. Where the pin went is
// stored as the service's state, so that both sides hold the same board.
template <class Send>
Sent send_pin(const Context& context, const models::Pin& pin, Target target, Send send) {
  auto reply = send(target.board);
  if (!reply && reply.error().is_not_found() && target.local && target.board) {
    auto there = context.client().get_board(*target.board);
    if (!there && there.error().is_not_found()) {
      LOG_INFO("Remote board {} is gone, pin {} goes to the default board", *target.board,
               *pin.remote_id);
      auto fallback = default_board(context);
      if (!fallback) return std::unexpected(std::move(fallback.error()));
      target = Target{*fallback, std::nullopt};
      reply = send(target.board);
    }
  }
  if (!reply) return std::unexpected(error::Error(std::move(reply.error())));
  if (target.local || !target.board) return {};
  auto now = context.db().get_pin(pin.id);
  if (!now) return std::unexpected(std::move(now.error()));
  const models::Pin* row = now->has_value() ? &**now : nullptr;
  // A move made here meanwhile goes out by itself.
  if (row == nullptr || row->board_id != pin.board_id) return {};
  if (!row->board_id && row->remote_board_id == target.board) return {};
  const store::FromService from_service;
  if (auto r = context.db().update_pin_basic(row->id, std::nullopt, target.board, view(row->link),
                                             view(row->raw_text), view(row->tags));
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  (void)context.schedule_transient(Job{job::ProcessLogs{}}.run());
  return {};
}

}  // namespace

Sent update_remote_pin(const Context& context, const models::Pin& pin) {
  auto target = pin_target(context, pin, "Ignoring remote pin update for board not in sync: ");
  if (!target) return std::unexpected(std::move(target.error()));
  if (!*target) return {};
  // Every field goes, an absent text or link as an empty one: the service then holds the whole
  // pin as it is here, not a link or text it had and this pin has not.
  const std::optional<std::string> text(pin.raw_text.value_or(""));
  const std::optional<std::string> link(pin.link.value_or(""));
  return send_pin(context, pin, **target, [&](std::optional<std::int64_t> board) {
    return context.client().update_pin(*pin.remote_id, board, text, link, split_tags(pin.tags));
  });
}

Sent update_remote_board(const Context& context, const models::Board& board) {
  return sent(context.client().update_board(*board.remote_id, board.title,
                                            board.description.value_or(""), std::nullopt,
                                            board.is_private));
}

Sent update_remote_collection(const Context& context, const models::Collection& collection) {
  auto boards = context.db().get_collection_boards(collection.id);
  if (!boards) return std::unexpected(std::move(boards.error()));
  std::vector<std::int64_t> ids;
  for (const models::Board& b : *boards) {
    if (b.remote_id) ids.push_back(*b.remote_id);
  }
  return sent(context.client().update_collection(*collection.remote_id, collection.title,
                                                 collection.description.value_or(""), ids,
                                                 collection.seq));
}

JobResult remote_update_pin(Context& context, std::int64_t pin_id) {
  auto pin = context.db().get_pin(pin_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (!*pin || !(*pin)->remote_id || models::is_local(**pin)) return update_done();
  return ended(update_remote_pin(context, **pin));
}

JobResult remote_move_pin(Context& context, std::int64_t pin_id) {
  auto pin = context.db().get_pin(pin_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (!*pin || !(*pin)->remote_id || models::is_local(**pin)) return update_done();
  auto target = pin_target(context, **pin, "Ignoring remote pin move for board not in sync: ");
  if (!target) return std::unexpected(std::move(target.error()));
  if (!*target) return update_done();
  return ended(send_pin(context, **pin, **target, [&](std::optional<std::int64_t> board) {
    return context.client().move_pin(*(*pin)->remote_id, board);
  }));
}

JobResult remote_update_board(Context& context, std::int64_t board_id) {
  auto board = context.db().get_board(board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  if (!*board || !(*board)->remote_id || models::is_local(**board)) return update_done();
  return ended(update_remote_board(context, **board));
}

JobResult remote_update_collection(Context& context, std::int64_t collection_id) {
  auto collection = context.db().get_collection(collection_id);
  if (!collection) return std::unexpected(std::move(collection.error()));
  if (!*collection || !(*collection)->remote_id) return update_done();
  return ended(update_remote_collection(context, **collection));
}

JobResult remote_set_board_cover(Context& context, std::int64_t board_id) {
  auto board = context.db().get_board(board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  if (!*board || !(*board)->remote_id || models::is_local(**board)) return update_done();
  return ended(sent(
      context.client().set_board_cover(*(*board)->remote_id, (*board)->cover_id.value_or(-1))));
}

}  // namespace tuvel_library::jobs::remote
