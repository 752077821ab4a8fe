#pragma once

// One pin to be created: a local file or folder, or the address of a remote image, with the board
// it goes to and optional details. Carried by the create-pin action message and the create-pin
// job record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/error.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

struct CreatePinData {
  std::optional<std::int64_t> board_id;
  std::string path;  // a local path, or an address beginning "http://" or "https://"
  std::optional<std::string> url;
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> tags;
  std::uint64_t file_length = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool force = false;  // skip the duplicate-file check

  // `path` in `board_id` (or no board), everything else at its default.
  static CreatePinData from_path(std::string path, std::optional<std::int64_t> board_id);

  // Exactly when `path` begins with "http://" or "https://" (case-sensitive).
  bool is_remote() const;

  // An object, or an array in field order; only `path` is required in either form.
  static json::Result<CreatePinData> deserialize(json::Value&& value);
  // Every key, absent values as null, `board_id` as a decimal string.
  json::Value to_json() const;
  // "CreatePinData { board_id: Some(12), path: \"a.jpg\", ... }".
  std::string to_string() const;

  bool operator==(const CreatePinData&) const = default;
};

}  // namespace tuvel_library::models
