#include "library/dispatch/sync/remote_update.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "library/dispatch/sync/remote_common.h"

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

// The board id a pin is sent with: its board's service id; none for no board or a board row
// that is gone. A board that is not on the service yet stops the send (none outer).
std::expected<std::optional<std::optional<std::int64_t>>, error::Error> pin_board(
    const Context& context, const models::Pin& pin, std::string_view skipped) {
  if (!pin.board_id) return std::optional<std::int64_t>{};
  auto board = context.db().get_board(*pin.board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  if (!*board) return std::optional<std::int64_t>{};
  if (!(*board)->remote_id) {
    LOG_INFO("{}{}", skipped, (*board)->title);
    return std::nullopt;
  }
  return std::optional<std::int64_t>{(*board)->remote_id};
}

}  // namespace

Sent update_remote_pin(const Context& context, const models::Pin& pin) {
  auto board = pin_board(context, pin, "Ignoring remote pin update for board not in sync: ");
  if (!board) return std::unexpected(std::move(board.error()));
  if (!*board) return {};
  return sent(context.client().update_pin(*pin.remote_id, **board, pin.raw_text, pin.link,
                                          split_tags(pin.tags)));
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
  auto board = pin_board(context, **pin, "Ignoring remote pin move for board not in sync: ");
  if (!board) return std::unexpected(std::move(board.error()));
  if (!*board) return update_done();
  return ended(sent(context.client().move_pin(*(*pin)->remote_id, **board)));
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
