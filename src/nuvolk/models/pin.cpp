/*
 * Reads a pin from a service reply, together with its file, users and board, and prints it for
 * debugging. One field table drives the reading, and the nested records bring their own readers. A
 * pin's board may list pins again, so both directions go as deep as the data does.
 */
#include "nuvolk/models/pin.h"

#include "base/json/engine.h"
#include "base/text/debug_form.h"

namespace tuvel_nuvolk::models {
namespace {

// The integer readers differ on purpose of the data: created_at uses the id reader and may be a
// decimal string, while via, via_user_id and original must be JSON integers. The file goes through
// from_reply, so an overlong array inside a pin is reported in the reply form. The entry order is
// also the value order of the array form, so a new field shifts those after it.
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

// The nested records print through their own debug forms, so a change to one of those shows up
// here too.
std::string Pin::debug() const {
  return tuvel_base::DebugForm("Pin")
      .field("pin_id", pin_id)
      .field("board_id", board_id)
      .field("file_id", file_id)
      .field("file", file)
      .field("media_type", media_type)
      .field("source", source)
      .field("orig_source", orig_source)
      .field("link", link)
      .field("raw_text", raw_text)
      .field("via", via)
      .field("via_user_id", via_user_id)
      .field("original", original)
      .field("created_at", created_at)
      .field("is_private", is_private)
      .field("user", user)
      .field("via_user", via_user)
      .field("board", board)
      .field("tags", tags)
      .finish();
}

}  // namespace tuvel_nuvolk::models
