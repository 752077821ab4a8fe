/*
 * Reads a collection from a service reply through a table in which the whole set of fields is
 * required, and prints it for debugging.
 */
#include "nuvolk/models/collection.h"

#include "base/json/engine.h"
#include "base/text/debug_form.h"

namespace tuvel_nuvolk::models {
namespace {

namespace json = tuvel_base::json;

// created_at uses the plain integer reader, unlike the ids, so a decimal string is refused there.
// board_ids is kept as the joined text, such as "3,4", and its parts are not checked here. The
// entry order is also the array order.
constexpr auto kCollectionReader =
    json::record<Collection>(
        "struct Collection", json::field("collection_id", &Collection::collection_id, json::id),
        json::field("user_id", &Collection::user_id, json::id),
        json::field("title", &Collection::title, json::text),
        json::field("description", &Collection::description, json::text),
        json::field("seq", &Collection::seq, json::i32),
        json::field("created_at", &Collection::created_at, json::i64),
        json::field("board_ids", &Collection::board_ids, json::text))
        .with_reply_array_form();

}  // namespace

json::Result<Collection> Collection::deserialize(json::Value&& value) {
  return kCollectionReader.read(std::move(value));
}

std::string Collection::debug() const {
  return tuvel_base::DebugForm("Collection")
      .field("collection_id", collection_id)
      .field("user_id", user_id)
      .field("title", title)
      .field("description", description)
      .field("seq", seq)
      .field("created_at", created_at)
      .field("board_ids", board_ids)
      .finish();
}

}  // namespace tuvel_nuvolk::models
