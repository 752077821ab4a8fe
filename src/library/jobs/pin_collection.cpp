/*
 * Turns a PinCollection into its tagged JSON object or debug text, and back from JSON. Reading is
 * driven by one constant table of tags and fields, while writing and debug text each test the
 * variant by hand. A new kind therefore needs a change in all three places.
 */
#include "library/jobs/pin_collection.h"

#include <fmt/format.h>

#include "base/json/engine.h"
#include "library/store/id_forms.h"

namespace tuvel_library::jobs {
namespace {

constexpr auto kPinCollectionReader = json::internally_tagged<PinCollection>(
    "type", "PinCollection", json::unit<PinCollection::All>("all"),
    json::kind<PinCollection::Pins>(
        "pins", json::field("pin_ids", &PinCollection::Pins::pin_ids, json::id_list)),
    json::kind<PinCollection::Board>(
        "board", json::field("board_id", &PinCollection::Board::board_id, json::id)));

}  // namespace

json::Value PinCollection::to_json() const {
  json::Object out;
  if (const auto* pins = std::get_if<Pins>(&value)) {
    // The tag follows the kind held, not the list: an empty list is still written as "pins", never
    // as "all".
    models::write_id_list_field(out, "pin_ids", pins->pin_ids);
    out.set("type", "pins");
  } else if (const auto* board = std::get_if<Board>(&value)) {
    models::write_id_field(out, "board_id", board->board_id);
    out.set("type", "board");
  } else {
    // Reached by elimination, so a kind added without its own branch above would be written as
    // every pin.
    out.set("type", "all");
  }
  return json::Value(std::move(out));
}

json::Result<PinCollection> PinCollection::deserialize(json::Value&& value) {
  return kPinCollectionReader.read(std::move(value));
}

std::string PinCollection::debug() const {
  if (const auto* pins = std::get_if<Pins>(&value)) {
    return fmt::format("Pins {{ pin_ids: [{}] }}", fmt::join(pins->pin_ids, ", "));
  }
  if (const auto* board = std::get_if<Board>(&value)) {
    return fmt::format("Board {{ board_id: {} }}", board->board_id);
  }
  return "All";
}

}  // namespace tuvel_library::jobs
