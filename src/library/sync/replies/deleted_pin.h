#pragma once

// When and why a pin was removed on the service, and the reply that carries it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_library::jobs::sync {

struct DeletedPin {
  std::int64_t pin_id = 0;
  std::int64_t deleted_at = 0;  // a JSON integer only
  std::optional<std::string> reason;

  static tuvel_base::json::Result<DeletedPin> deserialize(tuvel_base::json::Value&& value);
  bool operator==(const DeletedPin&) const = default;
};

// The reply of a deleted-pin query: no member `pin`, or null, is no deletion record.
struct DeletedPinResponse {
  std::optional<DeletedPin> pin;

  static tuvel_base::json::Result<DeletedPinResponse> deserialize(tuvel_base::json::Value&& value);
  bool operator==(const DeletedPinResponse&) const = default;
};

}  // namespace tuvel_library::jobs::sync
