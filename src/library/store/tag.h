#pragma once

// A tag in use: one row of tags, with its pinyin form, its one-character index group and the
// number of pins that carry it.

#include <cstdint>
#include <span>
#include <string>

#include "base/json/error.h"
#include "base/json/write.h"
#include "library/store/connection.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

struct Tag {
  std::string name;  // the primary key
  std::string pinyin;
  std::string category;  // one character
  std::int32_t pin_count = 0;

  // The 4 columns in table order.
  static Tag from_row(store::Row& row);

  // Straight to text in field order: {"name":..,"pinyin":..,"category":..,"pin_count":..}.
  void write(json::Writer& out) const;
  std::string to_json_text() const;
  // As a value (its keys come out in ascending order once written).
  json::Value to_json() const;
  // An object of the four keys in any order, or an array of the four values.
  static json::Result<Tag> deserialize(json::Value&& value);
  static json::Result<Tag> from_json_text(std::string_view text);

  std::string debug() const;

  bool operator==(const Tag&) const = default;
};

// A list of tags as one compact JSON array of text-form tags (the stored recent tags).
std::string tags_to_json_text(std::span<const Tag> tags);

}  // namespace tuvel_library::models
