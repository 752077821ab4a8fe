/*
 * Reads a board of the service together with its nested extra information and cover. Each level
 * has its own reader, and the outer ones reach the inner ones through nested fields, so a board's
 * cover is found by way of extra, then cover, then pin_id. Each of the first two steps may be
 * absent.
 */
#include "library/sync/replies/remote_board.h"

#include "base/json/engine.h"

namespace tuvel_library::jobs::sync {
namespace {

namespace json = tuvel_base::json;

// The key is required though its value may be null: {"pin_id": null} gives a cover without a pin,
// while {} is an error.
constexpr auto kBoardCoverReader =
    json::record<BoardCover>("struct BoardCover",
                             json::field("pin_id", &BoardCover::pin_id, json::opt_id))
        .with_reply_array_form();

// With the cover reader this gives two ways to have no cover pin: cover itself is empty, or cover
// is set and its pin_id is empty. Code that looks for the pin must test both.
constexpr auto kBoardExtraReader =
    json::record<BoardExtra>(
        "struct BoardExtra",
        json::optional_field("cover", &BoardExtra::cover, json::nested<BoardCover>))
        .with_reply_array_form();

// The optional fields stay empty when the service leaves them out; the others make the whole board
// fail. is_private is read as a number and not as a flag because it has a third value, 2.
constexpr auto kRemoteBoardReader =
    json::record<RemoteBoard>(
        "struct RemoteBoard", json::field("board_id", &RemoteBoard::board_id, json::id),
        json::field("user_id", &RemoteBoard::user_id, json::id),
        json::field("title", &RemoteBoard::title, json::text),
        json::optional_field("description", &RemoteBoard::description, json::text),
        json::optional_field("category_id", &RemoteBoard::category_id, json::text),
        json::field("pin_count", &RemoteBoard::pin_count, json::id),
        json::field("is_private", &RemoteBoard::is_private, json::i16),
        json::optional_field("seq", &RemoteBoard::seq, json::i32),
        json::optional_field("extra", &RemoteBoard::extra, json::nested<BoardExtra>))
        .with_reply_array_form();

}  // namespace

json::Result<BoardCover> BoardCover::deserialize(json::Value&& value) {
  return kBoardCoverReader.read(std::move(value));
}

json::Result<BoardExtra> BoardExtra::deserialize(json::Value&& value) {
  return kBoardExtraReader.read(std::move(value));
}

json::Result<RemoteBoard> RemoteBoard::deserialize(json::Value&& value) {
  return kRemoteBoardReader.read(std::move(value));
}

}  // namespace tuvel_library::jobs::sync
