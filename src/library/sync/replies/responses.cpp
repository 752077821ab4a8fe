/*
 * Unwraps the service's single-object and list replies for the sync job. A constant reader per
 * reply names the one member that is needed, and the matching deserialize function passes the JSON
 * value to it. Boards are read into the sync job's own RemoteBoard, while pins and collections use
 * the API client's records.
 */
#include "library/sync/replies/responses.h"

#include "base/json/engine.h"

namespace tuvel_library::jobs::sync {
namespace {

namespace json = tuvel_base::json;
namespace remote = tuvel_nuvolk::models;

// RemoteBoard is the smaller view, so a board reply is held only to the fields that RemoteBoard's
// reader asks for and not to those of the client's board record.
constexpr auto kBoardResponseReader =
    json::record<BoardResponse>(
        "struct BoardResponse",
        json::field("board", &BoardResponse::board, json::nested<RemoteBoard>))
        .with_reply_array_form();

constexpr auto kPinResponseReader =
    json::record<PinResponse>("struct PinResponse",
                              json::field("pin", &PinResponse::pin, json::nested<remote::Pin>))
        .with_reply_array_form();

constexpr auto kCollectionResponseReader =
    json::record<CollectionResponse>(
        "struct CollectionResponse",
        json::field("collection", &CollectionResponse::collection,
                    json::nested<remote::Collection>))
        .with_reply_array_form();

// The list is a required member: a reply without "collections" is an error and cannot be mistaken
// for an account that has none.
constexpr auto kCollectionsResponseReader =
    json::record<CollectionsResponse>(
        "struct CollectionsResponse",
        json::field("collections", &CollectionsResponse::collections,
                    json::list_of(json::nested<remote::Collection>)))
        .with_reply_array_form();

// Its elements have the same type as the single board in BoardResponse, so code that handles one
// board can serve both replies.
constexpr auto kBoardsResponseReader =
    json::record<BoardsResponse>(
        "struct BoardsResponse",
        json::field("boards", &BoardsResponse::boards, json::list_of(json::nested<RemoteBoard>)))
        .with_reply_array_form();

// The member is the plural "pins"; a single-pin reply with "pin" does not satisfy this reader.
constexpr auto kPinsResponseReader =
    json::record<PinsResponse>(
        "struct PinsResponse",
        json::field("pins", &PinsResponse::pins, json::list_of(json::nested<remote::Pin>)))
        .with_reply_array_form();

}  // namespace

// As in the functions below, the value is passed on as an rvalue and should not be used by the
// caller afterwards.
json::Result<BoardResponse> BoardResponse::deserialize(json::Value&& value) {
  return kBoardResponseReader.read(std::move(value));
}
json::Result<PinResponse> PinResponse::deserialize(json::Value&& value) {
  return kPinResponseReader.read(std::move(value));
}
json::Result<CollectionResponse> CollectionResponse::deserialize(json::Value&& value) {
  return kCollectionResponseReader.read(std::move(value));
}
json::Result<CollectionsResponse> CollectionsResponse::deserialize(json::Value&& value) {
  return kCollectionsResponseReader.read(std::move(value));
}
json::Result<BoardsResponse> BoardsResponse::deserialize(json::Value&& value) {
  return kBoardsResponseReader.read(std::move(value));
}
json::Result<PinsResponse> PinsResponse::deserialize(json::Value&& value) {
  return kPinsResponseReader.read(std::move(value));
}

}  // namespace tuvel_library::jobs::sync
