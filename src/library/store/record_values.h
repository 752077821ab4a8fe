#pragma once

// How the record conventions meet the statement layer: timestamps bind as their text and read by
// the database rule (several text forms or a Julian day number), `FileLocation` is a stored
// enumeration (Status, 0 to 2) and `PinFlags` a flag set (Flags, bits 0 to 31).

#include <expected>
#include <string>

#include "library/sql/value.h"
#include "library/store/file_location.h"
#include "library/store/pin_flags.h"
#include "library/util/timestamp.h"

namespace tuvel_library::store {

template <>
struct SqlValue<models::Timestamp> {
  static constexpr Kind kind = Kind::Timestamp;
  static Value to_value(const models::Timestamp& t) {
    return Value::text(kind, models::datetime_text::format(t));
  }
  static std::expected<models::Timestamp, std::string> read(const Cell& cell) {
    if (cell.is_null()) return std::unexpected(std::string(kUnexpectedNull));
    return models::datetime_text::read_sql(cell.text());
  }
};

template <>
struct SqlValue<models::FileLocation> : StatusValue<models::FileLocation, 2> {};

template <>
struct SqlValue<models::PinFlags> {
  static constexpr Kind kind = Kind::Flags;
  static Value to_value(models::PinFlags flags) { return flags_value(flags.bits()); }
  static std::expected<models::PinFlags, std::string> read(const Cell& cell) {
    auto bits = read_flags(cell, models::PinFlags::all().bits());
    if (!bits) return std::unexpected(std::move(bits.error()));
    return *models::PinFlags::from_bits(*bits);
  }
};

}  // namespace tuvel_library::store
