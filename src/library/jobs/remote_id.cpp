/*
 * Converts a RemoteId to and from tagged JSON, and to debug text. Both outputs take their names
 * from one helper, but the reader spells the tags and fields again, so the two must agree or a
 * written id cannot be read back.
 */
#include "library/jobs/remote_id.h"

#include <fmt/format.h>

#include "base/json/engine.h"
#include "library/store/id_forms.h"

namespace tuvel_library::jobs::job {
namespace {

constexpr auto kRemoteIdReader = json::internally_tagged<RemoteId>(
    "type", "RemoteId",
    json::kind<RemoteId::Pin>("pin", json::field("pin_id", &RemoteId::Pin::pin_id, json::id)),
    json::kind<RemoteId::Board>("board",
                                json::field("board_id", &RemoteId::Board::board_id, json::id)),
    json::kind<RemoteId::Collection>(
        "collection",
        json::field("collection_id", &RemoteId::Collection::collection_id, json::id)));

// The names are views of string literals and the id is a copy, so a Form does not depend on the
// RemoteId it came from. Board 7 gives "board", "board_id", "Board" and 7.
struct Form {
  std::string_view type;
  std::string_view field;
  std::string_view kind;
  std::int64_t id;
};

Form form_of(const RemoteId& r) {
  if (const auto* p = std::get_if<RemoteId::Pin>(&r.value))
    return {"pin", "pin_id", "Pin", p->pin_id};
  if (const auto* b = std::get_if<RemoteId::Board>(&r.value)) {
    return {"board", "board_id", "Board", b->board_id};
  }
  // With Pin and Board ruled out, this must be a Collection; for a kind added without a branch,
  // `std::get` would throw.
  const auto& c = std::get<RemoteId::Collection>(r.value);
  return {"collection", "collection_id", "Collection", c.collection_id};
}

}  // namespace

json::Value RemoteId::to_json() const {
  const Form f = form_of(*this);
  json::Object out;
  models::write_id_field(out, std::string(f.field), f.id);
  out.set("type", f.type);
  return json::Value(std::move(out));
}

json::Result<RemoteId> RemoteId::deserialize(json::Value&& value) {
  return kRemoteIdReader.read(std::move(value));
}

std::string RemoteId::debug() const {
  const Form f = form_of(*this);
  return fmt::format("{} {{ {}: {} }}", f.kind, f.field, f.id);
}

}  // namespace tuvel_library::jobs::job
