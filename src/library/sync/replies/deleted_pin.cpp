/*
 * Reads a pin's deletion record and the reply that wraps it. The two readers differ in strictness:
 * the wrapper may come without a record, but a record that is there needs its id and its time.
 */
#include "library/sync/replies/deleted_pin.h"

#include "base/json/engine.h"

namespace tuvel_library::jobs::sync {
namespace {

namespace json = tuvel_base::json;

// Only reason may be missing. The time goes through i64 and not through the id reader used for
// pin_id, because it is accepted as a JSON integer only.
constexpr auto kDeletedPinReader =
    json::record<DeletedPin>("struct DeletedPin",
                             json::field("pin_id", &DeletedPin::pin_id, json::id),
                             json::field("deleted_at", &DeletedPin::deleted_at, json::i64),
                             json::optional_field("reason", &DeletedPin::reason, json::text))
        .with_reply_array_form();

// An object without "pin" reads successfully with an empty optional, so callers must test pin to
// tell "not deleted" from a failed read.
constexpr auto kDeletedPinResponseReader =
    json::record<DeletedPinResponse>(
        "struct DeletedPinResponse",
        json::optional_field("pin", &DeletedPinResponse::pin, json::nested<DeletedPin>))
        .with_reply_array_form();

}  // namespace

json::Result<DeletedPin> DeletedPin::deserialize(json::Value&& value) {
  return kDeletedPinReader.read(std::move(value));
}

json::Result<DeletedPinResponse> DeletedPinResponse::deserialize(json::Value&& value) {
  return kDeletedPinResponseReader.read(std::move(value));
}

}  // namespace tuvel_library::jobs::sync
