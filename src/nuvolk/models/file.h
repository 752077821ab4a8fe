#pragma once

// An image stored at the service: where it lies (farm, bucket, key), what it is and how large.
// The avatar of an account and the picture of the service's pins and users.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/error.h"
#include "nuvolk/models/numbers.h"

namespace tuvel_nuvolk::models {

namespace json = tuvel_base::json;

inline constexpr const char* kDefaultFarm = "farm1";
inline constexpr const char* kDefaultBucket = "quarm";
inline constexpr const char* kDefaultFileType = "image/jpeg";
inline constexpr std::int32_t kDefaultSize = 480;
inline constexpr std::int32_t kDefaultFrames = 1;

struct File {
  std::string farm = kDefaultFarm;
  std::string bucket = kDefaultBucket;
  std::string key;
  std::string file_type = kDefaultFileType;  // JSON key "type"
  std::optional<std::int32_t> file_length;
  std::int32_t width = kDefaultSize;
  std::int32_t height = kDefaultSize;
  std::int32_t frames = kDefaultFrames;
  std::optional<std::string> theme;

  // An object or an array in field order; only `key` is required, the rest take the defaults.
  static json::Result<File> deserialize(json::Value&& value);
  // As `deserialize`, for a File inside a service reply: a too-long array is "invalid length N,
  // expected fewer elements in array".
  static json::Result<File> from_reply(json::Value&& value);
  // Every key in field order, absent values as null.
  json::Value to_json() const;
  // "File { farm: \"farm1\", …, file_type: \"image/jpeg\", file_length: None, … }".
  std::string debug() const;

  bool operator==(const File&) const = default;
};

}  // namespace tuvel_nuvolk::models
