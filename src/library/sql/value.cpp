/*
 * Builds, prints and checks the values that pass between C++ types and SQLite columns. Integers
 * are narrowed to their kind's width before binding, and stored enumerations and flags are checked
 * against their permitted range when read.
 */
#include "library/sql/value.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>

#include "library/error/error.h"
#include "library/util/hex.h"

namespace tuvel_library::store {

std::string_view kind_name(Kind kind) {
  // Indexed by the enum's number, so the order must match the declaration of `Kind`.
  static constexpr std::array<std::string_view, 8> kNames = {
      "Int64", "Int32", "Int16", "Text", "Timestamp", "Status", "Flags", "Blob"};
  return kNames[static_cast<std::size_t>(kind)];
}

Value Value::integer(Kind kind, std::int64_t v) {
  switch (kind) {
    case Kind::Int32:
    case Kind::Flags:
      // Narrowing keeps the low bits: 65537 becomes 1 as an Int16.
      v = static_cast<std::int32_t>(v);
      break;
    case Kind::Int16:
    case Kind::Status:
      v = static_cast<std::int16_t>(v);
      break;
    default:
      break;
  }
  return Value{kind, v};
}

std::string Value::debug() const {
  // NULL must be handled first, since std::get below throws when `data` holds no string.
  if (is_null()) return fmt::format("{}(NULL)", kind_name(kind));
  if (const auto* i = std::get_if<std::int64_t>(&data))
    return fmt::format("{}({})", kind_name(kind), *i);
  const auto& bytes = std::get<std::string>(data);
  if (kind == Kind::Blob) return fmt::format("Blob({})", util::to_hex(bytes));
  return fmt::format("{}({})", kind_name(kind), error::debug_quoted(bytes));
}

std::expected<std::int16_t, std::string> read_status(const Cell& cell, std::int16_t max) {
  auto v = SqlValue<std::int16_t>::read(cell);
  if (!v) return v;
  // With `max` 2, both 3 and -1 are refused.
  if (*v < 0 || *v > max) return std::unexpected(std::string(kUnrecognizedEnum));
  return v;
}

std::expected<std::uint32_t, std::string> read_flags(const Cell& cell, std::uint32_t mask) {
  auto v = SqlValue<std::int32_t>::read(cell);
  if (!v) return std::unexpected(std::move(v.error()));
  // Unsigned, so that bit 31 is tested like the others. With `mask` 3, a stored 4 leaves 4 & ~3 =
  // 4 and is refused.
  const auto bits = static_cast<std::uint32_t>(*v);
  if ((bits & ~mask) != 0) return std::unexpected(std::string(kUnrecognizedFlags));
  return bits;
}

}  // namespace tuvel_library::store
