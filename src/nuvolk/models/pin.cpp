#include "nuvolk/models/pin.h"

#include "base/json/engine.h"

namespace tuvel_nuvolk::models {
namespace {

constexpr auto kPinReader =
    json::record<Pin>(
        "struct Pin", json::field("pin_id", &Pin::pin_id, json::id),
        json::field("board_id", &Pin::board_id, json::id),
        json::field("file_id", &Pin::file_id, json::id),
        json::field("file", &Pin::file, json::reader<&File::from_reply>),
        json::field("media_type", &Pin::media_type, json::i32),
        json::optional_field("source", &Pin::source, json::text),
        json::optional_field("orig_source", &Pin::orig_source, json::text),
        json::optional_field("link", &Pin::link, json::text),
        json::optional_field("raw_text", &Pin::raw_text, json::text),
        json::optional_field("via", &Pin::via, json::i64),
        json::optional_field("via_user_id", &Pin::via_user_id, json::i64),
        json::optional_field("original", &Pin::original, json::i64),
        json::field("created_at", &Pin::created_at, json::id),
        json::field("is_private", &Pin::is_private, json::i32),
        json::optional_field("user", &Pin::user, json::nested<User>),
        json::optional_field("via_user", &Pin::via_user, json::nested<User>),
        json::optional_field("board", &Pin::board, json::nested<Board>),
        json::optional_field("tags", &Pin::tags, json::text_list))
        .with_reply_array_form();

}  // namespace

json::Result<Pin> Pin::deserialize(json::Value&& value) {
  return kPinReader.read(std::move(value));
}

}  // namespace tuvel_nuvolk::models
