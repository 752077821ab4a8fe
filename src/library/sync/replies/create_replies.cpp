/*
 * Reads the replies to the three create calls, each through a constant reader that binds one JSON
 * member to one field of the reply struct. The deserialize functions only hand their value to the
 * matching reader, so what a reply must contain is decided in the reader tables.
 */
#include "library/sync/replies/create_replies.h"

#include "base/json/engine.h"

namespace tuvel_library::jobs::sync {
namespace {

namespace json = tuvel_base::json;
namespace remote = tuvel_nuvolk::models;

// The member is declared with field and not optional_field, so a reply without "pin" is an error:
// the caller never gets a default-made pin in place of the created one.
constexpr auto kCreatePinReader =
    json::record<CreatePinResponse>(
        "struct CreatePinResponse",
        json::field("pin", &CreatePinResponse::pin, json::nested<remote::Pin>))
        .with_reply_array_form();

constexpr auto kCreateBoardReader =
    json::record<CreateBoardResponse>(
        "struct CreateBoardResponse",
        json::field("board", &CreateBoardResponse::board, json::nested<remote::Board>))
        .with_reply_array_form();

// The member name is part of the service's wire format and is independent of the C++ field name;
// renaming the field must leave the string as it is.
constexpr auto kCreateCollectionReader =
    json::record<CreateCollectionResponse>(
        "struct CreateCollectionResponse",
        json::field("collection", &CreateCollectionResponse::collection,
                    json::nested<remote::Collection>))
        .with_reply_array_form();

}  // namespace

// The value is handed over as an rvalue, so the caller should treat its JSON as spent, whether or
// not the read succeeds.
json::Result<CreatePinResponse> CreatePinResponse::deserialize(json::Value&& value) {
  return kCreatePinReader.read(std::move(value));
}
json::Result<CreateBoardResponse> CreateBoardResponse::deserialize(json::Value&& value) {
  return kCreateBoardReader.read(std::move(value));
}
json::Result<CreateCollectionResponse> CreateCollectionResponse::deserialize(json::Value&& value) {
  return kCreateCollectionReader.read(std::move(value));
}

}  // namespace tuvel_library::jobs::sync
